#pragma once

#include "Result.h"

#include <QFile>
#include <QString>
#include <QStringList>

// For the process: a write past the file size limit (ulimit -f) then fails with its reason
// ("File too large") like any failed write, instead of SIGXFSZ ending the process in the
// middle of it. The signal is caught by a handler that does nothing, not ignored, so that
// programs the process starts get the default again.
void failWritesPastSizeLimit();

// Makes what was written to the open `file` durable (fsync); fails with the system's reason,
// or with an empty one when the file is not open.
Result<void> syncToDisk(QFileDevice& file);

// The run's output file: UTF-8 lines ending in CR LF, only ever appended to. The edges file
// of a run is one too, with LF line ends.
//
// Writes are unbuffered: a batch of lines goes to the file in one write, and when that write
// fails (a full disk) the file is cut back to its size before it, so the file never holds
// part of a batch and a line counts as written only once it is on disk.
class OutputFile
{
public:
    enum class LineEnd { CrLf, Lf };

    explicit OutputFile(LineEnd lineEnd = LineEnd::CrLf) : lineEnd(lineEnd) {}
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens `path` for appending, creating it empty when nothing is there. Fails for an empty
    // path or a folder (with an empty reason: nothing was tried), or with the system's reason,
    // as for a path under a missing folder. The handle is not inherited by programs the
    // process starts.
    Result<void> open(const QString& path);
    bool isOpen() const { return file.isOpen(); }
    // True when open() made the file, false when it was there already.
    bool createdByOpen() const { return created; }

    // Appends each text's UTF-8 bytes and a line end; with CR LF line ends every line feed
    // becomes CR LF. All or nothing: on failure no byte of the batch stays in the file. The
    // failure's reason is the system's, also for a write that stopped short.
    Result<void> appendLines(const QStringList& texts);
    Result<void> appendLine(const QString& text) { return appendLines({text}); }
    // The file's size now, and a cut back to an earlier size (taking back a batch that was
    // written, when a write that belongs with it failed); a cut of a closed file fails.
    qint64 size() const { return file.size(); }
    Result<void> truncateTo(qint64 size);
    // Makes what was written durable (fsync), or the system's reason.
    Result<void> sync();

    // Closes the file. Closing a closed file does nothing.
    Result<void> close();

private:
    QFile file;
    LineEnd lineEnd = LineEnd::CrLf;
    bool created = false;
};
