/*
 * Sorts input events into a new action, a later part of one, or nothing. The application-wide
 * filter, installed by the constructor, clears `used` on a new action inside the area and moves
 * the deadline on for either kind. pass() then lets one request through until the deadline passes
 * or the action is used.
 */
#include "UserActionGate.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

namespace {

// What an input event means for the gate.
enum class Step { None, NewAction, LaterPartOfAction };

Step stepOf(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
        return Step::NewAction;
    case QEvent::MouseButtonRelease:
    case QEvent::TouchEnd:
        // A link follows on the release, which may come long after the press.
        return Step::LaterPartOfAction;
    case QEvent::KeyPress: {
        const auto* key = static_cast<const QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // A held key repeats; it stays one action.
        return enter && !key->isAutoRepeat() ? Step::NewAction : Step::None;
    }
    default:
        return Step::None;
    }
}

} // namespace

UserActionGate::UserActionGate(std::function<const QWidget*()> area, QObject* parent)
    : QObject(parent), area(std::move(area))
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool UserActionGate::isOpen() const
{
    return !used && !closesAt.hasExpired();
}

bool UserActionGate::pass()
{
    if (!isOpen())
        return false;
    used = true;
    return true;
}

bool UserActionGate::isInArea(const QObject* watched) const
{
    const QWidget* root = area();
    return root && watched->isWidgetType() &&
           root->isAncestorOf(static_cast<const QWidget*>(watched));
}

bool UserActionGate::eventFilter(QObject* watched, QEvent* event)
{
    const Step step = stepOf(event);
    if (step == Step::None || !isInArea(watched))
        return false;
    // A release moves the deadline on but leaves a used gate shut. Press at 0 ms, pass at 100 ms,
    // release at 800 ms: the deadline is now 1800 ms, yet pass() still refuses.
    if (step == Step::NewAction)
        used = false;
    closesAt.setRemainingTime(openFor);
    // The gate only watches; every event goes on to its widget.
    return false;
}
