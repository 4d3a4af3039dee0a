#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

class QWidget;

namespace zv::ui {

struct HeaderParams {
    std::string title{};
    std::string subtitle{};
    bool show_back_btn = false;
    std::function<void()> back_action{};  // absent: the home page
    // The page's action controls; the page keeps them alive across header rebuilds.
    std::vector<QPointer<QWidget>> actions{};
};

// The bar above the page: back button, title and subtitle, the page's actions and the
// progress ring. It keeps no controls between calls: view() builds a new bar. GUI thread only.
class Header {
public:
    // `go_home` is the back button's default; `ring_slot` makes a holder of the progress ring;
    // `ring` names the ring itself, so a page that lists it among its actions gets no second.
    Header(std::function<void()> go_home, std::function<QWidget*()> ring_slot,
           std::function<QWidget*()> ring = {});

    // Every call sets all parameters. The bar changes at the next rebuild.
    void set_params(HeaderParams params);
    const HeaderParams& params() const { return _params; }
    QWidget* view();
    // Takes the page's action controls out of a bar about to go, so they outlive it.
    static void release_actions(QWidget* bar);

private:
    HeaderParams _params;
    std::function<void()> _go_home;
    std::function<QWidget*()> _ring_slot;
    std::function<QWidget*()> _ring;
};

// An icon button of the footer's centre.
struct FooterButton {
    std::string icon{};
    std::function<void()> on_click{};
    bool empty() const { return icon.empty() && !on_click; }
};

struct FooterParams {
    std::optional<FooterButton> center_btn{};  // an empty one shows nothing
    bool left_btn = false;                     // the launcher settings
    bool right_btn = false;                    // the accounts page
    QPointer<QWidget> center_control{};        // wins over center_btn; the page keeps it
};

// What the footer's own buttons open and how their tooltips read.
struct FooterSources {
    std::function<void()> open_settings{};
    std::function<void()> open_profiles{};
    std::function<std::string(const std::string& key)> trans{};
};

// The bar below the page: a left and a right button and centre content. Its root control is
// built once and its slots refilled on every set_params. GUI thread only.
class Footer {
public:
    explicit Footer(FooterSources sources = {});

    void set_params(FooterParams params);
    const FooterParams& params() const { return _params; }
    QWidget* view();

private:
    void refill();
    QWidget* solid_button(const std::string& icon, const std::string& tooltip_key,
                          std::function<void()> on_click, const char* name);

    FooterSources _sources;
    FooterParams _params;
    QPointer<QWidget> _root;
    QPointer<QWidget> _left;
    QPointer<QWidget> _right;
    QPointer<QWidget> _center;
};

}  // namespace zv::ui
