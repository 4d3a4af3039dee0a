#include "gamelib/asset_index_scan.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace zv::gamelib::detail {

namespace {

// The value of each byte as a hex digit, -1 for any other: one look-up per digit, as an
// index holds two million of them.
constexpr std::array<std::int8_t, 256> HEX_DIGITS = [] {
    std::array<std::int8_t, 256> digits{};
    digits.fill(-1);
    for (int c = 0; c < 10; ++c) digits['0' + c] = static_cast<std::int8_t>(c);
    for (int c = 0; c < 6; ++c) {
        digits['a' + c] = static_cast<std::int8_t>(10 + c);
        digits['A' + c] = static_cast<std::int8_t>(10 + c);
    }
    return digits;
}();

int hex_digit(char c) { return HEX_DIGITS[static_cast<unsigned char>(c)]; }

// Every step answers false where the text leaves the plain shape; the caller then gives up.
class Scanner {
public:
    explicit Scanner(std::string_view text) : _at(text.data()), _end(text.data() + text.size()) {}

    bool at_end() {
        skip_blanks();
        return _at == _end;
    }

    bool take(char expected) {
        skip_blanks();
        if (_at == _end || *_at != expected) return false;
        ++_at;
        return true;
    }

    // After an opening brace: true with `closed` set for "}", true for a member that follows.
    bool first_member(bool& closed) {
        skip_blanks();
        closed = _at != _end && *_at == '}';
        if (closed) ++_at;
        return true;
    }

    // After a member: true with `closed` set for "}", true for "," and another member.
    bool next_member(bool& closed) {
        skip_blanks();
        if (_at == _end) return false;
        closed = *_at == '}';
        if (!closed && *_at != ',') return false;
        ++_at;
        return true;
    }

    // A string of printable ASCII without escapes, and the colon after it when it is a key.
    bool string(std::string_view& out) {
        if (!take('"')) return false;
        const char* start = _at;
        const void* quote = std::memchr(_at, '"', static_cast<std::size_t>(_end - _at));
        if (!quote) return false;
        const char* stop = static_cast<const char*>(quote);
        for (const char* c = start; c != stop; ++c) {
            const auto byte = static_cast<unsigned char>(*c);
            if (byte < 0x20 || byte >= 0x7f || byte == '\\') return false;
        }
        _at = stop + 1;
        out = std::string_view(start, static_cast<std::size_t>(stop - start));
        return true;
    }

    bool key(std::string_view& out) { return string(out) && take(':'); }

    // 0 or a whole number without a leading zero, small enough to need no care.
    bool whole_number(std::int64_t& out) {
        skip_blanks();
        const char* start = _at;
        std::int64_t value = 0;
        while (_at != _end && *_at >= '0' && *_at <= '9') {
            if (_at - start == 18) return false;
            value = value * 10 + (*_at++ - '0');
        }
        const std::size_t digits = static_cast<std::size_t>(_at - start);
        if (digits == 0 || (digits > 1 && *start == '0')) return false;
        if (_at != _end && (*_at == '.' || *_at == 'e' || *_at == 'E')) return false;
        out = value;
        return true;
    }

    bool truth(bool& out) {
        skip_blanks();
        for (const auto& [word, value] : {std::pair{std::string_view("true"), true},
                                          std::pair{std::string_view("false"), false}}) {
            if (static_cast<std::size_t>(_end - _at) >= word.size() &&
                std::string_view(_at, word.size()) == word) {
                _at += word.size();
                out = value;
                return true;
            }
        }
        return false;
    }

private:
    void skip_blanks() {
        while (_at != _end && (*_at == ' ' || *_at == '\n' || *_at == '\r' || *_at == '\t')) ++_at;
    }

    const char* _at;
    const char* _end;
};

bool sha1_of_hex(std::string_view hex, std::array<unsigned char, 20>& out) {
    if (hex.size() != 40) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hex_digit(hex[2 * i]), low = hex_digit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

bool scan_object(Scanner& in, AssetObject& object) {
    if (!in.take('{')) return false;
    bool closed = false, hashed = false;
    if (!in.first_member(closed)) return false;
    while (!closed) {
        std::string_view key, hash;
        if (!in.key(key)) return false;
        if (key == "hash") {
            if (!in.string(hash) || !sha1_of_hex(hash, object.sha1)) return false;
            hashed = true;
        } else if (key == "size") {
            if (!in.whole_number(object.size)) return false;
        } else {
            return false;
        }
        if (!in.next_member(closed)) return false;
    }
    return hashed;
}

bool scan_objects(Scanner& in, LargeVector<AssetObject>& objects) {
    if (!in.take('{')) return false;
    bool closed = false;
    if (!in.first_member(closed)) return false;
    while (!closed) {
        std::string_view name;
        if (!in.key(name)) return false;
        AssetObject& object = objects.emplace_back();
        object.name = name;  // a view into the text until the index copies the names
        if (!scan_object(in, object) || !in.next_member(closed)) return false;
    }
    return true;
}

}  // namespace

std::optional<AssetIndex> scan_plain_asset_index(std::string_view text) {
    Scanner in(text);
    AssetIndex index;
    // Every object names "hash", so this many records are room enough: the list never grows
    // (and copies itself into fresh memory) on the way.
    std::size_t hashes = 0;
    for (std::size_t at = text.find("\"hash\""); at != std::string_view::npos;
         at = text.find("\"hash\"", at + 6))
        ++hashes;
    index.objects.reserve(hashes);
    bool closed = false, objects = false, is_virtual = false, map_to_resources = false;
    if (!in.take('{') || !in.first_member(closed)) return std::nullopt;
    while (!closed) {
        std::string_view key;
        if (!in.key(key)) return std::nullopt;
        bool ok = false;
        if (key == "objects" && !objects) {
            ok = objects = scan_objects(in, index.objects);
        } else if (key == "virtual" && !is_virtual) {
            ok = is_virtual = in.truth(index.is_virtual);
        } else if (key == "map_to_resources" && !map_to_resources) {
            ok = map_to_resources = in.truth(index.map_to_resources);
        }
        if (!ok || !in.next_member(closed)) return std::nullopt;
    }
    if (!objects || !in.at_end()) return std::nullopt;
    return index;
}

}  // namespace zv::gamelib::detail
