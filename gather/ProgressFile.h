#pragma once

#include "GatherTask.h"
#include "Result.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The progress file: a GatherTask in protocol 0 of the pickle format, CR LF line ends.
namespace ProgressFile {

// The file's bytes for a record.
QByteArray serialize(const GatherTask& record);

// The record in a file's bytes, or nothing when the bytes are rejected. The bytes are
// untrusted: only the opcodes of protocol 0 that a task needs are run, and the work and
// memory are bounded by the input's size.
std::optional<GatherTask> parse(const QByteArray& bytes);

// As parse, and nothing also when the record's walk position cannot belong to a run
// (isPlausibleRun): a record that a run will use.
std::optional<GatherTask> parseRun(const QByteArray& bytes);

// Replaces the file at `path` atomically (a temporary file beside it, then a rename).
Result<void> writeProgressFile(const QString& path, const GatherTask& record);

// Reads the whole file with parseRun; nothing when it cannot be read or is rejected.
std::optional<GatherTask> readProgressFile(const QString& path);

} // namespace ProgressFile
