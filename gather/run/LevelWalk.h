#pragma once

#include "GatherTask.h"
#include "Result.h"
#include "TickUnit.h"
#include "Trace.h"
#include "engines/Engine.h"
#include "net/HttpClient.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The level walk: whole words one after another, each expanded breadth-first by reading the
// words it produced back from the output file, one line per tick. The output file is the
// queue; the task's fields alone say where the walk stands.
namespace LevelWalk {

enum class NextWord {
    Ready,       // webKeyword holds the next query word
    Undecodable, // the line read back is not UTF-8; webKeyword holds a lossy form for the log
    Exhausted,   // every whole word is done
    ReadFailed,  // the output file could not be opened for reading
};

// A line of the output file as the walk reads it: trailing ASCII white space (blank, tab,
// CR, LF, VT, FF) removed.
QByteArrayView withoutTrailingAsciiSpace(QByteArrayView line);

// Puts the next query word into `webKeyword`, advancing the task's walk position.
NextWord nextWord(GatherTask& task, const QString& outputPath, QString& webKeyword);

struct Tick
{
    enum class Outcome {
        Continue,  // restart the timer
        Completed, // every whole word is done
        Failed,    // an engine's request or reply failed, or a file of the run did
        Aborted,   // a stop was requested while the tick was under way
    };
    Outcome outcome = Outcome::Continue;
    // For a tick that failed: what failed (the first engine's failure, in the engines' order,
    // with its label as the source; or the run's own file), and the line that says the run
    // ends (none when the engine's own line says it: a verification page).
    std::optional<Failure> failure;
    QString message;
    // For a tick that committed: each engine that answered, with the number of phrases its
    // page gave before any filter.
    QList<std::pair<QString, qsizetype>> found;
};

// What a tick works with; the run's worker owns all of it.
struct TickContext
{
    QString outputPath;
    QList<Engine> engines; // in the order they are asked and committed
    TickUnit::Files files;
    TickUnit::Filter filter;
    LogFunction log;
    const HttpClient::Cancel* cancel = nullptr;
    long timeoutSeconds = 30;
};

// What each engine of a tick gave, in the engines' order: its phrases or its failure, or
// nothing for an engine that was not asked.
using Answers = QList<std::optional<Result<QStringList>>>;

// Whether the line at the task's walk position is in the output file whole and holds a word:
// then the next word can be read without any commit before it changing what is read.
bool lineReadyAt(const GatherTask& task, const QString& outputPath);

// The second half of a tick: the engines' answers to `word` (read by nextWord as `next`,
// `task` as after that read) committed, the counts added up and the level bookkeeping
// updated, as runTick describes.
Tick commitTick(GatherTask& task, const QString& word, NextWord next, const Answers& answers,
                QString& lastWriteFile, const TickContext& context);

// One gather tick as one unit: the next word goes to every engine at once; once all have
// answered, their phrases are committed in the engines' order (TickUnit), the counts added
// up and the level bookkeeping updated. If any engine fails, or a stop comes before the
// commit, nothing of the tick is written or logged but the failure's lines, and `task` and
// `lastWriteFile` must be taken back by the caller. `lastWriteFile` is the run's last
// written word of more than two characters.
Tick runTick(GatherTask& task, QString& webKeyword, QString& lastWriteFile,
             const TickContext& context);

} // namespace LevelWalk
