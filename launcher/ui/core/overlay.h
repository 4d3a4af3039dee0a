#pragma once

#include <optional>
#include <vector>

#include <QFrame>
#include <QPointer>

#include "launcher/ui/theme/styles.h"

class QAbstractButton;

namespace zv::ui {

enum class OverlayKind { dialog, bottom_sheet, snackbar };

// One entry of the window's overlay host: a dialog, the bottom sheet or a snackbar. The
// caller keeps it and may show it again after it closed; the host only parents it.
class Overlay : public QFrame {
    Q_OBJECT
public:
    explicit Overlay(OverlayKind kind, QWidget* content = nullptr, QWidget* parent = nullptr);

    OverlayKind kind() const { return _kind; }
    // The open flag. Clearing it hides the entry but leaves it on the stack list until it is
    // shown again or discarded (discard_closed_dialog).
    bool is_open() const { return _open; }
    void set_open(bool open);
    // A modal entry ignores clicks on its scrim; others close on them ("dismissed").
    bool is_modal() const { return _modal; }
    void set_modal(bool modal) { _modal = modal; }
    void set_content(QWidget* content);
    QWidget* content() const { return _content; }
    // How long a snackbar stays, in milliseconds.
    int duration_ms() const { return _duration_ms; }
    void set_duration_ms(int ms) { _duration_ms = ms; }
    // A snackbar's distance from the window's left, right and bottom edges; absent: centred
    // above the footer at its own width.
    const std::optional<Insets>& margins() const { return _margins; }
    void set_margins(std::optional<Insets> margins) { _margins = margins; }

    // A dialog's keys: the button Return presses from its fields (its default) and the one
    // Escape presses (its own dismiss action). Either may be null.
    void set_keys(QAbstractButton* default_button, QAbstractButton* dismiss_button);
    QAbstractButton* dismiss_button() const;
    // What takes the focus when the dialog opens: its first field, else its default button,
    // else its dismiss button, else its first tab stop; null when nothing in it can.
    QWidget* first_focus() const;
    // Where the focus was before the dialog opened, to go back to once it closes.
    QWidget* return_focus() const { return _return_focus; }
    void set_return_focus(QWidget* widget);
    // The nearest part still shown of those that held the return focus, once that control is
    // gone (its row made again); null when none is.
    QWidget* return_place() const;

signals:
    void open_changed(bool open);
    // The user dismissed the entry (a click on its scrim).
    void dismissed();

protected:
    void paintEvent(QPaintEvent* event) override;
    // An open dialog keeps Tab and Shift+Tab inside itself.
    bool focusNextPrevChild(bool next) override;

private:
    OverlayKind _kind;
    bool _open = false;
    bool _modal = false;
    int _duration_ms = 4000;
    std::optional<Insets> _margins;
    QWidget* _content = nullptr;
    QPointer<QAbstractButton> _default_button;
    QPointer<QAbstractButton> _dismiss_button;
    QPointer<QWidget> _return_focus;
    std::vector<QPointer<QWidget>> _return_places;
};

}  // namespace zv::ui
