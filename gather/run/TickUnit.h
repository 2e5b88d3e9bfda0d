#pragma once

#include "Result.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class OutputFile;
class SeenWordStore;

// The commit of one tick: the phrases every engine of the tick gave, taken in the engines'
// fixed order, filtered, de-duplicated against the store and against each other, and written
// in one step (output file, edges file, store), with the log lines of what was written. A
// commit that fails leaves the files and the store as they were.
namespace TickUnit {

// Whether a phrase may be written.
using Filter = std::function<bool(const QString&)>;

// Where a tick's phrases go; owned by the run. `edges` may be null.
struct Files
{
    OutputFile* output = nullptr;
    OutputFile* edges = nullptr;
    SeenWordStore* store = nullptr;
};

// One engine's phrases of a tick, unfiltered, in page order.
struct Yield
{
    QString engineName; // the name the edges file gives ("baidu")
    QStringList phrases;
};

// What one engine's phrases added.
struct Written
{
    qint64 count = 0;
    QString last; // the last phrase written; empty when none
};

struct Commit
{
    QList<Written> engines; // one per yield, in the same order
    QStringList logLines;   // "<running number> <phrase>", one per phrase written
    qint64 numKeyWord = 0;  // the running total after the tick
    QString lastWord;       // the tick's last phrase of at least two characters, or empty
};

// The query whose phrases are committed: the word asked and its level (0 for a whole word).
struct Asked
{
    QString word;
    qint64 level = 0;
};

// Commits `yields` onto the running total `numKeyWord`. Each engine's phrases count and are
// numbered after the engines before it; an engine's count joins the total only when its
// last phrase has at least two characters. A phrase with CR or LF is not written (it could
// not be read back as one line). Fails with the system's reason when a write fails.
Result<Commit> commit(const QList<Yield>& yields, qint64 numKeyWord, const Filter& filter,
                      const Files& files, const Asked& asked);

// The first line of an edges file.
QString edgesHeader();
// One line of an edges file: tab-separated, with a tab or a backslash inside a field
// written as "\t" or "\\".
QString edgesLine(const QString& phrase, const QString& asked, const QString& engineName,
                  qint64 level);

} // namespace TickUnit
