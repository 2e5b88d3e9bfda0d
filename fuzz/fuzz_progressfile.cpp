// libFuzzer target for the progress file reader: whatever it accepts survives a round trip
// through the writer.
#include "ProgressFile.h"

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
    return 0;
}
