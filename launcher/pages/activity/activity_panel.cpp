/*
 * Shows running operations and recent events, and keeps them current by polling the feedback
 * service. The constructor builds two sections, takes a first snapshot and draws it. While the
 * panel is shown, a page task takes a new snapshot at a fixed interval and redraws only if it
 * differs from the last one. Operation rows are built anew on each draw, while event rows are
 * reused by content. before_hide() stops the polling, and after_show() can start it again.
 */
#include "launcher/pages/activity/activity_panel.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>

#include "base/error.h"
#include "base/exception_text.h"
#include "base/text.h"
#include "launcher/platform/logger.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/core/page_tasks.h"
#include "launcher/ui/feedback/alert.h"
#include "launcher/ui/forms/form_section.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace {

// The list takes the focus (a Tab stop, and a click on it), and while it has it the paging
// keys move the area it is shown in: the settings page, or its own when it scrolls itself.
class ListKeys final : public QObject {
public:
    // The list is also the QObject parent, so Qt frees this filter together with the widget it
    // watches.
    explicit ListKeys(QWidget* list) : QObject(list), _list(list) {
        list->setFocusPolicy(Qt::StrongFocus);
        list->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != _list || event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Key presses with Ctrl, Shift or Alt are left to other handlers. The keypad flag is
        // masked out because it only tells where the key sits.
        if (key->modifiers() & ~Qt::KeypadModifier) return false;
        QScrollBar* bar = scroll_bar();
        if (!bar) return false;
        switch (key->key()) {
            case Qt::Key_PageDown:
                bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
                break;
            case Qt::Key_PageUp:
                bar->triggerAction(QAbstractSlider::SliderPageStepSub);
                break;
            case Qt::Key_Down:
                bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
                break;
            case Qt::Key_Up:
                bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
                break;
            case Qt::Key_Home:
                bar->triggerAction(QAbstractSlider::SliderToMinimum);
                break;
            case Qt::Key_End:
                bar->triggerAction(QAbstractSlider::SliderToMaximum);
                break;
            default:
                return false;
        }
        // Returning true consumes the key, so the list and its parents do not act on it a second
        // time. Keys not handled above return false and take their normal way.
        return true;
    }

private:
    QScrollBar* scroll_bar() const {
        // The nearest scroll area around the list wins. The search runs on each key press, so it
        // follows the list if it is given another parent later.
        for (QWidget* w = _list->parentWidget(); w; w = w->parentWidget()) {
            if (auto* area = qobject_cast<QAbstractScrollArea*>(w))
                return area->verticalScrollBar();
        }
        // Its own area, when it scrolls itself.
        auto* own = _list->findChild<QAbstractScrollArea*>("activity_scroll");
        return own ? own->verticalScrollBar() : nullptr;
    }

    QWidget* _list;
};

constexpr const char* REFRESH_TASK = "activity_refresh";

std::string folded(const std::string& text) { return ascii_lower(trim_blanks(text)); }

// Two operations count as the same when kind and title match without regard to ASCII case and
// outer blanks: "Install" with " Pack " equals "install" with "pack". An empty kind is read as
// "operation", as operation_row() does.
std::string operation_key(const FeedbackOperationInfo& operation) {
    const std::string kind = operation.kind.empty() ? "operation" : operation.kind;
    return folded(kind) + '\n' + folded(operation.title);
}

// What tells one event from another: everything the service records of it.
std::string event_key(const FeedbackActivityEntry& entry) {
    return fmt::format("{:.3f}\n{}\n{}\n{}\n{}\n{}", entry.timestamp, entry.event,
                       feedback_level_name(entry.level), entry.message,
                       entry.operation_id ? std::to_string(*entry.operation_id) : "",
                       entry.kind.value_or("\x01"));
}

}  // namespace

