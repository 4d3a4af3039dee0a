#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>

#include "launcher/app.h"
#include "launcher/application/foundation/feedback_service.h"

class QWidget;

namespace zv::ui {

class ContainerWidget;
class PageSessionTasks;
class ResponsiveRowWidget;

// The operations the centre lists: leaves only (unless that leaves none), then one per
// (kind, title) key holding its last operation, keys ordered by their last operation.
std::vector<FeedbackOperationInfo> displayed_operations(
    const std::vector<FeedbackOperationInfo>& operations);
// How full an operation's bar is: progress over total (0 counts as 100, at least 1), 0 to 1.
double operation_fraction(double progress, double total);
// "backup / finish", or the event alone without a kind ("event" when empty).
std::string activity_meta_text(const std::optional<std::string>& kind, const std::string& event);

// The activity centre: the open operations and the newest events of the feedback service. It
// only reads: while shown it polls the service's snapshot twice a second and redraws only
// what changed; an unchanged snapshot draws nothing. GUI thread only.
class ActivityPanel {
public:
    static constexpr int POLL_INTERVAL_MS = 500;
    static constexpr int ACTIVITY_LIMIT = 80;

    explicit ActivityPanel(App& app, bool scroll = false);
    ~ActivityPanel();
    ActivityPanel(const ActivityPanel&) = delete;
    ActivityPanel& operator=(const ActivityPanel&) = delete;

    QWidget* view();
    // Starts polling unless it runs already.
    void after_show();
    // Stops polling; the waiting turn ends without drawing.
    void before_hide();

    bool is_active() const { return _is_active; }
    const FeedbackSnapshot& last_snapshot() const { return _last_snapshot; }
    // How many snapshots were drawn (the first included), for tests and benchmarks.
    int redraws() const { return _redraws; }

private:
    FeedbackSnapshot take_snapshot() const;
    Task<> refresh_loop();
    void refresh();
    void draw();
    QWidget* operation_row(const FeedbackOperationInfo& operation) const;
    QWidget* event_row(const FeedbackActivityEntry& entry) const;
    QWidget* empty_text(const std::string& key) const;

    App& _app;
    bool _scroll;
    bool _is_active = false;
    int _redraws = 0;
    FeedbackSnapshot _last_snapshot;
    std::shared_ptr<PageSessionTasks> _tasks;
    QPointer<ContainerWidget> _content;
    QPointer<ResponsiveRowWidget> _operations_row;
    QPointer<ResponsiveRowWidget> _events_row;
    // The cells of the events drawn last, by event: an event that stays keeps its cell, so a
    // new event costs one row, not eighty.
    std::map<std::string, QPointer<QWidget>> _event_cells;
};

}  // namespace zv::ui
