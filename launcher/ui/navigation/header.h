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
    // `go_home` is the back button's default; `ring_slot` makes a holder of the progress ring.
    Header(std::function<void()> go_home, std::function<QWidget*()> ring_slot);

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
};

struct FooterParams {
    QPointer<QWidget> center_control{};
    QPointer<QWidget> left_btn{};
    QPointer<QWidget> right_btn{};
};

// The bar below the page: a left and a right button and centre content. Its root control is
// built once and its slots refilled on every set_params. GUI thread only.
class Footer {
public:
    void set_params(FooterParams params);
    QWidget* view();

private:
    void refill();

    FooterParams _params;
    QPointer<QWidget> _root;
    QPointer<QWidget> _left;
    QPointer<QWidget> _right;
    QPointer<QWidget> _center;
};

}  // namespace zv::ui
