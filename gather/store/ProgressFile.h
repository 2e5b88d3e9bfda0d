#pragma once

#include "GatherTask.h"
#include "Result.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The progress file: a GatherTask in protocol 0 of the pickle format, CR LF line ends.
namespace ProgressFile {

// What a resume needs beyond the task's twelve fields, kept in the same dict under keys of
// its own ("lastWriteFile", "outputSize", "edgesSize", "edgesFile"), which a reader that
// knows only the twelve passes over. A record without them resumes as before they existed.
struct RunMarks
{
    // The run's last written word of more than two characters: the word that closes a level
    // that begins in a tick which writes none.
    QString lastWriteFile;
    // The size of the output file that the record accounts for; bytes past it were written
    // by ticks after the record (a run killed between two checkpoints) and a resume cuts them
    // off, so those ticks are asked again and written whole.
    qint64 outputSize = 0;
    // The same for the edges file, when the run wrote one, and that file's path: only that
    // file is cut.
    std::optional<qint64> edgesSize;
    QString edgesFile;

    bool operator==(const RunMarks&) const = default;
};

// A record as a run saves it: the task and, from a run that wrote them, its marks.
struct Progress
{
    GatherTask task;
    std::optional<RunMarks> marks;
};

// The file's bytes for a record; the marks' keys follow the twelve fields.
QByteArray serialize(const GatherTask& record, const std::optional<RunMarks>& marks = {});

// The record in a file's bytes, or nothing when the bytes are rejected. The bytes are
// untrusted: only the opcodes of protocol 0 that a task needs are run, and the work and
// memory are bounded by the input's size.
std::optional<GatherTask> parse(const QByteArray& bytes);
// As parse, with the marks: none when the record holds none, or holds them in a form no run
// writes or with an output size before the walk's position (they are then passed over, as
// an older reader would).
std::optional<Progress> parseProgress(const QByteArray& bytes);

// As parse, and nothing also when the record's walk position cannot belong to a run
// (isPlausibleRun): a record that a run will use.
std::optional<GatherTask> parseRun(const QByteArray& bytes);

// Replaces the file at `path` atomically: a temporary file beside it, "<path>.kwgather-"
// and six letters and digits, made durable, then renamed over it.
Result<void> writeProgressFile(const QString& path, const GatherTask& record,
                               const std::optional<RunMarks>& marks = {});

// Reads the whole file with parseRun. A file that cannot be read (not a regular file, larger
// than Limits::Store::maxProgressFileBytes) or is rejected fails with the one text the front
// ends show: "无法读取进度文件：<path>", the path with the system's separators.
Result<GatherTask> readProgressFile(const QString& path);
// The same with the marks.
Result<Progress> readProgress(const QString& path);

} // namespace ProgressFile