// Picks the operations worth a row. One that another names as its parent is dropped, since its
// children show the work. Of those with the same kind and title only the last stays, at its later
// place. Take 1, then 2 with parent 1, then 3 with the same title and kind as 2: first 1 goes,
// then 3 replaces 2, and one row is left.
std::vector<FeedbackOperationInfo> displayed_operations(
    const std::vector<FeedbackOperationInfo>& operations) {
    std::vector<FeedbackOperationInfo> leaves;
    for (const auto& operation : operations) {
        const bool parent = std::any_of(operations.begin(), operations.end(), [&](const auto& o) {
            return o.parent_id && *o.parent_id == operation.id;
        });
        if (!parent) leaves.push_back(operation);
    }
    // If each operation is the parent of another, as with two that name each other, no leaf is
    // left. All are taken then, so running work does not vanish from the panel.
    if (leaves.empty()) leaves = operations;
    std::vector<FeedbackOperationInfo> shown;
    for (const auto& operation : leaves) {
        const std::string key = operation_key(operation);
        std::erase_if(shown, [&](const auto& earlier) { return operation_key(earlier) == key; });
        shown.push_back(operation);
    }
    return shown;
}

// Gives a bar value from 0 to 1 for whatever numbers come in. 30 of 120 gives 0.25, 150 of 100 is
// cut to 1, and a NaN or infinity on either side gives 0.
double operation_fraction(double progress, double total) {
    if (std::isnan(progress) || std::isnan(total) || std::isinf(progress) || std::isinf(total)) {
        progress = 0;
        total = 100;
    }
    // A total of zero is read as a percentage scale, so progress 50 gives 0.5. This has to come
    // before the lower limit of 1 below, which would turn the same input into a full bar.
    if (total == 0) total = 100;
    progress = std::max(progress, 0.0);
    total = std::max(total, 1.0);
    return std::min(progress / total, 1.0);
}

// Blank parts never leave a stray separator: kind " install " with an empty event gives "install /
// event", and without a kind only the event is shown.
std::string activity_meta_text(const std::optional<std::string>& kind, const std::string& event) {
    const std::string shown_event = trim_blanks(event).empty() ? "event" : trim_blanks(event);
    const std::string shown_kind = kind ? trim_blanks(*kind) : "";
    if (shown_kind.empty()) return shown_event;
    return shown_kind + " / " + shown_event;
}

