/*
 * Turns system clock times into UTC text and parses such text back. Both writers split a time with
 * utc_tm into calendar fields and a microsecond part; the ISO text keeps that part and the file
 * stamp drops it. parse_iso_text works from front to back through date and time, fraction and
 * offset, and answers nullopt when the first or the last of these does not match.
 */
#include "base/time_text.h"

#include <cstdio>
#include <ctime>

#include <fmt/format.h>

namespace zv {

namespace {

std::tm utc_tm(std::chrono::system_clock::time_point when, long long* micros_out) {
    using namespace std::chrono;
    auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
    long long secs = micros / 1000000;
    long long rem = micros % 1000000;
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder. Borrowing
    // one second keeps it in 0 to 999999: -1 microsecond becomes second -1 with 999999.
    if (rem < 0) {
        rem += 1000000;
        secs -= 1;
    }
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    if (micros_out) *micros_out = rem;
    return tm;
}

}  // namespace

std::string utc_iso_text(std::chrono::system_clock::time_point when) {
    long long micros = 0;
    std::tm tm = utc_tm(when, &micros);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (micros != 0) out += fmt::format(".{:06}", micros);
    out += "+00:00";
    return out;
}

std::string utc_now_iso_text() { return utc_iso_text(std::chrono::system_clock::now()); }

std::string utc_file_stamp(std::chrono::system_clock::time_point when) {
    std::tm tm = utc_tm(when, nullptr);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

double unix_seconds(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    return duration_cast<duration<double>>(when.time_since_epoch()).count();
}

std::optional<std::chrono::system_clock::time_point> parse_iso_text(std::string_view text) {
    int y, mo, d, h, mi, s;
    int consumed = 0;
    std::string buf(text);
    if (std::sscanf(buf.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s,
                    &consumed) != 6) {
        return std::nullopt;
    }
    // %n stored how many characters the six fields took, so the rest starts at the fraction or the
    // offset.
    std::string_view rest = text.substr(static_cast<std::size_t>(consumed));
    long long micros = 0;
    if (!rest.empty() && rest[0] == '.') {
        std::size_t i = 1;
        int digits = 0;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
            // Digits after the sixth are read past but dropped, and a short fraction is padded
            // below: ".5" gives 5, then 500000.
            if (digits < 6) {
                micros = micros * 10 + (rest[i] - '0');
                ++digits;
            }
            ++i;
        }
        while (digits < 6) {
            micros *= 10;
            ++digits;
        }
        rest = rest.substr(i);
    }
    long offset_seconds = 0;
    if (rest == "Z" || rest == "z" || rest.empty()) {
        offset_seconds = 0;
    } else if ((rest[0] == '+' || rest[0] == '-') && rest.size() == 6 && rest[3] == ':') {
        int oh = (rest[1] - '0') * 10 + (rest[2] - '0');
        int om = (rest[4] - '0') * 10 + (rest[5] - '0');
        // Text ahead of UTC has a positive offset, which is subtracted at the end: "+02:00" gives
        // 7200, so 10:00 becomes 08:00 UTC.
        offset_seconds = (oh * 3600 + om * 60) * (rest[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    std::time_t t = timegm(&tm);
    using namespace std::chrono;
    return system_clock::time_point(seconds(t - offset_seconds)) + microseconds(micros);
}

}  // namespace zv
