// libFuzzer target for the progress file reader. Built by scripts/fuzz-progressfile, not by
// the main build.
#include "ProgressFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<GatherTask> task = ProgressFile::parse(bytes);
    // Whatever is accepted must survive a round trip through the writer.
    if (task && ProgressFile::parse(ProgressFile::serialize(*task)) != task)
        __builtin_trap();
    return 0;
}
