#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zv::net {
class HttpClient;
}

namespace zv::ui {

class ImageWidget;

// Images from the web, for the kit's Image: fetched on a worker, at most MAX_BYTES, kept per
// address for the process (a failed address is not asked again) and applied on the GUI
// thread to the widgets still alive.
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

}  // namespace zv::ui
