#pragma once

#include "run/GatherRun.h"

#include <QLabel>

// The run's status line under the log: words gathered, queries, the whole word and the level
// of the depth, words per minute and the time the run has been going; for a run through
// exits, the exits at work and resting and the words in flight; for a run shared through
// Redis, the askers at work. Its text is whole; what does not fit the line is cut with an
// ellipsis when drawn, and the tooltip shows all of it.
class RunStatusLine : public QLabel
{
    Q_OBJECT

public:
    // What the run is and how long it has gone, besides its snapshot.
    struct RunFacts
    {
        qint64 elapsedMs = 0;
        // The words the task counted when the run started: a resume counts from there.
        qint64 wordsAtStart = 0;
        // The run asks through an exits file (not `direct` alone), or shares through Redis.
        bool throughExits = false;
        bool sharedThroughRedis = false;
    };

    explicit RunStatusLine(QWidget* parent = nullptr);

    static QString describe(const GatherRun::Snapshot& snapshot, const RunFacts& facts);
    void showRun(const GatherRun::Snapshot& snapshot, const RunFacts& facts);

protected:
    void paintEvent(QPaintEvent* event) override;
};
