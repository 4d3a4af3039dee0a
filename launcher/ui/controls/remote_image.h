#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <QImage>
#include <QSize>

#include "launcher/ui/layout/options.h"

namespace zv::net {
class HttpClient;
}

namespace zv::ui {

class ImageWidget;

// Images that arrive late, for the kit's Image: web pictures fetched on a worker (at most
// MAX_BYTES) and pictures from the user's disk decoded on a worker at the size shown. Each is
// kept for the process under its address, or its path, modification time and size (a failure
// is not tried again), and applied on the GUI thread to the widgets still alive.
inline constexpr std::size_t REMOTE_IMAGE_MAX_BYTES = 5 * 1024 * 1024;

bool is_remote_image_source(std::string_view source);

enum class RemoteImageState { unknown, loading, loaded, failed };
// Where the picture of an address stands. Any thread.
RemoteImageState remote_image_state(const std::string& url);
// The client images are fetched with; without one a client over the default addresses is
// made on first use. Any thread.
void set_remote_image_client(std::shared_ptr<const net::HttpClient> client);
// GUI thread: shows the cached image at once, else fetches it and shows it when it arrives.
void load_remote_image(ImageWidget* widget, const std::string& url);

// GUI thread: shows the cached decoding at once, else decodes the file on a worker. `shown` is
// the size in device pixels the picture is drawn at (invalid: full size). Files decode a few
// at a time on a fixed set of threads, the latest asked for first; one whose widgets are all
// gone, or whose `wanted` (checked on the GUI thread: a page's guard) no longer holds, before
// its turn is skipped, and a late picture touches only widgets whose `wanted` still holds.
void load_local_image(ImageWidget* widget, const std::string& path, QSize shown, ImageFit fit,
                      std::function<bool()> wanted = {});
// The same decoding at once, on the calling thread; null when the path is not a regular file
// or does not decode. Any thread.
QImage read_local_image(const std::string& path, QSize shown, ImageFit fit);

// Runs `decode` on a worker of its own while the caller builds on, for a picture needed before
// the first paint; with no thread to spare it runs here. Any thread.
template <class T>
std::future<T> decode_on_worker(std::function<T()> decode) {
    try {
        return std::async(std::launch::async, std::move(decode));
    } catch (const std::system_error&) {
        std::promise<T> decoded;
        decoded.set_value(decode());
        return decoded.get_future();
    }
}

// Test seam: called with every file the image loaders open, on the thread that opens it.
void set_image_file_open_observer(std::function<void(const std::string& path)> observer);

}  // namespace zv::ui
