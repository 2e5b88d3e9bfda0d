/*
 * Routes kwgather-cli's terminal writes through one mutex: log lines to standard output (with
 * quiet, only the latest is kept until finish), errors and traces to standard error, and one
 * progress line on standard error redrawn with a carriage return and an erase to the end of the
 * row. Each line written on the progress line's terminal first erases that line, so the next
 * setProgress draws it again below. A failed write to standard output sets outputLost and calls
 * the handler once, and later standard output lines are dropped. The constructor installs the
 * trace sink and the destructor resets it.
 */
#include "Console.h"

#include "Trace.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Columns of the terminal on standard error; a line longer than that would wrap, and the
// carriage return of the next redraw would then clear only its last row.
int terminalColumns()
{
    winsize size{};
    // The ioctl fails when standard error is not a terminal, and a terminal may report zero
    // columns; both fall back to 80.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

} // namespace

bool writeBytes(std::FILE* stream, const QByteArray& bytes)
{
    const auto size = static_cast<size_t>(bytes.size());
    const bool written = std::fwrite(bytes.constData(), 1, size, stream) == size;
    // The flush runs even after a short fwrite, and the result is false if either part fails.
    return std::fflush(stream) == 0 && written;
}

QString lostOutputMessage(const QString& reason)
{
    return QStringLiteral("标准输出无法写入（%1）").arg(reason);
}

Console::Console(bool verbose, bool quiet)
    : quiet(quiet), outputOnTerminal(::isatty(STDOUT_FILENO) == 1),
      progress(::isatty(STDERR_FILENO) == 1)
{
    // Without verbose, a sink that discards is installed rather than none, so traces stay off
    // standard output.
    if (verbose)
        setTraceSink([this](const QString& line) { trace(line); });
    else
        setTraceSink([](const QString&) {});
}

Console::~Console()
{
    setTraceSink({});
}

void Console::setOnOutputLost(std::function<void(const QString& reason)> handler)
{
    const std::lock_guard lock(mutex);
    onOutputLost = std::move(handler);
}

void Console::log(const QString& line)
{
    if (quiet) {
        const std::lock_guard lock(mutex);
        lastLogLine = line;
        return;
    }
    writeLine(stdout, line);
}

void Console::error(const QString& text)
{
    writeLine(stderr, QStringLiteral("kwgather-cli: ") + text);
}

void Console::trace(const QString& line)
{
    writeLine(stderr, line);
}

void Console::writeLine(std::FILE* stream, const QString& line)
{
    const std::lock_guard lock(mutex);
    if (stream == stdout && outputLost)
        return;
    if (stream == stderr || outputOnTerminal)
        clearProgress();
    // A failed write to standard error is ignored; only standard output is marked lost.
    if (writeBytes(stream, line.toUtf8() + '\n') || stream != stdout)
        return;
    const QString reason = qt_error_string(errno);
    std::clearerr(stdout);
    outputLost = true;
    // The handler runs while the mutex is held, so it must not call back into this Console.
    if (onOutputLost)
        onOutputLost(reason);
}

void Console::setProgress(const QString& text)
{
    const std::lock_guard lock(mutex);
    if (!progress || (progressShown && text == shownText))
        return;
    // With 80 columns at most 79 characters are drawn, keeping the cursor off the last column; the
    // max keeps one character on a terminal reporting a single column.
    const QString shown = text.left(std::max(terminalColumns() - 1, 1));
    // The erase removes what a longer earlier text left beyond the new one.
    writeBytes(stderr, '\r' + shown.toUtf8() + "\033[K");
    progressShown = true;
    shownText = text;
}

void Console::clearProgress()
{
    if (!progressShown)
        return;
    writeBytes(stderr, "\r\033[K");
    progressShown = false;
}

void Console::finish()
{
    QString last;
    {
        const std::lock_guard lock(mutex);
        clearProgress();
        // Later setProgress calls then draw nothing.
        progress = false;
        last = lastLogLine;
    }
    // Called after the lock is released because writeLine takes the mutex itself.
    if (quiet && !last.isEmpty())
        writeLine(stdout, last);
}

bool Console::outputWasLost()
{
    const std::lock_guard lock(mutex);
    return outputLost;
}
