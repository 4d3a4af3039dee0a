/*
 * Walks the visible widgets under a top widget and reports text that does not fit, children that
 * leave their parent or overlap, raw translation keys, and screens that mix English and Ukrainian.
 * For each widget, walk calls check_widget, which adds faults at once, and note_language, which
 * only collects texts, because check_language needs the whole screen to know which language is the
 * less used. The language tables are read once from the source tree and kept in function statics.
 * The screenshot functions save the picture before they run the check, so a failed layout has an
 * image to look at.
 */
#include "tests/launcher/ui/layout_check.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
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
#include <QScrollArea>
#include <QStackedLayout>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTextLayout>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "tests/launcher/ui/qt_env.h"
#include "tests/support/cyrillic.h"

namespace zv::testing {

namespace {

// The keys are read on the first call and kept for the whole run. A file that is missing or does
// not parse gives an empty set, and then no text is reported as a key.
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

nlohmann::json language_table(const char* code) {
    std::ifstream in(std::filesystem::path(ZV_SOURCE_DIR) / "launcher/assets/langs" /
                     (std::string(code) + ".json"));
    // With exceptions off, a parse error yields a discarded value, which is not an object. Callers
    // therefore get an object in every case and can iterate it or look up keys without a test.
    auto table = nlohmann::json::parse(in, nullptr, false);
    return table.is_object() ? table : nlohmann::json::object();
}

// One text of a table as a pattern: its placeholders stand for any text.
struct TablePattern {
    std::regex whole;
    // A text that matches the pattern must contain this piece as written, so a plain search
    // rejects most candidates without running the regex.
    std::string longest_piece;  // a quick test before the pattern is tried
};

// Counts ASCII letters only. The bytes of a Cyrillic letter in UTF-8 are all outside both ranges,
// so they add nothing.
int latin_letters(const std::string& text) {
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }));
}

// The written pieces of a text around its placeholders ("{{" and "}}" are braces).
std::vector<std::string> pieces_of(const std::string& text) {
    // Starting with one piece means that n placeholders give n + 1 pieces, some possibly empty.
    // "Hi {name}, {{x}}" becomes "Hi " and ", {x}".
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((text[i] == '{' || text[i] == '}') && i + 1 < text.size() && text[i + 1] == text[i]) {
            // The increment steps over the second brace of the pair, which would otherwise be read
            // as the start of a placeholder.
            pieces.back() += text[i++];
        } else if (text[i] == '{') {
            const auto end = text.find('}', i);
            // A brace that is never closed opens no placeholder: the rest of the text, brace
            // included, counts as written.
            if (end == std::string::npos) {
                pieces.back() += text.substr(i);
                break;
            }
            pieces.emplace_back();
            i = end;
        } else {
            pieces.back() += text[i];
        }
    }
    return pieces;
}

