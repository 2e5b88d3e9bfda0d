#pragma once

#include "EngineDefinition.h"
#include "Limits.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// What one reply gave, and what a person needs to repair a definition that gives nothing.
struct Extraction
{
    // In page order, before any filter or de-duplication (duplicates kept); without
    // phrases that hold U+FFFD (bytes that did not decode), broken UTF-16 or a NUL.
    QStringList phrases;
    bool blockFound = false; // true as well for a definition without a block
    // Stopped at Limits::Engines::maxPhrases phrases, or at twice as many item matches.
    bool truncated = false;
    qsizetype leftOut = 0;     // phrases dropped, for either reason below
    qsizetype undecodable = 0; // of them, for holding bytes that did not decode
    qsizetype withNul = 0;     // of them, for holding a NUL (no line of a file may hold one)
    // The searches took longer than Limits::Engines::extractionMilliseconds, or `stopped` said
    // so: the extraction ended there and what it found is incomplete.
    bool outOfTime = false;
    bool stopped = false;
    QString charset; // the charset the reply was read in, e.g. "gbk"
    QString title;   // the page's <title> text, blanks simplified, at most 200
    // The start of the block, else of the page: lines trimmed, blank ones left out, at most
    // 200 characters.
    QString excerpt;
    QString jsonError;   // why the JSON did not parse, with the offset
    QString jsonDeadEnd; // the leading part of the path after which nothing was found
};

// The phrases of one reply. `stopped`, when given, is asked between searches: when it says
// yes the extraction ends at once (a run's stop must not wait for a slow pattern).
Extraction extract(const EngineDefinition& engine, const QByteArray& body,
                   const QByteArray& contentType = QByteArray(),
                   const std::function<bool()>& stopped = {});
