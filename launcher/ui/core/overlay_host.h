#pragma once

#include <vector>

#include <QPointer>
#include <QWidget>

class QTimer;

#include "launcher/ui/theme/styles.h"

namespace zv::ui {

class Overlay;

// Where a snackbar with side margins goes across a window of `window_width`: its left edge
// and width. Margins that would leave it narrower than `min_width` shrink in proportion (to
// nothing in a window narrower than that).
struct SnackbarSpan {
    int left = 0;
    int width = 0;
    friend bool operator==(const SnackbarSpan&, const SnackbarSpan&) = default;
};
SnackbarSpan snackbar_span(int window_width, const Insets& margins, int min_width);
inline constexpr int SNACKBAR_MIN_WIDTH = 320;
class Scrim;

// The window's overlays: a stack of dialogs and bottom sheets, each over its own scrim, and
// a separate snackbar layer above the footer. Closing an entry closes that entry, never the
// top one by mistake. GUI thread only.
class OverlayHost : public QWidget {
    Q_OBJECT
public:
    explicit OverlayHost(QWidget* window);
    ~OverlayHost() override;

    // Opens the entry on top (an entry already on the list moves up).
    void open(Overlay* overlay);
    // Closes that entry and takes it off the list; false when it was not on the list.
    bool close(Overlay* overlay);
    // Closes the top dialog or bottom sheet; false when there is none.
    bool pop_top();
    // Takes the entry off the list without touching its open flag.
    bool remove(Overlay* overlay);
    bool contains(const Overlay* overlay) const;
    // Every entry, the last one on top.
    std::vector<Overlay*> stack() const;
    Overlay* top_dialog() const;
    QWidget* snackbar_layer() const { return _snackbar_layer; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void on_open_changed(Overlay* overlay, bool open);
    void scrim_clicked(Overlay* overlay);
    void escape_pressed();
    // The open dialog on top, which holds the keyboard; null when none is open.
    Overlay* keyboard_dialog() const;
    // Keeps the focus inside the keyboard dialog: nothing behind it takes a key.
    void focus_changed(QWidget* now);
    void focus_into(Overlay* dialog);
    // After `closed` went: the focus goes to the dialog now on top, else back to where it was
    // before `closed` opened, when `closed` held it.
    void settle_focus(Overlay* closed, bool held_focus);
    void relayout();
    void prune();

    std::vector<QPointer<Overlay>> _stack;
    std::vector<QPointer<Scrim>> _scrims;  // one per entry, same order
    QWidget* _snackbar_layer;
    QTimer* _snackbar_timer;
    QPointer<Overlay> _timed_snackbar;
};

}  // namespace zv::ui
