#pragma once

#include <QDeadlineTimer>
#include <QObject>

#include <chrono>
#include <functional>

class QWidget;

// Tells a user's own action on an area of the window from what a program does by itself.
// A mouse press (or double click), a touch or an Enter key on a widget inside the area opens
// the gate; it stays open for `openFor` after the action, counted again from the release, and
// lets one request through per action. Events reach the gate through an application event
// filter, so it also sees the widgets that the area creates or replaces later.
class UserActionGate : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds openFor{1000};

    // `area` names the widget whose descendants take the user's input; it may change or be
    // null over time (no area: the gate stays shut).
    UserActionGate(std::function<const QWidget*()> area, QObject* parent = nullptr);

    // Whether a request now would be let through; does not use the action up.
    bool isOpen() const;
    // True at most once per user action, while the gate is open.
    bool pass();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isInArea(const QObject* watched) const;

    std::function<const QWidget*()> area;
    QDeadlineTimer closesAt; // default: already expired
    bool used = true;
};
