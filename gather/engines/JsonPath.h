#pragma once

#include "Result.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

// A path into a JSON document that picks strings out of it: keys joined with ".", "[N]" one
// element of an array (N from 0), "[*]" every element of an array, e.g. "g[*].q", "[1][*]",
// "AS.Results[*].Suggests[*].Txt", "newList[*][*].word". A key is any text without ".", "["
// and "]". Where the path leads nowhere (a missing key, an index past the end, a step of the
// wrong kind) or to something other than a string, that element gives nothing.
class JsonPath
{
public:
    // The path, or why it does not parse (in Chinese, for the definitions file's message).
    static Result<JsonPath> parse(const QString& text);

    QString text() const { return source; }

    struct Collected
    {
        QStringList strings;    // in document order
        bool truncated = false; // stopped at the cap
        // The leading part of the path after which nothing was found, e.g. "g" when the
        // document has no "g"; empty when some element got to the end of the path.
        QString deadEnd;
    };
    // The strings the path picks from `root`, at most `cap` of them. The work is bounded by
    // the size of the document: every value is visited at most once.
    Collected collect(const QJsonValue& root, qsizetype cap) const;

private:
    struct Step
    {
        enum class Kind { Key, Index, Each };
        Kind kind = Kind::Key;
        QString key;
        qsizetype index = 0;
        qsizetype textEnd = 0; // where this step ends in the path's text
    };

    QString source;
    QList<Step> steps;
};
