#pragma once

#include <optional>

#include <QFrame>

#include "launcher/ui/theme/styles.h"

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

signals:
    void open_changed(bool open);
    // The user dismissed the entry (a click on its scrim).
    void dismissed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OverlayKind _kind;
    bool _open = false;
    bool _modal = false;
    int _duration_ms = 4000;
    std::optional<Insets> _margins;
    QWidget* _content = nullptr;
};

}  // namespace zv::ui
