#include "tests/launcher/ui/layout_check.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "tests/launcher/ui/qt_env.h"

namespace zv::testing {

namespace {

const std::set<std::string>& translation_keys() {
    static const std::set<std::string> keys = [] {
        std::set<std::string> out;
        std::ifstream in(std::filesystem::path(ZV_SOURCE_DIR) / "launcher/assets/langs/en_US.json");
        const auto table = nlohmann::json::parse(in, nullptr, false);
        if (table.is_object()) {
            for (const auto& [key, _] : table.items()) out.insert(key);
        }
        return out;
    }();
    return keys;
}

std::string path_of(const QWidget* widget, const QWidget& top) {
    std::string path;
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        std::string name = w->objectName().toStdString();
        if (name.empty()) name = w->metaObject()->className();
        path = path.empty() ? name : name + "/" + path;
        if (w == &top) break;
    }
    return path;
}

bool elided_on_purpose(const QWidget* widget) { return widget->property("elided").toBool(); }
// A label that shows a program's own word as data (an operation's kind such as "install").
bool shows_data(const QWidget* widget) { return widget->property("data_text").toBool(); }

// The width a single line of text needs beside an optional icon, against the room it has.
struct Fit {
    int needed = 0;
    int room = 0;
};

std::optional<Fit> text_fit(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->text().isEmpty() || label->wordWrap() || label->textFormat() == Qt::RichText)
            return std::nullopt;
        const QRect room =
            label->contentsRect().marginsRemoved(QMargins(label->margin(), 0, label->margin(), 0));
        int widest = 0;
        for (const QString& line : label->text().split('\n')) {
            widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
        }
        return Fit{widest, room.width()};
    }
    if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
        if (button->text().isEmpty()) return std::nullopt;
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        const QRect room =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        int needed = button->fontMetrics().horizontalAdvance(button->text());
        if (!button->icon().isNull()) needed += button->iconSize().width() + 4;
        return Fit{needed, room.width()};
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        // Check boxes, switches, tool buttons: their own size hint holds the text.
        if (button->text().isEmpty()) return std::nullopt;
        return Fit{button->sizeHint().width(), button->width()};
    }
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) {
        const QString text = line->text().isEmpty() ? line->placeholderText() : line->text();
        if (text.isEmpty() || line->echoMode() != QLineEdit::Normal) return std::nullopt;
        QStyleOptionFrame option;
        option.initFrom(line);
        option.rect = line->contentsRect();
        option.lineWidth = line->hasFrame() ? line->style()->pixelMetric(
                                                  QStyle::PM_DefaultFrameWidth, &option, line)
                                            : 0;
        QRect room = line->style()->subElementRect(QStyle::SE_LineEditContents, &option, line);
        room = room.marginsRemoved(line->textMargins());
        return Fit{line->fontMetrics().horizontalAdvance(text), room.width() - 4};
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        if (combo->currentText().isEmpty()) return std::nullopt;
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        option.currentText = combo->currentText();
        const QRect room = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                          QStyle::SC_ComboBoxEditField, combo);
        return Fit{combo->fontMetrics().horizontalAdvance(combo->currentText()), room.width()};
    }
    return std::nullopt;
}

std::vector<QString> shown_texts(const QWidget* widget) {
    std::vector<QString> texts;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) texts.push_back(label->text());
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        texts.push_back(button->text());
    if (const auto* line = qobject_cast<const QLineEdit*>(widget))
        texts.push_back(line->placeholderText());
    texts.push_back(widget->toolTip());
    return texts;
}

bool inside_scroll_viewport(const QWidget* widget) {
    const QWidget* parent = widget->parentWidget();
    if (!parent) return false;
    const auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
    return area && area->viewport() == parent;
}

// The visible widgets a layout places, through its nested layouts, with their grid cells.
void placed_widgets(QLayout* layout, std::vector<std::pair<QWidget*, int>>& out, int cell) {
    auto* grid = qobject_cast<QGridLayout*>(layout);
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        int here = cell;
        if (grid) {
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(i, &row, &column, &rows, &columns);
            here = row * 1000 + column;
        }
        if (QWidget* w = item->widget()) {
            if (w->isVisible() && !w->isWindow()) out.emplace_back(w, here);
        } else if (QLayout* nested = item->layout()) {
            placed_widgets(nested, out, grid ? here : cell);
        }
    }
}

// A word-wrapped label needs the height its width gives (a label that stops at a number of
// lines answers that), and room across for its longest word.
std::optional<std::string> wrapped_fault(const QWidget* widget) {
    const auto* label = qobject_cast<const QLabel*>(widget);
    if (!label || !label->wordWrap() || label->text().isEmpty() ||
        label->textFormat() == Qt::RichText || label->height() <= 0) {
        return std::nullopt;
    }
    const int needed = label->heightForWidth(label->width());
    if (needed > label->height()) {
        return "its wrapped text needs " + std::to_string(needed) + " px of height and has " +
               std::to_string(label->height()) + " at a width of " + std::to_string(label->width());
    }
    const QRect room =
        label->contentsRect().marginsRemoved(QMargins(label->margin(), 0, label->margin(), 0));
    const int across = label->fontMetrics()
                           .boundingRect(QRect(0, 0, room.width(), 100000),
                                         Qt::TextWordWrap | Qt::AlignLeft, label->text())
                           .width();
    if (across > room.width()) {
        return "its wrapped text needs " + std::to_string(across) + " px across and has " +
               std::to_string(room.width());
    }
    return std::nullopt;
}

