/*
 * Assembles the engine definitions a run uses. The built-in file is always parsed first. The
 * user's file, when present or required, is parsed with the same rules and merged over it by name.
 * Every resulting engine's origin is then checked against its host setting before the list is
 * returned. engineDefinitionsJson writes definitions back in the record format
 * parseEngineDefinitions reads, and findEngine looks one up by name.
 */
#include "EngineCatalogue.h"
#include "Limits.h"

#include "Settings.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

Result<QList<EngineDefinition>> builtInEngines()
{
    // The built-in path is the source given to the parser, which recognises it and leaves those
    // engines' source empty.
    const QString builtInSource = QString::fromLatin1(builtInDefinitionsPath);
    QFile file(builtInSource);
    if (!file.open(QIODevice::ReadOnly))
        return Failure::local(definitionsFileMessage(builtInSource, file.errorString()));
    return parseEngineDefinitions(file.readAll(), builtInSource);
}

QList<EngineDefinition> mergeEngines(QList<EngineDefinition> base,
                                     const QList<EngineDefinition>& added)
{
    // A name found in base is replaced where it stands, so a user's redefinition keeps the
    // built-in position, and a new name goes to the end; each lookup is a linear scan.
    for (const EngineDefinition& engine : added) {
        const auto same = std::find_if(base.begin(), base.end(), [&](const EngineDefinition& e) {
            return e.name == engine.name;
        });
        if (same != base.end())
            *same = engine;
        else
            base.append(engine);
    }
    return base;
}

QString definitionsFilePath(const QString& commandLineOption)
{
    return Settings::userFilePath(commandLineOption, Settings::enginesFile(),
                                  QStringLiteral("engines.json"));
}

Result<QList<EngineDefinition>> loadEnginesFile(const QString& path, bool mustExist)
{
    Result<QList<EngineDefinition>> engines = builtInEngines();
    if (!engines)
        return engines;
    QFile file(path);
    // Without a user file the built-ins are still checked, so a host setting that is not valid for
    // any of them refuses loading.
    if (!file.exists() && !mustExist) {
        for (const EngineDefinition& engine : *engines) {
            if (const Result<QString> origin = engineOrigin(engine); !origin)
                return origin.failure();
        }
        return engines;
    }
    if (!file.open(QIODevice::ReadOnly))
        return Failure::local(definitionsFileMessage(path, file.errorString()));
    // One byte more than allowed tells a file that is too large without reading all of it.
    const QByteArray text = file.read(Limits::Engines::maxFileBytes + 1);
    // A read that fails after a successful open is refused with its own error text, not parsed.
    if (file.error() != QFileDevice::NoError)
        return Failure::local(definitionsFileMessage(path, file.errorString()));
    Result<QList<EngineDefinition>> added = parseEngineDefinitions(text, path);
    if (!added)
        return added;
    QList<EngineDefinition> merged = mergeEngines(std::move(engines).value(), *added);
    // Origins are checked on the merged list, so a user's definition that replaces a built-in is
    // checked with its own origin and scheme.
    for (const EngineDefinition& engine : merged) {
        if (const Result<QString> origin = engineOrigin(engine); !origin)
            return origin.failure();
    }
    return merged;
}

Result<QList<EngineDefinition>> loadEngines(const QString& commandLineOption)
{
    // named makes a missing file an error: a file given by the option or the setting must exist,
    // while the default path may be absent.
    const bool named = !commandLineOption.isEmpty() || !Settings::enginesFile().isEmpty();
    return loadEnginesFile(definitionsFilePath(commandLineOption), named);
}

QByteArray engineDefinitionsJson(const QList<EngineDefinition>& engines)
{
    QJsonArray records;
    for (const EngineDefinition& engine : engines) {
        QJsonObject record;
        record.insert(QStringLiteral("name"), engine.name);
        record.insert(QStringLiteral("label"), engine.label);
        record.insert(QStringLiteral("origin"), engine.origin);
        record.insert(QStringLiteral("path"), engine.path);
        // Each field is written in the form the reader accepts: query_charset as gbk or utf-8,
        // reply_charset as the charset's name or "header" when none is fixed, and user_agent from
        // its Latin-1 bytes.
        record.insert(QStringLiteral("query_charset"),
                      engine.queryCharset == EngineDefinition::QueryCharset::Gbk
                          ? QStringLiteral("gbk")
                          : QStringLiteral("utf-8"));
        record.insert(QStringLiteral("reply_charset"),
                      engine.replyCharset ? ReplyText::charsetName(*engine.replyCharset)
                                          : QStringLiteral("header"));
        record.insert(QStringLiteral("user_agent"), QString::fromLatin1(engine.userAgent));
        record.insert(QStringLiteral("match_on"), engine.matchOn == EngineDefinition::MatchOn::Bytes
                                                      ? QStringLiteral("bytes")
                                                      : QStringLiteral("text"));
        // Pattern fields are written only when the definition holds their compiled pattern, and
        // group only beside item, since the reader refuses a group without an item.
        if (engine.block)
            record.insert(QStringLiteral("block"), engine.blockPattern);
        if (engine.item) {
            record.insert(QStringLiteral("item"), engine.itemPattern);
            record.insert(QStringLiteral("group"), engine.group);
        }
        if (engine.json)
            record.insert(QStringLiteral("json"), engine.json->text());
        if (engine.drop)
            record.insert(QStringLiteral("drop"), engine.dropPattern);
        // An empty comment is left out; the reader gives a missing comment the same empty value.
        if (!engine.comment.isEmpty())
            record.insert(QStringLiteral("comment"), engine.comment);
        records.append(record);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("engines"), records}}).toJson();
}

// Returns the first engine of that name. Names are unique after parsing and merging, so there is
// at most one.
std::optional<EngineDefinition> findEngine(const QList<EngineDefinition>& engines,
                                           const QString& name)
{
    for (const EngineDefinition& engine : engines) {
        if (engine.name == name)
            return engine;
    }
    return std::nullopt;
}