ActivityPanel::ActivityPanel(App& app, bool scroll) : _app(app), _scroll(scroll) {
    if (Page* page = app.page()) _tasks = std::make_shared<PageSessionTasks>(*page);
    _content = Container(nullptr, {.key = "activity_panel"});
    FormSection layout;
    QWidget* operations = layout.section(app.trans("activity_active_operations"), {},
                                         app.trans("activity_active_operations_desc"));
    operations->setObjectName("activity_active_operations");
    QWidget* events = layout.section(app.trans("activity_recent_events"), {},
                                     app.trans("activity_recent_events_desc"));
    events->setObjectName("activity_recent_events");
    // The sections stay in place for the panel's life. draw() only swaps the controls inside these
    // two rows, so headings and descriptions are not built again.
    _operations_row = operations->findChild<ResponsiveRowWidget*>();
    _events_row = events->findChild<ResponsiveRowWidget*>();
    QWidget* body = Column({operations, events},
                           {.spacing = 24, .horizontal_alignment = CrossAxisAlignment::stretch});
    if (_scroll) {
        auto* area = new QScrollArea;
        area->setObjectName("activity_scroll");
        // The scroll area takes no focus itself, because _content is the Tab stop and passes the
        // paging keys on to the scroll bar.
        area->setFocusPolicy(Qt::NoFocus);
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setStyleSheet(
            "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
        area->setWidget(body);
        set_expand(area, true);
        body = area;
    }
    _content->set_content(body);
    // No pointer is kept, as the filter belongs to _content. It is created in both modes, since it
    // finds the scroll bar by itself.
    new ListKeys(_content);
    // The snapshot must be stored before draw(), which reads it from the member. refresh() later
    // compares against the same copy.
    _last_snapshot = take_snapshot();
    draw();
}

ActivityPanel::~ActivityPanel() {
    // Closing the tasks comes first, so the refresh loop is not left running on a destroyed panel.
    // The content is deleted only if no parent widget has taken it over.
    if (_tasks) _tasks->close();
    if (_content && !_content->parent()) delete _content.data();
}

QWidget* ActivityPanel::view() { return _content; }

FeedbackSnapshot ActivityPanel::take_snapshot() const {
    // Without a feedback service the snapshot is empty, and the panel shows its two "nothing here"
    // texts.
    if (!_app.feedback) return {};
    return _app.feedback->snapshot(ACTIVITY_LIMIT);
}

void ActivityPanel::after_show() {
    // A repeated call while the loop runs is ignored, so there is one loop at a time.
    if (_is_active || !_tasks) return;
    _is_active = true;
    try {
        auto token = _tasks->begin(REFRESH_TASK);
        // A missing token and a refused start are both turned into an exception, so all failures
        // share the handler below. It lowers the flag again, which lets a later after_show() try
        // once more.
        if (!token || !_tasks->run([this] { return refresh_loop(); }, token)) {
            throw Error("the page's loop is gone");
        }
    } catch (const std::exception&) {
        _is_active = false;
        Logger::debug("Failed to start activity refresh loop: " +
                      exception_text(std::current_exception()));
    }
}

void ActivityPanel::before_hide() {
    _is_active = false;
    // Lowering the flag is not enough by itself. If the panel is hidden and shown again within one
    // interval, the sleeping loop would wake to a raised flag and run beside the new one, so its
    // task token is invalidated too.
    if (_tasks) _tasks->invalidate(REFRESH_TASK);
}

Task<> ActivityPanel::refresh_loop() {
    while (_is_active) {
        // The wait comes first because the constructor has already drawn a snapshot. The flag is
        // tested again after it, as the panel may have been hidden in the meantime.
        co_await sleep_for(POLL_INTERVAL_MS);
        if (!_is_active) co_return;
        refresh();
    }
}

void ActivityPanel::refresh() {
    FeedbackSnapshot snapshot = take_snapshot();
    // An unchanged snapshot ends here, so an idle panel costs one comparison per interval and its
    // widgets stay untouched.
    if (snapshot == _last_snapshot) return;
    _last_snapshot = std::move(snapshot);
    draw();
    _app.schedule_update();
}

void ActivityPanel::draw() {
    ++_redraws;
    FormSection layout;
    if (_operations_row) {
        Controls cells;
        for (const auto& operation : displayed_operations(_last_snapshot.active_operations)) {
            cells.push_back(layout.wrap_control(operation_row(operation)));
        }
        if (cells.empty()) cells.push_back(empty_text("activity_no_active_operations"));
        _operations_row->set_controls(cells);
    }
    if (_events_row) {
        Controls cells;
        std::map<std::string, QPointer<QWidget>> kept;
        const auto& events = _last_snapshot.recent_activity;
        // The events are walked backwards, so the last one in the snapshot is shown at the top.
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            const std::string key = event_key(*it);
            QPointer<QWidget> cell;
            // The stored pointer is a QPointer and turns null when its widget has been destroyed.
            // In that case the row is built again instead of being reused.
            if (auto found = _event_cells.find(key); found != _event_cells.end() && found->second)
                cell = found->second;
            if (!cell) cell = layout.wrap_control(event_row(*it));
            kept[key] = cell;
            cells.push_back(cell);
        }
        // The new map holds only the events just drawn. Events that have dropped out of the
        // snapshot leave it here, which keeps the map from growing over time.
        _event_cells = std::move(kept);
        if (cells.empty()) cells.push_back(empty_text("activity_empty"));
        _events_row->set_controls(cells);
    }
}

