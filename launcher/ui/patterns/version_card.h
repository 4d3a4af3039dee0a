#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QColor>
#include <QPointer>
#include <QWidget>

#include "launcher/ui/controls/controls.h"

class QStackedWidget;

namespace zv {
class Version;
}

namespace zv::ui {

// A card's picture and where it came from (which decides what may be read for it).
struct CardImage {
    std::string source;  // a web address, a file path or Base64 data
    RequiredImageMode mode;
    // The picture as decoded for an earlier card of the same build; wins over the source.
    std::optional<QPixmap> picture{};
};

// The picture a build's card shows: the record's own image is outside data (a picked file is
// stored as its Base64 data, and a service's image may name anything); without one, the
// packaged default picture, read as the program's own file.
std::optional<CardImage> version_card_image(const Version& version);

// A shadow painted under a frame's content from one cached picture per size, instead of a
// graphics effect per widget (which renders the whole subtree off screen on every paint).
struct FrameShadow {
    int blur = 0;
    QColor colour;
    QPoint offset;
    int radius = 0;
    double fill_opacity = 1.0;    // how opaque the content's face is
    double border_opacity = 0.0;  // and its 1-pixel border
};

struct VersionCardTimings {
    // Lets the spinner be painted before the action starts.
    std::chrono::milliseconds tap_delay{50};
    // How long the spinner stays after a tap, whatever the action does.
    std::chrono::milliseconds launching{3500};
};

// A growable frame: its content is drawn inside reserved margins, so a scale above 1 takes
// the margins and never moves the neighbours.
class ScaledFrame : public QWidget {
    Q_OBJECT
public:
    ScaledFrame(QWidget* content, double max_scale);
    // The scale the frame is set to; a change is drawn over the theme's fast duration,
    // ease-out.
    double scale() const { return _scale; }
    void set_scale(double scale);
    double drawn_scale() const { return _drawn_scale; }
    QWidget* content() const { return _content; }
    // Absent: no shadow.
    void set_shadow(std::optional<FrameShadow> shadow);
    const std::optional<FrameShadow>& shadow() const { return _shadow; }

    std::function<void(bool hovered)> on_hover;
    std::function<void()> on_tap;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();

    QWidget* _content;
    double _max_scale;
    double _scale = 1.0;
    double _drawn_scale = 1.0;
    std::optional<FrameShadow> _shadow;
};

// The card of one build on the home page, one per create call; the card's own state lives in
// the control. GUI thread only.
class VersionCardWidget : public ScaledFrame {
    Q_OBJECT
public:
    enum class Shown { preview, action, spinner };

    using ScaledFrame::ScaledFrame;
    bool hovered() const { return _hovered; }
    bool launching() const { return _launching; }
    Shown shown() const;
    // The action's surface (made the first time it is asked for), or null without an action.
    ScaledFrame* action_surface();
    // The preview's decoded picture (null while a web picture loads, or without one).
    QPixmap picture() const;

protected:
    // A card with an action is a Tab stop: Space and Return tap it, and while it holds the
    // focus it shows its action as under the pointer.
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    friend class VersionCard;
    void set_hovered(bool hovered);
    void tap();
    void start_launching();
    void end_launching();

    bool _hovered = false;
    bool _launching = false;
    // The box's pages: each centres its control in the box.
    QPointer<QStackedWidget> _box;
    QPointer<QWidget> _preview;
    QPointer<QWidget> _action_page;
    QPointer<QWidget> _spinner_page;
    QPointer<ScaledFrame> _action;
    std::function<void()> _on_action_click;
    std::string _action_icon;
    VersionCardTimings _timings;
};

class VersionCard {
public:
    static constexpr double HOVER_SCALE = 1.03;
    static constexpr double ACTION_HOVER_SCALE = 1.08;

    explicit VersionCard(VersionCardTimings timings = {}) : _timings(timings) {}

    // The height a card needs for its title, subtitle and preview at the current theme.
    static int minimum_height();

    // `image` absent: an icon. Without `on_action_click` the card has no action button.
    VersionCardWidget* create(const std::string& title,
                              const std::optional<std::string>& subtitle = std::nullopt,
                              const std::optional<CardImage>& image = std::nullopt,
                              std::function<void()> on_action_click = {},
                              const std::optional<std::string>& action_icon = std::nullopt) const;

private:
    VersionCardTimings _timings;
};

}  // namespace zv::ui
