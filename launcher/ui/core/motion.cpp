/*
 * Runs named animations of one number as QVariantAnimation children of an owner object. The
 * child's object name is what identifies a running tween: tween uses it to find and replace an
 * earlier one, tween_value to read where it stands. To turn a motion back smoothly, read
 * tween_value first and pass the result as the new start.
 */
#include "launcher/ui/core/motion.h"

#include <QEasingCurve>
#include <QVariantAnimation>

#include "launcher/platform/logger.h"

namespace zv::ui {

namespace {

QEasingCurve ease_out() {
    // The cubic Bézier (0, 0, 0.58, 1) that "ease-out" names.
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

QVariantAnimation* running(const QObject* owner, const char* name) {
    return owner ? owner->findChild<QVariantAnimation*>(QString::fromLatin1(name),
                                                        Qt::FindDirectChildrenOnly)
                 : nullptr;
}

}  // namespace

void tween(QObject* owner, const char* name, double from, double to,
           std::chrono::milliseconds duration, std::function<void(double)> step) {
    if (!owner || !step) return;
    if (QVariantAnimation* old = running(owner, name)) {
        // Qt deletes the stopped animation later, from the event loop, so it loses its name first;
        // otherwise a lookup could still find it beside its replacement.
        old->setObjectName(QString());
        old->stop();  // deletes itself when stopped
    }
    auto* animation = new QVariantAnimation(owner);
    animation->setObjectName(QString::fromLatin1(name));
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(static_cast<int>(duration.count()));
    animation->setEasingCurve(ease_out());
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner,
                     [step = std::move(step)](const QVariant& value) {
                         // An exception must not pass from a slot into Qt's event loop.
                         try {
                             step(value.toDouble());
                         } catch (...) {
                             Logger::debug("Animation step skipped");
                         }
                     });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

double tween_value(const QObject* owner, const char* name, double fallback) {
    QVariantAnimation* animation = running(owner, name);
    return animation ? animation->currentValue().toDouble() : fallback;
}

}  // namespace zv::ui