void check_widget(const QWidget* widget, const QWidget& top, std::vector<LayoutFault>& faults) {
    const std::string name = path_of(widget, top);
    if (widget->width() > 0 && !elided_on_purpose(widget)) {
        if (auto fit = text_fit(widget); fit && fit->needed > fit->room) {
            faults.push_back({name, "its text needs " + std::to_string(fit->needed) +
                                        " px and has " + std::to_string(fit->room)});
        }
        if (auto fault = wrapped_fault(widget)) faults.push_back({name, *fault});
    }
    for (const QString& text : shown_texts(widget)) {
        if (!text.isEmpty() && !shows_data(widget) &&
            translation_keys().count(text.toStdString())) {
            faults.push_back({name, "shows the translation key \"" + text.toStdString() + "\""});
        }
    }
    if (widget != &top && !widget->isWindow() && !inside_scroll_viewport(widget) &&
        !widget->geometry().isEmpty()) {
        const QRect room = widget->parentWidget()->rect();
        if (!room.contains(widget->geometry())) {
            const QRect g = widget->geometry();
            faults.push_back({name, "leaves its parent: " + std::to_string(g.x()) + "," +
                                        std::to_string(g.y()) + " " + std::to_string(g.width()) +
                                        "x" + std::to_string(g.height()) + " in " +
                                        std::to_string(room.width()) + "x" +
                                        std::to_string(room.height())});
        }
    }
    if (QLayout* layout = widget->layout(); layout && !qobject_cast<QStackedLayout*>(layout)) {
        std::vector<std::pair<QWidget*, int>> placed;
        placed_widgets(layout, placed, 0);
        for (std::size_t a = 0; a < placed.size(); ++a) {
            for (std::size_t b = a + 1; b < placed.size(); ++b) {
                if (placed[a].second != placed[b].second || !qobject_cast<QGridLayout*>(layout)) {
                    if (placed[a].first->geometry().intersects(placed[b].first->geometry())) {
                        faults.push_back({name, path_of(placed[a].first, top) + " overlaps " +
                                                    path_of(placed[b].first, top)});
                    }
                }
            }
        }
    }
}

void walk(const QWidget* widget, const QWidget& top, std::vector<LayoutFault>& faults) {
    check_widget(widget, top, faults);
    for (QObject* child : widget->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w && w->isVisible() && !w->isWindow()) walk(w, top, faults);
    }
}

}  // namespace

std::vector<LayoutFault> layout_faults(const QWidget& top) {
    std::vector<LayoutFault> faults;
    if (top.isVisible()) walk(&top, top, faults);
    return faults;
}

::testing::AssertionResult layout_is_sound(const QWidget& top) {
    const auto faults = layout_faults(top);
    if (faults.empty()) return ::testing::AssertionSuccess();
    auto result = ::testing::AssertionFailure();
    for (const auto& fault : faults) result << "\n  " << fault.widget << ": " << fault.problem;
    return result;
}

namespace {

// "name.png" → "name_uk_UA.png" while the screens are reviewed in another language.
std::string in_review_language(const std::string& file_name) {
    const std::string language = screenshot_language();
    if (language.empty()) return file_name;
    const auto dot = file_name.rfind('.');
    return dot == std::string::npos
               ? file_name + "_" + language
               : file_name.substr(0, dot) + "_" + language + file_name.substr(dot);
}

std::string with_suffix(const std::string& file_name, const std::string& suffix) {
    const auto dot = file_name.rfind('.');
    return dot == std::string::npos ? file_name + suffix
                                    : file_name.substr(0, dot) + suffix + file_name.substr(dot);
}

}  // namespace

std::string screenshot_language() {
    const char* language = std::getenv("ZV_SCREENSHOT_LANG");
    return language ? std::string(language) : std::string();
}

void preset_screenshot_language(const std::filesystem::path& config_file) {
    const std::string language = screenshot_language();
    if (language.empty()) return;
    nlohmann::json config = nlohmann::json::object();
    if (std::ifstream in(config_file); in) {
        config = nlohmann::json::parse(in, nullptr, false);
        if (!config.is_object()) config = nlohmann::json::object();
    }
    config["lang"] = language;
    std::filesystem::create_directories(config_file.parent_path());
    std::ofstream(config_file) << config.dump(2);
}

::testing::AssertionResult checked_window_screenshots(QWidget& window,
                                                      const std::string& file_name) {
    auto result = checked_screenshot(window, file_name);
    const QSize shown = window.size();
    // The large and the smallest window are saved for review; the check holds at the size
    // the flow chose and at the smallest, where clipping shows first.
    std::vector<std::pair<QSize, std::string>> sizes = {{QSize(1600, 1000), "_1600x1000"}};
    const QSize least = window.minimumSize();
    if (!least.isEmpty()) sizes.emplace_back(least, "_min");
    for (const auto& [size, suffix] : sizes) {
        window.resize(size);
        settle_events();
        const auto path = screenshot_dir() / in_review_language(with_suffix(file_name, suffix));
        window.grab().save(QString::fromStdString(path.string()));
        if (size != least || size == shown) continue;
        if (auto sound = layout_is_sound(window); !sound) {
            if (result) result = ::testing::AssertionFailure();
            result << "\n  at the window's minimum " << least.width() << "x" << least.height()
                   << ":" << sound.message() << "\n  (see " << path.string() << ")";
        }
    }
    window.resize(shown);
    settle_events();
    return result;
}

::testing::AssertionResult checked_screenshot(QWidget& top, const std::string& file_name) {
    pump_events();
    settle_events();
    const auto path = screenshot_dir() / in_review_language(file_name);
    if (!top.grab().save(QString::fromStdString(path.string()))) {
        return ::testing::AssertionFailure() << "could not save " << path.string();
    }
    auto sound = layout_is_sound(top);
    if (!sound) sound << "\n  (see " << path.string() << ")";
    return sound;
}

}  // namespace zv::testing
