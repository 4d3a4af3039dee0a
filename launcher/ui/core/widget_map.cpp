#include "launcher/ui/core/widget_map.h"

#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

#include "base/atomic_write.h"
#include "base/exception_text.h"
#include "base/platform.h"
#include "launcher/platform/logger.h"

namespace zv::ui {

namespace {

constexpr int WRITE_INTERVAL_MS = 150;

// Tabs and line breaks would split a line of the map.
std::string one_line(const QString& text) {
    QString flat = text;
    flat.replace('\t', ' ').replace('\n', ' ').replace('\r', ' ');
    return flat.toStdString();
}

// What a user reads on the control; never the text of a hidden-entry field.
QString shown_text(const QWidget* widget) {
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (auto* field = qobject_cast<const QLineEdit*>(widget)) {
        return field->echoMode() == QLineEdit::Normal ? field->text() : QString();
    }
    if (auto* bar = qobject_cast<const QProgressBar*>(widget)) return QString::number(bar->value());
    return {};
}

void add_widget(const QWidget* widget, const std::string& parent_path, std::string& out) {
    if (!widget->isVisible()) return;
    std::string path = parent_path;
    const QString name = widget->objectName();
    if (!name.isEmpty()) {
        path += (path.empty() ? "" : "/") + one_line(name);
        const QRect visible = widget->visibleRegion().boundingRect();
        if (!visible.isEmpty()) {
            const qreal scale = widget->devicePixelRatioF();
            const QPoint at = widget->mapToGlobal(visible.topLeft());
            out += path + '\t' + std::to_string(qRound(at.x() * scale)) + '\t' +
                   std::to_string(qRound(at.y() * scale)) + '\t' +
                   std::to_string(qRound(visible.width() * scale)) + '\t' +
                   std::to_string(qRound(visible.height() * scale)) + '\t' +
                   (widget->isEnabled() ? "1" : "0") + '\t' +
                   one_line(widget->property("action").toString()) + '\t' +
                   one_line(shown_text(widget)) + '\n';
        }
    }
    for (const QObject* child : widget->children()) {
        if (auto* child_widget = qobject_cast<const QWidget*>(child)) {
            if (!child_widget->isWindow()) add_widget(child_widget, path, out);
        }
    }
}

}  // namespace

void write_widget_map(const std::filesystem::path& path) {
    std::string out;
    for (const QWidget* window : QApplication::topLevelWidgets()) add_widget(window, {}, out);
    atomic_write_text(path, out);
}

void start_widget_map_if_asked(QObject* owner) {
    const auto file = current_platform()->env_nonempty(WIDGET_MAP_ENV);
    if (!file) return;
    Logger::info("Writing the widget map to " + *file);
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, owner, [path = std::filesystem::path(*file)] {
        try {
            write_widget_map(path);
        } catch (...) {
            Logger::debug("Widget map not written: " + exception_text(std::current_exception()));
        }
    });
    timer->start(WRITE_INTERVAL_MS);
}

}  // namespace zv::ui
