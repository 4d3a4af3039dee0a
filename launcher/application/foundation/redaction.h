#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

namespace detail {
class Pattern;
}

// Masks the user's home directory and credentials in text that leaves the machine (error
// reports) or is shown about a failed start. Built once, then usable from any thread.
//
// The home directory, in its native form and with backslashes turned into slashes, becomes
// "<USER_HOME>" wherever it occurs, ignoring letter case. In each credential form the part that
// introduces the value stays and the value becomes "<redacted>": an "Authorization:" header
// with "Bearer" or "XBL3.0 x=", a bare "Bearer <token>", "--accessToken <value>", the names
// access token, refresh token and client secret followed by ":" or "=" (quoted or not), and
// the JSON keys "id_token" and "Token". Secrets added by value (a launch's own access token)
// become "<redacted>" wherever they occur, letter case counting.
class Redactor {
public:
    static constexpr std::string_view HOME_MARK = "<USER_HOME>";
    static constexpr std::string_view SECRET_MARK = "<redacted>";

    explicit Redactor(const std::filesystem::path& home);
    ~Redactor();
    Redactor(Redactor&&) noexcept;
    Redactor& operator=(Redactor&&) noexcept;

    // For the home of the platform in force.
    static Redactor for_current_home();

    // Masks this exact value too; an empty one is ignored. Not to be called while another
    // thread redacts with this object.
    void add_secret(std::string_view value);

    std::string redact(std::string_view text) const;

    // For text whose start before `cut` is lost: where the text after `cut` is clear of
    // credentials, that is the end of the furthest credential (introduction and value, as
    // redact() finds them) that begins before `cut` and ends after it; `cut` when none does.
    static std::size_t credentials_clear_from(std::string_view text, std::size_t cut);

private:
    std::vector<std::unique_ptr<detail::Pattern>> _home_forms;
    std::vector<std::string> _secrets;
};

}  // namespace zv
