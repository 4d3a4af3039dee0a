#pragma once

#include <string>

#include "launcher/models/translator.h"

namespace zv {

// A whole number with its digits in groups of three, joined by the language's group mark
// ("number_group_separator": "1,234,567", in Ukrainian with narrow no-break spaces); English
// without tables.
std::string grouped_number(long long value, const Translate& trans = {});

// A number with one decimal, rounded, written with the language's decimal mark
// ("number_decimal_separator": "1.5", in Ukrainian "1,5"); English without tables.
std::string one_decimal(double value, const Translate& trans = {});

// A size in the units B, KB, MB and GB (base 1024, GB at most): bytes whole, the others with
// one decimal, rounded. `stay_below_next_unit` shows a value that rounds up to 1024.0 as
// 1023.9 of its unit. The units are the tables' ("size_b" … "size_gb"); English without.
std::string format_byte_size(double size, const Translate& trans = {},
                             bool stay_below_next_unit = false);

// A size in megabytes with one decimal, rounded ("size_mb"); a file too small to show as
// 0.1 MB but not empty reads "< 0.1 MB" ("size_below"), so it never looks empty.
std::string format_megabytes(double size, const Translate& trans = {});

}  // namespace zv