// Puts a backslash before each character with a meaning in a regex, so that a piece matches only
// itself: "Done (1.5)" becomes "Done \(1\.5\)".
std::string regex_escaped(const std::string& piece) {
    static const std::string special = R"(\^$.|?*+()[]{}/)";
    std::string out;
    for (char c : piece) {
        if (special.find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// The texts of one language that the other language words differently, and that a reader
// would take for that language: English ones carry Latin words, Ukrainian ones Cyrillic.
struct LanguageWords {
    // Texts without placeholders, found by a set lookup; texts with placeholders go to the
    // patterns, which are tried one by one.
    std::set<std::string> exact;
    std::vector<TablePattern> patterns;
};

struct BothLanguages {
    LanguageWords english;
    LanguageWords ukrainian;
};

// Judges the language by the written pieces alone, so placeholder names do not count: "{count} /
// {total}" leaves " / ", which has no letters and is dropped. A Ukrainian text needs some
// Cyrillic; an English one needs at least two Latin letters and no Cyrillic.
void add_words(LanguageWords& words, const std::string& text, bool ukrainian) {
    const auto pieces = pieces_of(text);
    std::string written;
    for (const auto& piece : pieces) written += piece;
    if (ukrainian ? !has_cyrillic(written) : (has_cyrillic(written) || latin_letters(written) < 2))
        return;
    if (pieces.size() == 1) {
        words.exact.insert(pieces.front());
        return;
    }
    TablePattern pattern;
    std::string expression;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // A dot would not match a line break, while this class matches every character. The plus
        // asks for at least one, so a placeholder filled with nothing does not match. "Hello,
        // {name}!" becomes "Hello, [\s\S]+!".
        if (i > 0) expression += "[\\s\\S]+";
        expression += regex_escaped(pieces[i]);
        if (pieces[i].size() > pattern.longest_piece.size()) pattern.longest_piece = pieces[i];
    }
    pattern.whole = std::regex(expression);
    words.patterns.push_back(std::move(pattern));
}

// Pairs the two tables by key and keeps the texts whose wording differs. It is built once, since
// it compiles a regex for each kept text with placeholders.
const BothLanguages& both_languages() {
    static const BothLanguages both = [] {
        BothLanguages out;
        const auto en = language_table("en_US");
        const auto uk = language_table("uk_UA");
        std::set<std::string> english_texts, ukrainian_texts;
        for (const auto& [key, text] : en.items()) {
            // The test for the key must come before the lookup: the table is const, and indexing a
            // const object with an absent key is undefined.
            if (!text.is_string() || !uk.contains(key) || !uk[key].is_string()) continue;
            const std::string english = text.get<std::string>();
            const std::string ukrainian = uk[key].get<std::string>();
            // Both sets are filled before equal texts are skipped, so a word that is the same in
            // both languages under one key also removes its duplicates under other keys below.
            english_texts.insert(english);
            ukrainian_texts.insert(ukrainian);
            if (english == ukrainian) continue;
            add_words(out.english, english, false);
            add_words(out.ukrainian, ukrainian, true);
        }
        // A text that the other table holds too (under another key) tells no language.
        std::erase_if(out.english.exact, [&](const auto& t) { return ukrainian_texts.count(t); });
        // This has to wait until the loop has seen every pair. Only the exact texts are filtered
        // this way; the patterns stay as they were added.
        std::erase_if(out.ukrainian.exact, [&](const auto& t) { return english_texts.count(t); });
        return out;
    }();
    return both;
}

// The whole text has to match, not a part of it. One text can satisfy both languages, which
// note_language treats as no evidence for either.
bool speaks(const LanguageWords& words, const std::string& text) {
    if (words.exact.count(text)) return true;
    for (const auto& pattern : words.patterns) {
        if (text.find(pattern.longest_piece) != std::string::npos &&
            std::regex_match(text, pattern.whole)) {
            return true;
        }
    }
    return false;
}

// Builds the path from the widget up to and including the top, with the outermost name first. A
// widget without an object name appears under its class name, as in "window/page/QLabel".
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

// An unset property reads as false, so a widget has to opt out of the width and height checks
// explicitly.
bool elided_on_purpose(const QWidget* widget) { return widget->property("elided").toBool(); }
// A label that shows a program's own word as data (an operation's kind such as "install").
bool shows_data(const QWidget* widget) { return widget->property("data_text").toBool(); }

// The width a single line of text needs beside an optional icon, against the room it has.
struct Fit {
    int needed = 0;
    int room = 0;
};

// Returns nothing when there is no single line to measure. The order of the casts matters: a
// QPushButton is also a QAbstractButton, so it must be tried first to be measured by its contents
// rectangle instead of its size hint.
std::optional<Fit> text_fit(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->text().isEmpty() || label->wordWrap() || label->textFormat() == Qt::RichText)
            return std::nullopt;
        const QRect room =
            label->contentsRect().marginsRemoved(QMargins(label->margin(), 0, label->margin(), 0));
        int widest = 0;
        // A label without word wrap still breaks at line feeds, so its need is the widest line and
        // not the sum of them.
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
        // The icon stands beside the text and takes its width plus a gap of 4 px: a 60 px text
        // with a 16 px icon needs 80.
        if (!button->icon().isNull()) needed += button->iconSize().width() + 4;
        return Fit{needed, room.width()};
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        // Check boxes, switches, tool buttons: their own size hint holds the text.
        if (button->text().isEmpty()) return std::nullopt;
        return Fit{button->sizeHint().width(), button->width()};
    }
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) {
        // An empty field shows its placeholder, so that is what has to fit. A field in any other
        // echo mode does not show its text plainly, and its measured width would mean nothing.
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
        // The 4 px come off the room, so a text of 100 px fits only when the contents rectangle
        // without the text margins is at least 104 px wide.
        return Fit{line->fontMetrics().horizontalAdvance(text), room.width() - 4};
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        if (combo->currentText().isEmpty()) return std::nullopt;
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        option.currentText = combo->currentText();
        // Only the part that holds the text counts, which leaves out the arrow.
        const QRect room = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                          QStyle::SC_ComboBoxEditField, combo);
        return Fit{combo->fontMetrics().horizontalAdvance(combo->currentText()), room.width()};
    }
    return std::nullopt;
}

