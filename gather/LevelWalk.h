#pragma once

#include "GatherTask.h"
#include "Trace.h"

#include <QByteArrayView>
#include <QString>

#include <functional>

class MySele;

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
        Continue,      // restart the timer
        Completed,     // every whole word is done
        RequestFailed, // a scraper's request failed; it logged the reason
        Blocked,       // an engine answered with a verification page; the scraper logged it
        Failed,        // a local failure; `message` says what happened
        Aborted,       // a stop was requested while the tick was under way
    };
    Outcome outcome = Outcome::Continue;
    QString message;
    // For a tick that did not end in Continue or Completed: true when an engine had already
    // written phrases, so the tick was finished with what was written and the task holds the
    // position after it; false when nothing was written and the caller goes back to the
    // position before the tick, so that its word is asked again.
    bool advanced = false;

    bool endsRun() const { return outcome != Outcome::Continue; }
};

// One gather tick: the next word goes to Baidu, then Soso (each only when given), their
// counts are added up and the level bookkeeping is updated. `lastWriteFile` is the run's
// last written word of more than two characters. With `stopRequested`, a tick that has not
// asked its second engine yet asks no further engine.
Tick runTick(GatherTask& task, QString& webKeyword, QString& lastWriteFile,
             const QString& outputPath, MySele* baidu, MySele* soso, const LogFunction& log,
             const std::function<bool()>& stopRequested = {});

} // namespace LevelWalk