// The same key picks the translation and names the widget, so the label can be found whatever the
// language.
QWidget* ActivityPanel::empty_text(const std::string& key) const {
    auto theme = current_theme();
    QLabel* text =
        Text(_app.trans(key), {.size = theme->text_size_sm(), .color = theme->text_secondary()});
    text->setObjectName(QString::fromStdString(key));
    return FormSection().wrap_control(text);
}

QWidget* ActivityPanel::operation_row(const FeedbackOperationInfo& operation) const {
    auto theme = current_theme();
    const std::string kind = operation.kind.empty() ? "operation" : operation.kind;
    // An operation without a title shows its kind, and one without a status shows that title again
    // below. With kind "install" and nothing else set, all three labels read "install".
    const std::string title = !operation.title.empty() ? operation.title : kind;
    QLabel* title_text =
        Text(title, {.color = theme->text_color(), .weight = theme->font_weight_semibold()});
    title_text->setObjectName("activity_operation_title");
    set_expand(title_text, true);
    QLabel* kind_text = Text(
        kind, {.size = theme->text_size_xs(), .color = theme->text_secondary(), .no_wrap = true});
    kind_text->setObjectName("activity_operation_kind");
    // The kind is the service's own word ("install"), shown as it is recorded.
    kind_text->setProperty("data_text", true);
    BoxWidget* first =
        Row({title_text, kind_text}, {.alignment = MainAxisAlignment::space_between});
    const std::string status =
        operation.status && !operation.status->empty() ? *operation.status : title;
    QLabel* status_text =
        Text(status, {.size = theme->text_size_sm(), .color = theme->text_secondary()});
    status_text->setObjectName("activity_operation_status");
    QProgressBar* bar =
        ProgressBar({.value = operation_fraction(operation.progress, operation.total),
                     .key = "activity_operation_progress"});
    ContainerWidget* card =
        Container(Column({first, status_text, bar},
                         {.spacing = 6, .horizontal_alignment = CrossAxisAlignment::stretch}),
                  {.bgcolor = theme->bg_card(),
                   .padding = Insets::all(theme->padding_sm()),
                   .border_radius = theme->radius(),
                   .border_color = theme->border_color(),
                   .border_width = 1,
                   .key = "activity_operation"});
    return card;
}

QWidget* ActivityPanel::event_row(const FeedbackActivityEntry& entry) const {
    auto theme = current_theme();
    // The info look is the starting value, so a level not named in the branches below still gets
    // an icon and a colour.
    std::string_view icon = icons::INFO_OUTLINE;
    Color colour = theme->primary();
    if (entry.level == FeedbackLevel::success) {
        icon = icons::CHECK_CIRCLE_OUTLINE;
        colour = theme->success();
    } else if (entry.level == FeedbackLevel::warning) {
        icon = icons::WARNING_AMBER;
        colour = AMBER_400;
    } else if (entry.level == FeedbackLevel::error) {
        icon = icons::ERROR_OUTLINE;
        colour = theme->error();
    }
    IconWidget* level = Icon(icon, {.color = colour, .size = 16});
    level->setObjectName("activity_event_level");
    QLabel* message =
        Text(entry.message,
             {.size = theme->text_size_sm(), .color = theme->text_secondary(), .ellipsis = true});
    message->setObjectName("activity_event_message");
    // The label cuts a long message short with an ellipsis, so the tooltip carries the full text.
    message->setToolTip(QString::fromStdString(entry.message));
    set_expand(message, true);
    QLabel* meta =
        Text(activity_meta_text(entry.kind, entry.event),
             {.size = theme->text_size_xs(), .color = theme->text_tertiary(), .no_wrap = true});
    meta->setObjectName("activity_event_meta");
    return Container(Row({level, message, meta}, {.spacing = 8}),
                     {.bgcolor = theme->bg_card(),
                      .padding = Insets::symmetric(theme->padding_sm(), theme->padding_xs()),
                      .border_radius = theme->radius(),
                      .border_color = theme->border_color(),
                      .border_width = 1,
                      .key = "activity_event"});
}

}  // namespace zv::ui