// A line edit gives its placeholder and not its content, since typed text does not come from the
// language tables. The list can hold empty strings, which both callers skip.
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

// True only for a direct child of the viewport. Such a child is moved by scrolling and may be
// larger than the viewport, so leaving its parent is normal for it.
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
            // Folds row and column into one number: row 2, column 3 gives 2003. The numbers stay
            // distinct while a grid has fewer than 1000 columns.
            here = row * 1000 + column;
        }
        if (QWidget* w = item->widget()) {
            if (w->isVisible() && !w->isWindow()) out.emplace_back(w, here);
        } else if (QLayout* nested = item->layout()) {
            // Widgets of a layout nested in a grid take the cell that holds it; below other
            // layouts they keep the number passed in.
            placed_widgets(nested, out, grid ? here : cell);
        }
    }
}

// The widest line of a label that breaks inside words too long for a line, at `width`.
int widest_broken_line(const QLabel& label, int width) {
    QString text = label.text();
    // QTextLayout does not break a line at a line feed but does at a line separator, so the
    // label's own breaks are converted first.
    text.replace('\n', QChar::LineSeparator);
    QTextLayout layout(text, label.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    double widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A label without room would give a width of zero or less; at least 1 px is used.
        line.setLineWidth(std::max(1, width));
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return static_cast<int>(std::ceil(widest));
}

// A word-wrapped label needs the height its width gives (a label that stops at a number of
// lines answers that), and room across for its longest word.
std::optional<std::string> wrapped_fault(const QWidget* widget) {
    const auto* label = qobject_cast<const QLabel*>(widget);
    if (!label || !label->wordWrap() || label->text().isEmpty() ||
        label->textFormat() == Qt::RichText || label->height() <= 0) {
        return std::nullopt;
    }
    // The height is tested first, and a label that fails here is not measured across, so it yields
    // one fault at most.
    const int needed = label->heightForWidth(label->width());
    if (needed > label->height()) {
        return "its wrapped text needs " + std::to_string(needed) + " px of height and has " +
               std::to_string(label->height()) + " at a width of " + std::to_string(label->width());
    }
    const QRect room =
        label->contentsRect().marginsRemoved(QMargins(label->margin(), 0, label->margin(), 0));
    // Plain word wrap breaks only between words, so a word longer than the line makes the bounding
    // rectangle wider than the room, and that is the fault looked for. The height of 100000 keeps
    // the rectangle from limiting the text downwards. A label marked "breaks_words" is measured
    // with breaks inside words instead.
    const int across = label->property("breaks_words").toBool()
                           ? widest_broken_line(*label, room.width())
                           : label->fontMetrics()
                                 .boundingRect(QRect(0, 0, room.width(), 100000),
                                               Qt::TextWordWrap | Qt::AlignLeft, label->text())
                                 .width();
    if (across > room.width()) {
        return "its wrapped text needs " + std::to_string(across) + " px across and has " +
               std::to_string(room.width());
    }
    return std::nullopt;
}

// The tests are independent of each other, so one widget can add several faults.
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
        // A key counts only when it is the whole text; a sentence that contains one passes.
        if (!text.isEmpty() && !shows_data(widget) &&
            translation_keys().count(text.toStdString())) {
            faults.push_back({name, "shows the translation key \"" + text.toStdString() + "\""});
        }
    }
    // A scroll area that does not scroll sideways cuts what is wider than its viewport.
    if (const auto* area = qobject_cast<const QScrollArea*>(widget);
        area && area->widget() && area->widget()->isVisible() &&
        area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
        area->widget()->width() > area->viewport()->width()) {
        faults.push_back({name, "its content is " + std::to_string(area->widget()->width()) +
                                    " px wide and is cut at " +
                                    std::to_string(area->viewport()->width())});
    }
    // The top is excluded because its own parent is outside the check. Every other widget here was
    // reached as a child, so it has a parent widget to compare with.
    if (widget != &top && !widget->isWindow() && !inside_scroll_viewport(widget) &&
        !widget->geometry().isEmpty()) {
        const QRect room = widget->parentWidget()->rect();
        // A widget's geometry is in its parent's coordinates and the parent's rect starts at 0,0,
        // so the two compare directly. A child at x 90 with a width of 20 leaves a parent 100 px
        // wide.
        if (!room.contains(widget->geometry())) {
            const QRect g = widget->geometry();
            faults.push_back({name, "leaves its parent: " + std::to_string(g.x()) + "," +
                                        std::to_string(g.y()) + " " + std::to_string(g.width()) +
                                        "x" + std::to_string(g.height()) + " in " +
                                        std::to_string(room.width()) + "x" +
                                        std::to_string(room.height())});
        }
    }
    // The pages of a stacked layout share one rectangle by design and would all count as overlaps.
    if (QLayout* layout = widget->layout(); layout && !qobject_cast<QStackedLayout*>(layout)) {
        std::vector<std::pair<QWidget*, int>> placed;
        placed_widgets(layout, placed, 0);
        for (std::size_t a = 0; a < placed.size(); ++a) {
            for (std::size_t b = a + 1; b < placed.size(); ++b) {
                // Two widgets in the same grid cell may lie over each other. In a layout that is
                // not a grid, every pair is compared. Nested layouts place children of the same
                // parent widget, so all these geometries share one coordinate system.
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

// A shown text in the words of one language.
struct SpokenText {
    std::string widget;
    std::string text;
    bool ukrainian = false;
};

void note_language(const QWidget* widget, const QWidget& top, std::vector<SpokenText>& spoken) {
    if (shows_data(widget)) return;
    std::vector<QString> texts = shown_texts(widget);
    // The current choice is added here only, so it is tested for language but not against the
    // translation keys.
    if (const auto* combo = qobject_cast<const QComboBox*>(widget))
        texts.push_back(combo->currentText());
    for (const QString& shown : texts) {
        if (shown.isEmpty()) continue;
        // The whole text, and each of its lines (a dialog joins a title and a message).
        QStringList parts = shown.split('\n', Qt::SkipEmptyParts);
        // The whole text goes first, so a table text that itself has several lines is recognised
        // before its lines are tried alone.
        if (parts.size() > 1) parts.prepend(shown);
        for (const QString& part : parts) {
            const std::string text = part.toStdString();
            const auto& both = both_languages();
            const bool english = speaks(both.english, text);
            const bool ukrainian = speaks(both.ukrainian, text);
            // Counts only a text that belongs to exactly one language. The break then keeps a text
            // of many lines from being counted more than once.
            if (english != ukrainian) {
                spoken.push_back({path_of(widget, top), text, ukrainian});
                break;
            }
        }
    }
}

// Visits a widget before its children. A hidden child is skipped with everything below it, and so
// is a child that is a window of its own, such as a dialog.
void walk(const QWidget* widget, const QWidget& top, std::vector<LayoutFault>& faults,
          std::vector<SpokenText>& spoken) {
    check_widget(widget, top, faults);
    note_language(widget, top, spoken);
    for (QObject* child : widget->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w && w->isVisible() && !w->isWindow()) walk(w, top, faults, spoken);
    }
}

// One screen speaks one language: the texts of the less used one are faults (both, on a tie).
void check_language(const std::vector<SpokenText>& spoken, std::vector<LayoutFault>& faults) {
    const auto ukrainian = static_cast<std::size_t>(
        std::count_if(spoken.begin(), spoken.end(), [](const auto& s) { return s.ukrainian; }));
    const std::size_t english = spoken.size() - ukrainian;
    // A screen in one language, or with no recognised text at all, has nothing to report.
    if (ukrainian == 0 || english == 0) return;
    for (const auto& s : spoken) {
        // With five English texts and one Ukrainian, only the Ukrainian one is reported; with two
        // of each, all four are.
        const bool minority = s.ukrainian ? ukrainian <= english : english <= ukrainian;
        if (!minority) continue;
        faults.push_back({s.widget, std::string("shows the ") +
                                        (s.ukrainian ? "Ukrainian" : "English") + " text \"" +
                                        s.text + "\" among " +
                                        (s.ukrainian ? "English" : "Ukrainian") + " ones"});
    }
}

}  // namespace

std::vector<LayoutFault> layout_faults(const QWidget& top) {
    std::vector<LayoutFault> faults;
    std::vector<SpokenText> spoken;
    // A hidden top gives no faults at all, so the caller has to show it before the result means
    // anything.
    if (top.isVisible()) walk(&top, top, faults, spoken);
    check_language(spoken, faults);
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

// The suffix goes before the last dot: "main.png" with "_min" becomes "main_min.png".
std::string with_suffix(const std::string& file_name, const std::string& suffix) {
    const auto dot = file_name.rfind('.');
    return dot == std::string::npos ? file_name + suffix
                                    : file_name.substr(0, dot) + suffix + file_name.substr(dot);
}

}  // namespace

// An unset variable and an empty one give the same result, which the callers read as no language
// chosen.
std::string screenshot_language() {
    const char* language = std::getenv("ZV_SCREENSHOT_LANG");
    return language ? std::string(language) : std::string();
}

// Changes only the "lang" entry and keeps the others. A file that is missing or holds no JSON
// object is replaced by a new object. Code that has already read the file does not see the change.
void preset_screenshot_language(const std::filesystem::path& config_file) {
    const std::string language = screenshot_language();
    if (language.empty()) return;
    nlohmann::json config = nlohmann::json::object();
    // The stream lives only inside this if, so the file is closed before it is opened again for
    // writing.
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
    // Remembered so that the window goes back to this size at the end, and so that the check is
    // not repeated if this is already the minimum.
    const QSize shown = window.size();
    // The large and the smallest window are saved for review; the check holds at the size
    // the flow chose and at the smallest, where clipping shows first.
    std::vector<std::pair<QSize, std::string>> sizes = {{QSize(1600, 1000), "_1600x1000"}};
    const QSize least = window.minimumSize();
    if (!least.isEmpty()) sizes.emplace_back(least, "_min");
    for (const auto& [size, suffix] : sizes) {
        window.resize(size);
        // The resize has to reach the layouts before the picture is taken and the geometry is
        // checked.
        settle_events();
        const auto path = screenshot_dir() / in_review_language(with_suffix(file_name, suffix));
        window.grab().save(QString::fromStdString(path.string()));
        // The large size is saved without a check. The minimum is skipped too when the window
        // already had it, as the first screenshot checked it.
        if (size != least || size == shown) continue;
        if (auto sound = layout_is_sound(window); !sound) {
            // Only a success is replaced by a new failure; an earlier failure keeps its message
            // and gets this one added.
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
    // A picture that cannot be saved fails the assertion by itself, and the layout is then not
    // checked.
    if (!top.grab().save(QString::fromStdString(path.string()))) {
        return ::testing::AssertionFailure() << "could not save " << path.string();
    }
    auto sound = layout_is_sound(top);
    if (!sound) sound << "\n  (see " << path.string() << ")";
    return sound;
}

}  // namespace zv::testing
