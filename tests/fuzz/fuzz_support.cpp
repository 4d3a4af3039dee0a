#include "tests/fuzz/fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "base/error.h"
#include "net/endpoints.h"
#include "net/http_client.h"

namespace zv::fuzz {

const std::filesystem::path& scratch_dir() {
    static const std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "zv-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        static const std::filesystem::path made(pattern);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(made, ec);
        });
        return made;
    }();
    return dir;
}

std::filesystem::path bytes_file(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path path = scratch_dir() / "input";
    write_bytes(path, text_of(data, size));
    return path;
}

std::filesystem::path fresh_dir(const std::string& name) {
    const std::filesystem::path dir = scratch_dir() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write the fuzz input");
}

std::unique_ptr<AsyncDownloader> refusing_downloader(int workers) {
    static const auto client = net::make_client(net::Endpoints{});
    return std::make_unique<AsyncDownloader>(
        client,
        [](const std::vector<DownloadSpaceRequest>&) { throw Error("no downloads while fuzzing"); },
        workers);
}

}  // namespace zv::fuzz
