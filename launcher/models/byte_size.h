#pragma once

#include <string>

#include "launcher/models/translator.h"

namespace zv {

// A size in the units B, KB, MB and GB (base 1024, GB at most): bytes whole, the others with
// one decimal, rounded. `stay_below_next_unit` shows a value that rounds up to 1024.0 as
// 1023.9 of its unit. The units are the tables' ("size_b" … "size_gb"); English without.
std::string format_byte_size(double size, const Translate& trans = {},
                             bool stay_below_next_unit = false);

// A size in megabytes with one decimal, rounded ("size_mb").
std::string format_megabytes(double size, const Translate& trans = {});

}  // namespace zv
