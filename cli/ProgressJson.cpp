/*
 * Builds the JSON that `show` prints: each progress record field goes under its own name, string
 * lists as arrays and the rest as strings or integers, serialised indented.
 */
#include "ProgressJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QByteArray progressJson(const GatherTask& record)
{
    // The lambda only shortens the five list entries; an empty list becomes an empty array.
    const auto list = [](const QStringList& words) { return QJsonArray::fromStringList(words); };
    const QJsonObject object{
        {QStringLiteral("keyword"), list(record.keyword)},
        {QStringLiteral("include"), list(record.include)},
        {QStringLiteral("exclude"), list(record.exclude)},
        {QStringLiteral("relate"), list(record.relate)},
        {QStringLiteral("wholeWords"), list(record.wholeWords)},
        {QStringLiteral("levelWord"), record.levelWord},
        {QStringLiteral("fileLoc"), record.fileLoc},
        {QStringLiteral("keyWordPos"), record.keyWordPos},
        {QStringLiteral("levelDepth"), record.levelDepth},
        {QStringLiteral("levelDepthMax"), record.levelDepthMax},
        {QStringLiteral("wholeIndex"), record.wholeIndex},
        {QStringLiteral("numKeyWord"), record.numKeyWord},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}
