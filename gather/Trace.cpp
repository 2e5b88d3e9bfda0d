/*
 * Sends trace lines to a replaceable sink, or to standard output when none is set, with every call
 * serialised under one mutex.
 */
#include "Trace.h"

#include <cstdio>
#include <mutex>

namespace {

// Function-local, so that a trace from a static initialiser finds them made.
std::mutex& sinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

TraceSink& currentSink()
{
    static TraceSink sink;
    return sink;
}

} // namespace

void trace(const QString& line)
{
    // The lock is held while the sink runs, so a sink that called trace() would deadlock here.
    const std::lock_guard lock(sinkMutex());
    if (const TraceSink& sink = currentSink()) {
        sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void setTraceSink(TraceSink sink)
{
    const std::lock_guard lock(sinkMutex());
    currentSink() = std::move(sink);
}
