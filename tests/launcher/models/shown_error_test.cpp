// What the player is told of an error and of a size, in the words of the tables.

#include <cerrno>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/exception_text.h"
#include "base/file_download_error.h"
#include "gamelib/errors.h"
#include "launcher/core/download/batch_failure.h"
#include "launcher/models/byte_size.h"
#include "launcher/models/shown_error.h"
#include "launcher/models/translator.h"
#include "net/http_error.h"
#include "net/verified_download.h"

namespace zv {
namespace {

Translate words_of(const std::string& code) {
    return [code](std::string_view key, const Placeholders& values) {
        return Translator::instance(code)->get(key, values);
    };
}

std::exception_ptr nested_in_wrapper(std::exception_ptr cause) {
    try {
        try {
            std::rethrow_exception(cause);
        } catch (...) {
            std::throw_with_nested(Error("the release check failed"));
        }
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// A pack install whose one file failed for `cause`, raised as the pack sources raise it.
std::exception_ptr pack_file_failed(const std::string& file, std::exception_ptr cause) {
    DownloadTask task("https://cdn.example/" + file, file);
    task.error = exception_message(cause);
    task.failure = cause;
    try {
        raise_batch_failure(Error("Failed to install Modrinth pack files"), {task},
                            [&](std::size_t) { return file; });
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(ShownError, NamesTheReasonAndTheAddressNeverTheLibraryWordsOrTheTypeName) {
    using Kind = net::NetworkError::Kind;
    const std::string url = "https://user:secret@feed.example:8443/repos/a/b?token=t0k";
    const auto refused = std::make_exception_ptr(net::NetworkError(
        Kind::transport, url, "Couldn't connect to server (Failed to connect to port 8443)"));
    struct Case {
        std::exception_ptr error;
        std::string en;
        std::string uk;
    };
    const Case cases[] = {
        {refused, "https://feed.example:8443 could not be reached",
         "Не вдалося з'єднатися з https://feed.example:8443"},
        {std::make_exception_ptr(net::NetworkError(Kind::timeout, url, "Operation timed out")),
         "https://feed.example:8443 did not answer in time",
         "https://feed.example:8443 не відповів вчасно"},
        {std::make_exception_ptr(net::HttpStatusError(503, url, "busy")),
         "https://feed.example:8443 answered with status 503",
         "https://feed.example:8443 відповів зі статусом 503"},
        // A wrapping error is looked through to the network failure it carries.
        {nested_in_wrapper(refused), "https://feed.example:8443 could not be reached",
         "Не вдалося з'єднатися з https://feed.example:8443"},
        {std::make_exception_ptr(
             PermissionError(EACCES, "/srv/data", "[Errno 13] Permission denied")),
         "Access to /srv/data is denied", "Немає доступу до /srv/data"},
        // Any other error speaks in its own words.
        {std::make_exception_ptr(Error("The pack has no files")), "The pack has no files",
         "The pack has no files"},
        {nested_in_wrapper(std::make_exception_ptr(Error("inner"))), "the release check failed",
         "the release check failed"},
        // A pack file that failed is named, never the digests the downloader compared.
        {pack_file_failed(
             "quiet-chat-1.0.0.jar",
             std::make_exception_ptr(net::MismatchError(
                 "SHA512", "quiet-chat-1.0.0.jar", std::string(128, '0'), std::string(128, 'f')))),
         "The file quiet-chat-1.0.0.jar could not be downloaded intact",
         "Не вдалося без пошкоджень завантажити файл quiet-chat-1.0.0.jar"},
        // ... with the reason that applies: a file that is not there is no damaged file.
        {pack_file_failed("quiet-chat-1.0.0.jar",
                          std::make_exception_ptr(net::HttpStatusError(404, url, "Not Found"))),
         "The file quiet-chat-1.0.0.jar was not found at https://feed.example:8443",
         "Файл quiet-chat-1.0.0.jar не знайдено за адресою https://feed.example:8443"},
        {pack_file_failed("quiet-chat-1.0.0.jar", refused),
         "The file quiet-chat-1.0.0.jar could not be downloaded. https://feed.example:8443 "
         "could not be reached",
         "Файл quiet-chat-1.0.0.jar не завантажено. Не вдалося з'єднатися з "
         "https://feed.example:8443"},
        {pack_file_failed("quiet-chat-1.0.0.jar",
                          std::make_exception_ptr(net::HttpStatusError(503, url, "busy"))),
         "The file quiet-chat-1.0.0.jar could not be downloaded. https://feed.example:8443 "
         "answered with status 503",
         "Файл quiet-chat-1.0.0.jar не завантажено. https://feed.example:8443 відповів зі "
         "статусом 503"},
        {pack_file_failed("quiet-chat-1.0.0.jar",
                          std::make_exception_ptr(OsError(ENOSPC, "/srv/games/quiet/mods",
                                                          "[Errno 28] No space left on device"))),
         "The file quiet-chat-1.0.0.jar could not be downloaded. There is no free space left "
         "for /srv/games/quiet/mods",
         "Файл quiet-chat-1.0.0.jar не завантажено. Немає вільного місця для "
         "/srv/games/quiet/mods"},
        // A cause of no known kind stays in the log.
        {pack_file_failed("quiet-chat-1.0.0.jar",
                          std::make_exception_ptr(Error("Unsupported hash algorithm: crc32"))),
         "The file quiet-chat-1.0.0.jar could not be downloaded",
         "Не вдалося завантажити файл quiet-chat-1.0.0.jar"},
        {std::make_exception_ptr(gamelib::VersionNotFound("1.99.9")),
         "Version 1.99.9 is not in the list of versions that can be installed",
         "Версії 1.99.9 немає в списку версій, які можна встановити"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown_error(words_of("en_US"), c.error), c.en);
        EXPECT_EQ(shown_error(words_of("uk_UA"), c.error), c.uk);
        // Without tables the English words stay.
        EXPECT_EQ(shown_error({}, c.error), c.en);
    }
}

TEST(ByteSizes, RoundToOneDecimalInTheUnitsOfTheLanguage) {
    struct Case {
        double bytes;
        bool stay_below;
        std::string en;
        std::string uk;
    };
    const Case cases[] = {
        {0, false, "0 B", "0 Б"},
        {1023, false, "1023 B", "1023 Б"},
        {30 * 1024, false, "30.0 KB", "30,0 КБ"},
        // Rounded, not cut: 1.49999 MB.
        {1572863, false, "1.5 MB", "1,5 МБ"},
        {1048575, false, "1024.0 KB", "1024,0 КБ"},
        {1048575, true, "1023.9 KB", "1023,9 КБ"},
        {5.0 * 1024 * 1024 * 1024 * 1024, true, "5120.0 GB", "5120,0 ГБ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_byte_size(c.bytes, words_of("en_US"), c.stay_below), c.en) << c.bytes;
        EXPECT_EQ(format_byte_size(c.bytes, words_of("uk_UA"), c.stay_below), c.uk) << c.bytes;
    }
    EXPECT_EQ(format_megabytes(1572863, words_of("uk_UA")), "1,5 МБ");
    EXPECT_EQ(format_megabytes(0, words_of("en_US")), "0.0 MB");
}

// Ukrainian groups digits with a narrow no-break space and writes a decimal comma; a file
// too small for one tenth of a megabyte is still not shown as empty.
TEST(Numbers, FollowTheLanguage) {
    const std::string gap = "\u202f";
    struct Whole {
        long long value;
        std::string en;
        std::string uk;
    };
    for (const Whole& c :
         {Whole{0, "0", "0"}, Whole{999, "999", "999"}, Whole{1000, "1,000", "1" + gap + "000"},
          Whole{1234567, "1,234,567", "1" + gap + "234" + gap + "567"},
          Whole{-1234567, "-1,234,567", "-1" + gap + "234" + gap + "567"},
          Whole{std::numeric_limits<long long>::min(), "-9,223,372,036,854,775,808",
                "-9" + gap + "223" + gap + "372" + gap + "036" + gap + "854" + gap + "775" + gap +
                    "808"}}) {
        EXPECT_EQ(grouped_number(c.value, words_of("en_US")), c.en) << c.value;
        EXPECT_EQ(grouped_number(c.value, words_of("uk_UA")), c.uk) << c.value;
        EXPECT_EQ(grouped_number(c.value), c.en) << c.value;
    }
    struct Size {
        double bytes;
        std::string en;
        std::string uk;
    };
    for (const Size& c : {Size{8.4 * 1024, "8.4 KB", "8,4 КБ"}, Size{512, "512 B", "512 Б"}}) {
        EXPECT_EQ(format_byte_size(c.bytes, words_of("en_US")), c.en) << c.bytes;
        EXPECT_EQ(format_byte_size(c.bytes, words_of("uk_UA")), c.uk) << c.bytes;
    }
    for (const Size& c : {Size{0, "0.0 MB", "0,0 МБ"}, Size{1, "< 0.1 MB", "< 0,1 МБ"},
                          Size{52428, "< 0.1 MB", "< 0,1 МБ"}, Size{52429, "0.1 MB", "0,1 МБ"},
                          Size{8.4 * 1048576, "8.4 MB", "8,4 МБ"}}) {
        EXPECT_EQ(format_megabytes(c.bytes, words_of("en_US")), c.en) << c.bytes;
        EXPECT_EQ(format_megabytes(c.bytes, words_of("uk_UA")), c.uk) << c.bytes;
        EXPECT_EQ(format_megabytes(c.bytes), c.en) << c.bytes;
    }
    EXPECT_EQ(one_decimal(8.44, words_of("uk_UA")), "8,4");
}

}  // namespace
}  // namespace zv
