#include "base/json_text.h"

#include <nlohmann/json.hpp>

namespace zv {

namespace {

template <typename Json>
std::string dump_as(const Json& value, const JsonFormat& format) {
    return value.dump(format.indent, ' ', format.ensure_ascii, Json::error_handler_t::replace);
}

}  // namespace

std::string dump_json(const nlohmann::json& value, const JsonFormat& format) {
    return dump_as(value, format);
}

std::string dump_json(const nlohmann::ordered_json& value, const JsonFormat& format) {
    if (format.sort_keys) return dump_as(nlohmann::json(value), format);
    return dump_as(value, format);
}

}  // namespace zv
