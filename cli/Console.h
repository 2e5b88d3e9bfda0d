#pragma once

#include <QString>

#include <cstdio>
#include <functional>
#include <mutex>

// Writes and flushes `bytes`; false when they did not all reach the stream's file (errno
// tells why).
bool writeBytes(std::FILE* stream, const QByteArray& bytes);

// The error line for standard output that can no longer be written, for the given reason.
QString lostOutputMessage(const QString& reason);

// The terminal side of kwgather-cli: log lines on standard output, error lines and (with
// --verbose) the engine's traces on standard error, and, when standard error is a terminal,
// one progress line redrawn in place beneath them. Traces arrive from the run's worker
// thread, so every write goes through one lock. Standard output that can no longer be written
// (a reader that went away, as `| head` does, or a full disk) is reported once and then left
// alone.
class Console
{
public:
    // Takes over the engine's traces: to standard error with `verbose`, else nowhere.
    Console(bool verbose, bool quiet);
    // Gives the traces back to standard output.
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Called once, on the thread of the failed write and under the console's lock, when a
    // write to standard output fails; the reason is the system's text for the error.
    void setOnOutputLost(std::function<void(const QString& reason)> handler);

    // Whether the progress line is drawn: standard error is a terminal.
    bool showsProgress() const { return progress; }

    // One log line; with --quiet only the last one is kept, for finish().
    void log(const QString& line);
    // One line on standard error, after the program's name.
    void error(const QString& text);
    // Redraws the progress line when `text` differs from the one shown.
    void setProgress(const QString& text);
    // Removes the progress line for good; with --quiet prints the last log line.
    void finish();
    // Whether a write to standard output has failed.
    bool outputWasLost();

private:
    void trace(const QString& line);
    // Writes one line to `stream`. When that shows on the terminal of the progress line,
    // the progress line is taken away first and drawn again by the next setProgress().
    void writeLine(std::FILE* stream, const QString& line);
    void clearProgress();

    std::mutex mutex;
    std::function<void(const QString&)> onOutputLost;
    bool outputLost = false;
    const bool quiet;
    const bool outputOnTerminal;
    bool progress;
    bool progressShown = false;
    QString shownText;
    QString lastLogLine;
};
