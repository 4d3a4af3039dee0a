#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include "launcher/ui/core/click_hook.h"
#include "launcher/ui/layout/options.h"
#include "launcher/ui/theme/color.h"
#include "launcher/ui/theme/styles.h"

class QLineEdit;
class QPlainTextEdit;
class QTimer;

namespace zv::ui {

struct ButtonOptions {
    std::optional<std::string> text{};
    std::optional<std::string> icon{};
    std::optional<std::string> variant{};  // "filled" (default), "outline", "ghost"
    std::optional<std::string> tone{};     // "primary" (default), "neutral"
    std::optional<std::string> size{};     // "md" (default), "sm"
    std::optional<Color> color{};
    std::optional<Color> icon_color{};
    std::optional<Color> bgcolor{};
    std::optional<bool> disabled{};
    ClickHandler on_click{};
    ZV_CONTROL_FIELDS
};

struct CheckboxOptions {
    std::optional<bool> value{};
    std::optional<std::string> label{};
    std::optional<TextStyle> label_style{};
    std::function<void(bool)> on_change{};
    std::optional<bool> disabled{};
    ZV_CONTROL_FIELDS
};

struct DropdownOption {
    std::string key;
    std::optional<std::string> text{};  // absent: the key
};

struct DropdownOptions {
    std::optional<std::string> value{};
    std::vector<DropdownOption> options{};
    std::optional<std::string> label{};
    std::optional<std::string> hint_text{};
    std::optional<std::string> size{};  // "md" (default), "sm"
    std::optional<Insets> content_padding{};
    std::optional<bool> disabled{};
    std::function<void(const std::string& key)> on_change{};  // the user's selection only
    ZV_CONTROL_FIELDS
};

struct FloatingActionButtonOptions {
    std::optional<std::string> icon{};
    std::optional<std::string> text{};
    std::optional<bool> mini{};
    std::optional<Color> bgcolor{};
    std::optional<Color> foreground_color{};
    ClickHandler on_click{};
    ZV_CONTROL_FIELDS
};

struct IconOptions {
    std::optional<Color> color{};
    std::optional<int> size{};
    ZV_CONTROL_FIELDS
};

struct IconButtonOptions {
    std::optional<std::string> icon{};
    std::optional<bool> selected{};
    std::optional<int> icon_size{};
    std::optional<Color> icon_color{};
    std::optional<std::string> variant{};  // "ghost" (default), "solid"
    std::optional<bool> disabled{};
    ClickHandler on_click{};
    ZV_CONTROL_FIELDS
};

// Where an image source came from, which decides what the kit may read for it.
enum class ImageMode {
    // Named by a service or a stored record: a web address (through the remote loader) or
    // image data only; anything else shows the fallback and is never opened.
    outside_data,
    // A picture the user chose on their disk (a build image, a screenshot): decoded on a
    // worker at the size shown, kept per path and modification time.
    user_file,
    // The program's own small files (packaged pictures, its avatar cache): read at once at
    // the size shown, so a view can decide on its fallback while it is built.
    own_file,
};

// An image mode without a default: every caller names where its source came from.
struct RequiredImageMode {
    constexpr RequiredImageMode(ImageMode chosen) : mode(chosen) {}  // NOLINT: implicit on purpose
    ImageMode mode;
};

struct ImageOptions {
    RequiredImageMode mode;
    std::optional<std::string> src{};
    std::optional<std::string> src_base64{};
    // A picture decoded before (a view's own cache): shown as it is, the sources unread.
    std::optional<QPixmap> picture{};
    std::optional<ImageFit> fit{};  // default contain
    std::optional<int> border_radius{};
    std::optional<double> opacity{};
    // Drawn in place of a picture that was refused or could not be decoded.
    std::optional<std::string> fallback_icon{};
    std::optional<Color> fallback_color{};
    // The fallback shows also while a late picture is on its way (default no: empty).
    std::optional<bool> fallback_while_loading{};
    // A user file's picture is decoded, and applied once decoded, only while this holds (a
    // page's guard, so a tab that was left is never touched); checked on the GUI thread.
    std::function<bool()> wanted{};
    ZV_CONTROL_FIELDS
};

struct ProgressBarOptions {
    std::optional<double> value{};  // 0..1; absent: indeterminate
    std::optional<Color> color{};
    std::optional<Color> bgcolor{};
    std::optional<int> bar_height{};
    ZV_CONTROL_FIELDS
};

struct ProgressRingOptions {
    std::optional<double> value{};  // 0..1; absent: spinning
    std::optional<int> stroke_width{};
    std::optional<Color> color{};
    ZV_CONTROL_FIELDS
};

struct SwitchOptions {
    std::optional<bool> value{};
    std::optional<std::string> label{};
    std::optional<TextStyle> label_style{};
    std::optional<double> scale{};
    std::optional<bool> disabled{};
    std::function<void(bool)> on_change{};  // the user's toggles only
    ZV_CONTROL_FIELDS
};

struct TextOptions {
    std::optional<int> size{};
    std::optional<Color> color{};
    std::optional<int> weight{};
    std::optional<std::string> font_family{};
    std::optional<bool> selectable{};
    std::optional<bool> no_wrap{};
    // One line cut with an ellipsis to the room it gets (text() stays whole).
    std::optional<bool> ellipsis{};
    // A wrapped text of at most this many lines, the last one cut with an ellipsis.
    std::optional<int> max_lines{};
    // A wrapped text that breaks inside a word too long for its line (a digest, a path).
    std::optional<bool> break_words{};
    std::optional<Qt::Alignment> text_align{};
    ZV_CONTROL_FIELDS
};

struct TextFieldOptions {
    std::optional<std::string> value{};
    std::optional<std::string> label{};
    std::optional<std::string> hint_text{};
    std::optional<std::string> size{};  // "md" (default), "sm"
    std::optional<bool> dense{};
    std::optional<bool> multiline{};
    std::optional<int> min_lines{};
    std::optional<int> max_lines{};
    std::optional<double> text_size{};
    std::optional<TextStyle> text_style{};
    std::optional<TextStyle> label_style{};
    std::optional<TextStyle> hint_style{};
    std::optional<Color> color{};
    std::optional<Color> bgcolor{};
    std::optional<Color> border_color{};
    std::optional<Color> focused_border_color{};
    std::optional<int> border_radius{};
    std::optional<bool> filled{};
    std::optional<std::string> prefix_icon{};
    std::optional<Insets> content_padding{};
    std::optional<bool> read_only{};
    std::optional<bool> password{};
    std::optional<bool> digits_only{};  // the input filter of number fields
    std::optional<bool> disabled{};
    std::function<void(const std::string&)> on_change{};  // the user's edits only
    std::function<void(const std::string&)> on_submit{};
    ZV_CONTROL_FIELDS
};

// The inset of a single-line field: 12 left and right; top and bottom each
// max(total_height − 1.3 × text_size, 0) / 2.
struct InputPadding {
    double left = 0, top = 0, right = 0, bottom = 0;
};
InputPadding calc_input_padding(double total_height, double text_size);

// One line that draws its text cut with an ellipsis to its room; text() stays whole. The
// layout check knows it elides on purpose.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A word-wrapped text that asks its row for the width of its longest paragraph and its column
// for the height its width needs, so it is never squeezed to a narrow guess and cut. With
// `max_lines` above 0 it stops at that many lines and ends the last one with an ellipsis;
// with `break_words` a word too long for a line goes on over the next ones (the layout check
// knows it by the property "breaks_words").
class WrappedLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappedLabel(const QString& text, int max_lines = 0, bool break_words = false);
    int max_lines() const { return _max_lines; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    using Lines = std::vector<std::pair<int, int>>;
    // The line breaks at `across` pixels, measured once per text, font and width: layouts ask
    // for the same few widths many times over, and shaping the text is the costly part.
    const Lines& lines_at(int across) const;
    // Drops what was measured when the text, the font or the margins changed.
    void forget_stale_measures() const;

    // Laid out and painted here, not by QLabel: a line limit, or breaks inside words.
    bool own_lines() const { return _max_lines > 0 || _break_words; }

    int _max_lines;
    bool _break_words;
    struct Measured {
        QString text;
        QFont font;
        QMargins margins;
        int margin = 0;
        int max_width = 0;
        std::optional<QSize> hint;
        std::vector<std::pair<int, Lines>> lines;
    };
    mutable Measured _measured;
};

// A painted Material icon.
class IconWidget : public QWidget {
    Q_OBJECT
public:
    IconWidget(std::string name, int size, Color color);
    const std::string& name() const { return _name; }
    int icon_size() const { return _size; }
    const Color& color() const { return _color; }
    void set_icon(std::string name);
    void set_color(Color color);
    QSize sizeHint() const override { return QSize(_size, _size); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string _name;
    int _size;
    Color _color;
    QPixmap _pixmap;  // drawn for the last paint's pixel ratio; null when stale
};

// A picture drawn with a fit; the source is a web address, image data or a file path.
class ImageWidget : public QWidget {
    Q_OBJECT
public:
    ImageWidget(QPixmap pixmap, std::string source, ImageFit fit, int radius, double opacity);
    const std::string& source() const { return _source; }
    ImageFit fit() const { return _fit; }
    const QPixmap& pixmap() const { return _pixmap; }
    // True once the source was refused or could not be decoded: the fallback shows.
    bool failed() const { return _failed; }
    // A picture that arrived later (a web address, a file decoded on a worker); repaints.
    void set_pixmap(QPixmap pixmap);
    void set_failed();
    void set_fallback(std::string icon, Color color, bool while_loading = false);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap _pixmap;
    std::string _source;
    ImageFit _fit;
    int _radius;
    double _opacity;
    bool _failed = false;
    std::string _fallback_icon;
    std::optional<Color> _fallback_color;
    bool _fallback_while_loading = false;
};

class ProgressRingWidget : public QWidget {
    Q_OBJECT
public:
    ProgressRingWidget(std::optional<double> value, int stroke_width, Color color, Color track);
    void set_value(std::optional<double> value);
    std::optional<double> value() const { return _value; }
    int stroke_width() const { return _stroke; }
    // Whether the spin timer runs: only for a ring without value while it is shown.
    bool spinning() const;

