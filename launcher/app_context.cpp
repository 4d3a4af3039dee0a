#include "launcher/app_context.h"

#include "launcher/storage/config.h"

namespace zv {

std::string AppContext::language() const {
    if (!config) return "en_US";
    return config->get_string("lang", "en_US");
}

std::string AppContext::trans(std::string_view key, const Placeholders& placeholders) const {
    return Translator::instance(language())->get(key, placeholders);
}

}  // namespace zv
