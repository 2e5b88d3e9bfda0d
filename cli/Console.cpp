#include "Console.h"

#include "Trace.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace {

void writeBytes(std::FILE* stream, const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// Columns of the terminal on standard error; a line longer than that would wrap, and the
// carriage return of the next redraw would then clear only its last row.
int terminalColumns()
{
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

} // namespace

Console::Console(bool verbose, bool quiet)
    : quiet(quiet), outputOnTerminal(::isatty(STDOUT_FILENO) == 1),
      progress(::isatty(STDERR_FILENO) == 1)
{
    if (verbose)
        setTraceSink([this](const QString& line) { trace(line); });
    else
        setTraceSink([](const QString&) {});
}

Console::~Console()
{
    setTraceSink({});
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
    if (stream == stderr || outputOnTerminal)
        clearProgress();
    writeBytes(stream, line.toUtf8() + '\n');
}

void Console::setProgress(const QString& text)
{
    const std::lock_guard lock(mutex);
    if (!progress || (progressShown && text == shownText))
        return;
    const QString shown = text.left(std::max(terminalColumns() - 1, 1));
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
        progress = false;
        last = lastLogLine;
    }
    if (quiet && !last.isEmpty())
        writeLine(stdout, last);
}
