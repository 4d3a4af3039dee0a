#pragma once

#include <optional>
#include <string_view>

#include "gamelib/assets.h"

namespace zv::gamelib::detail {

// Reads an asset index of the plain shape the game's servers publish in one pass over the
// text, without the general JSON reader: the objects in the order given (not yet sorted or
// merged by name) and the two flags. Answers nothing for any text outside that shape (a
// member it does not know, a repeated top-level member, an escape or a byte outside printable
// ASCII in a string, a number that is not a plain whole number, an error of any kind): the
// general reader then gives the answer, and its errors. The names are views into `text`.
std::optional<AssetIndex> scan_plain_asset_index(std::string_view text);

}  // namespace zv::gamelib::detail
