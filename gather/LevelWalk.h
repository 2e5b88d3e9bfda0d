#pragma once

#include "GatherTask.h"
#include "Trace.h"

#include <QString>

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

// Puts the next query word into `webKeyword`, advancing the task's walk position.
NextWord nextWord(GatherTask& task, const QString& outputPath, QString& webKeyword);

struct Tick
{
    enum class Outcome {
        Continue,      // restart the timer
        Completed,     // every whole word is done
        RequestFailed, // a scraper's request failed; it logged the reason
        Failed,        // a local failure; `message` says what happened
    };
    Outcome outcome = Outcome::Continue;
    QString message;
};

// One gather tick: the next word goes to Baidu, then Soso (each only when given), their
// counts are added up and the level bookkeeping is updated. `lastWriteFile` is the window's
// last written word of more than two characters.
Tick runTick(GatherTask& task, QString& webKeyword, QString& lastWriteFile,
             const QString& outputPath, MySele* baidu, MySele* soso, const LogFunction& log);

} // namespace LevelWalk
