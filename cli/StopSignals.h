#pragma once

#include <QObject>

#include <csignal>

class QSocketNotifier;

// SIGINT and SIGTERM as a Qt signal. While the object lives, both only note their arrival
// (a byte into a socket pair, all a signal handler may safely do); the event loop of the
// object's thread reads the byte and emits received(). The earlier handlers come back when
// the object goes. One object at a time.
//
// SIGPIPE is ignored meanwhile: a write to a pipe whose reader went away (`| head`) then fails
// with EPIPE, which the console reports, instead of ending the process before the run saves.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

signals:
    void received(int signalNumber);

private:
    void readSignals();

    QSocketNotifier* notifier = nullptr;
    // The handlers before this object, for the destructor.
    using SignalAction = struct sigaction;
    SignalAction previousInterrupt{};
    SignalAction previousTerminate{};
    SignalAction previousBrokenPipe{};
};
