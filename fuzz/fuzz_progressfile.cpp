// libFuzzer target for the progress file reader: whatever it accepts, the run's marks
// included, survives a round trip through the writer.
#include "Limits.h"
#include "store/ProgressFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<GatherTask> task = ProgressFile::parseRun(bytes);
    // Only records whose walk position can belong to a run are accepted.
    if (task && !isPlausibleRun(*task))
        __builtin_trap();
    // Whatever is accepted must survive a round trip through the writer.
    if (task && ProgressFile::parse(ProgressFile::serialize(*task)) != task)
        __builtin_trap();
    // The run's marks too: the same task, and marks that are either none or in range and
    // read back the same.
    const std::optional<ProgressFile::Progress> progress = ProgressFile::parseProgress(bytes);
    if (progress.has_value() != ProgressFile::parse(bytes).has_value())
        __builtin_trap();
    if (progress && progress->marks) {
        const ProgressFile::RunMarks& marks = *progress->marks;
        using Limits::Task::maxRunCount;
        if (marks.outputSize < 0 || marks.outputSize > maxRunCount ||
            (marks.edgesSize && (*marks.edgesSize < 0 || *marks.edgesSize > maxRunCount)))
            __builtin_trap();
        const std::optional<ProgressFile::Progress> again =
            ProgressFile::parseProgress(ProgressFile::serialize(progress->task, marks));
        if (!again || again->task != progress->task || again->marks != progress->marks)
            __builtin_trap();
    }
    return 0;
}
