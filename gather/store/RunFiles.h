#pragma once

#include "Limits.h"
#include "ProgressFile.h"
#include "Result.h"

#include <QString>

#include <functional>
#include <optional>

class OutputFile;
class SeenWordStore;

namespace RunFiles {

// The progress file of an output path: the path up to the last "." of its file name, then
// ".todo". A file name without "." (or with a leading one only) gets ".todo" appended, so a
// "." in a folder name never counts. Writing and deleting both use this.
QString progressFilePath(const QString& outputPath);

// The edges file of an output path, where a run writes the word each phrase was asked from
// unless told otherwise: the path up to the last "." of its file name, then ".edges.tsv", by
// the rule of progressFilePath ("words.txt" gives "words.edges.tsv", "words" gives
// "words.edges.tsv"). Both front ends use this.
QString edgesFilePath(const QString& outputPath);

// The edges file that a resume writes into when none is chosen: the one the record's run
// wrote, as its marks name it, else the default one of `outputPath`, which the resume then
// starts.
QString resumeEdgesFilePath(const std::optional<ProgressFile::RunMarks>& marks,
                            const QString& outputPath);

// An output path that is its own progress file: a save would overwrite the gathered words.
bool isOwnProgressFile(const QString& outputPath);

// Refuses an output path (Failure::refused, with the text shown): a path that is its own
// progress file, or something that exists there and is not a regular file (a folder, a
// device, a FIFO, a socket), which would block the run or swallow it.
Result<void> outputPathRefusal(const QString& outputPath);

// Moves the output file of a fresh start to "<output>.bak", replacing an older backup. An
// empty output file is removed instead, so it never replaces a backup. Nothing there, or
// something that is not a regular file: nothing is touched. When the backup cannot be made,
// the start is refused with the text shown.
Result<void> rotateBackup(const QString& outputPath);

// Whether two paths name one file: the same text, or the same canonical path.
bool isSameFile(const QString& a, const QString& b);

// Refuses the files of a start (Failure::refused, with the text shown). Checked before anything is
// moved, made or deleted: the edges file (none when `edgesPath` is empty) must not be the
// output file or its progress file, and must be a regular file or nothing, in a folder that
// exists and can be written (checked when the output file can be written: else its open
// fails first, with its own reason); and the progress file of the output path must not hold the
// record of another output file (two outputs whose names differ only after the last "."
// share one), which the run would overwrite or delete. A `fresh` start also needs room for
// the backups: "<output>.bak" and "<edges>.bak" must be regular files or nothing.
Result<void> startFilesRefusal(const QString& outputPath, const QString& edgesPath, bool fresh);

// The files of a fresh start, once its checks passed: the output's progress file goes first
// (its record is of the run whose output now goes to the backup, so no kill can leave it
// beside the new output), then the output file and the edges file go to their backups. A
// progress file that cannot be deleted or a backup that cannot be made refuses the start
// (Failure::refused, with the text shown).
Result<void> clearForFreshStart(const QString& outputPath, const QString& edgesPath);

// Removes what an atomic replace of the progress file leaves behind when the process is
// killed during it: "<progress file>.kwgather-" followed by six letters and digits.
void removeStaleProgressTemps(const QString& progressPath);

// A signed 64-bit FNV-1a hash of the text's UTF-8 bytes: the same on every start, so a start
// replaces the store of an earlier start with the same first seed keyword.
qint64 storeNameHash(const QString& text);

// <working directory>/tmp/<hash>.db
QString seenWordStorePath(const QString& workingDirectory, const QString& firstSeed);

// Opens the output file for appending (creating it when missing), then creates the store
// folder if needed and a fresh, empty store. Traces the store path as a start does. On
// failure both are left closed, an output file that this call created is removed, and the
// reason names what could not be opened or made.
Result<void> open(const QString& outputPath, const QString& firstSeed, OutputFile& output,
                  SeenWordStore& store);

// What cutting a file back to a record's size did: the bytes moved out of it and the file
// that keeps them, or that the size was no line's end (nothing was cut).
struct Cut
{
    qint64 bytes = 0;
    QString keptIn;
    bool notAtLineEnd = false;
};

// Cuts `file` (open at `path`) back to `size` when it is longer: the bytes past it go first
// to "<path>.cut" (replacing an older one), so that nothing is lost should the record be
// older than the file, then the file is cut. A size that is not just past a line feed cuts
// nothing: a record of this file never accounts for part of a line. Fails with the system's
// reason when the copy or the cut fails.
Result<Cut> cutBack(OutputFile& file, const QString& path, qint64 size);

// Makes every line of the output file count as seen in the store, keyed exactly as the tick
// put it (the line's bytes without its CR LF), so that a resumed run writes no phrase the
// file already holds. Reads in large blocks; `stop` is asked between blocks. The number of
// lines taken; a failure when the file cannot be read (the system's reason), when a line is
// longer than Limits::Store::maxRefillLineBytes, or Aborted when `stop` said so.
Result<qint64> refillStore(const QString& outputPath, SeenWordStore& store,
                           const std::function<bool()>& stop = {});

} // namespace RunFiles
