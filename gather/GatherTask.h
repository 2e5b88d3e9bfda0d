#pragma once

#include "Limits.h"
#include "Trace.h"

#include <QStringList>

// Everything a run needs to know: the word lists of the form, the whole words derived from
// them and the position of the level walk. The field names are also the keys of the
// progress file.
struct GatherTask
{
    QStringList keyword;
    QStringList include;
    QStringList exclude;
    QStringList relate;
    QStringList wholeWords;
    QString levelWord;
    QString fileLoc;
    qint64 keyWordPos = 0;
    qint64 levelDepth = 0;
    qint64 levelDepthMax = 2;
    qint64 wholeIndex = -1;
    qint64 numKeyWord = 0;

    bool operator==(const GatherTask&) const = default;
};

// The texts of the form's four word fields and the depth spin box.
struct TaskForm
{
    QString keywordText;
    QString includeText;
    QString excludeText;
    QString relateText;
    qint64 depth = 0;
};

// The form as a loaded record fills it: one entry per line, the record's depth.
TaskForm formOf(const GatherTask& record);

// The text without the white space at its end (Unicode spaces included): how a path or a
// word read from a record or a form field is compared.
QString withoutTrailingSpace(QString text);

// Splits at runs of any white space, Unicode spaces included; empty pieces are dropped.
QStringList splitWords(const QString& text);

// Characters, not UTF-16 units or bytes: the length rules of queries and counts use these.
qsizetype characterCount(const QString& text);

// Rebuilds `task` from the form. With `resumeFrom` the walk position is taken from that
// loaded task; without it the walk starts afresh. `fileLoc` is left as it is.
void establishTask(GatherTask& task, const TaskForm& form, const GatherTask* resumeFrom,
                   const LogFunction& log);

// Whether the phrase holds every include word and no exclude word.
bool passesIncludeAndExclude(const GatherTask& task, const QString& phrase);
// The same as 1 or 0, as the window's predicate gives it to a scraper.
int TellIfIncludeAndExclude(const GatherTask& task, const QString& phrase);

// `total` + `added`, held at Limits::Task::maxRunCount.
qint64 addCount(qint64 total, qint64 added);

// Whether a record's walk position can belong to a run: -1 <= wholeIndex < the number of
// whole words, 1 <= levelDepthMax, 0 <= levelDepth < levelDepthMax, and keyWordPos and
// numKeyWord from 0 to Limits::Task::maxRunCount. A keyWordPos past the end of the output file is
// valid: the walk reads it as an empty level.
bool isPlausibleRun(const GatherTask& task);