    // Spin frames between two fresh copies of what lies behind the ring.
    static constexpr int BACKDROP_FRAMES = 30;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void update_spin();
    void spin_step();
    // A spinning frame is drawn over a copy of what lies behind the ring, so only the ring
    // repaints and not every widget beneath it; the copy is renewed now and then.
    void take_backdrop();
    void drop_backdrop();

    std::optional<double> _value{};
    int _stroke;
    Color _color;
    Color _track;
    QTimer* _spin;
    int _angle = 0;
    QPixmap _backdrop;
    int _backdrop_frames = 0;
    bool _taking_backdrop = false;
};

class SwitchWidget : public QAbstractButton {
    Q_OBJECT
public:
    SwitchWidget(const std::string& label, TextStyle label_style, double scale);
    double scale() const { return _scale; }
    // Programmatic change: no on_change.
    void set_value(bool value);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TextStyle _label_style;
    double _scale;
};

class CheckboxWidget : public QCheckBox {
    Q_OBJECT
public:
    CheckboxWidget(const std::string& label, TextStyle label_style);
    const TextStyle& label_style() const { return _label_style; }
    void set_value(bool value);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TextStyle _label_style;
};

// A labelled single- or multi-line field.
class TextFieldWidget : public QWidget {
    Q_OBJECT
public:
    explicit TextFieldWidget(const TextFieldOptions& options);
    std::string value() const;
    // Programmatic change: no on_change.
    void set_value(const std::string& value);
    QLineEdit* line_edit() const { return _line; }
    QPlainTextEdit* text_edit() const { return _text; }
    QWidget* editor() const;
    int field_height() const { return _field_height; }
    InputPadding input_padding() const { return _padding; }
    bool multiline() const { return _text != nullptr; }

private:
    QLineEdit* _line = nullptr;
    QPlainTextEdit* _text = nullptr;
    int _field_height = 0;
    InputPadding _padding;
};

class DropdownWidget : public QWidget {
    Q_OBJECT
public:
    explicit DropdownWidget(const DropdownOptions& options);
    std::optional<std::string> value() const;
    void set_value(const std::optional<std::string>& key);
    void set_options(const std::vector<DropdownOption>& options);
    QComboBox* combo() const { return _combo; }
    int field_height() const { return _field_height; }

private:
    QComboBox* _combo;
    int _field_height = 0;
};

QPushButton* Button(const ButtonOptions& options = {});
// Gives a button of Button() another look (variant, tone, size, colours, icon); its text,
// handler and state stay.
void restyle_button(QPushButton* button, const ButtonOptions& options);
CheckboxWidget* Checkbox(const CheckboxOptions& options = {});
DropdownWidget* Dropdown(const DropdownOptions& options = {});
QPushButton* FloatingActionButton(const FloatingActionButtonOptions& options = {});
IconWidget* Icon(std::string_view name, const IconOptions& options = {});
QToolButton* IconButton(const IconButtonOptions& options = {});
ImageWidget* Image(const ImageOptions& options);
QProgressBar* ProgressBar(const ProgressBarOptions& options = {});
ProgressRingWidget* ProgressRing(const ProgressRingOptions& options = {});
SwitchWidget* Switch(const SwitchOptions& options = {});
// Plain text, never rich text: outside text shows as written.
QLabel* Text(std::string_view text, const TextOptions& options = {});
TextFieldWidget* TextField(const TextFieldOptions& options = {});

}  // namespace zv::ui
