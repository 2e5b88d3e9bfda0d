/*
 * Implements the `engines` and `probe` commands, both built on definedEngines, which loads the
 * built-in definitions merged with the user's file and prints the reason when that fails.
 * listEngines writes one tab-separated line per engine to standard output: name, label, address,
 * query and reply charsets, extraction rule and source. probeEngine finds one engine by name,
 * takes the first exit, asks the word once through askAll and reports each stage (request, reply,
 * decoding, extraction) on standard error, with the phrases alone on standard output. Refusals
 * before any request give Refused; an answer that yields no phrases gives Failed.
 */
#include "EngineCommands.h"

#include "Console.h"
#include "Settings.h"
#include "engines/BlockedPage.h"
#include "engines/Engine.h"
#include "engines/EngineAnswer.h"
#include "engines/EngineCatalogue.h"
#include "net/Exits.h"
#include "net/HttpClient.h"

#include <QStringList>

#include <cstdio>

namespace {

// Prints the text as given; callers add the program's name where they want it.
void errorLine(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

// Text as one line a person can read: control characters (line ends, tabs, NUL, ...) and
// line separators as escapes, and the backslash doubled so that an escape is never
// ambiguous.
QString escaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
                 c == QChar::ParagraphSeparator)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// A JSON rule is shown by its text, otherwise the group number and the item pattern, as in "item
// group 1: <pattern>".
QString extractionOf(const EngineDefinition& engine)
{
    if (engine.json)
        return QStringLiteral("json %1").arg(engine.json->text());
    return QStringLiteral("item group %1: %2").arg(engine.group).arg(engine.itemPattern);
}

} // namespace

std::optional<QList<EngineDefinition>> definedEngines(const QString& definitionsFile)
{
    Result<QList<EngineDefinition>> defined = loadEngines(definitionsFile);
    if (!defined) {
        errorLine(QStringLiteral("kwgather-cli: ") + defined.errorString());
        return std::nullopt;
    }
    return std::move(defined).value();
}

int listEngines(const CliOptions& options)
{
    const std::optional<QList<EngineDefinition>> defined = definedEngines(options.enginesFile);
    if (!defined)
        return ExitStatus::Refused;
    QByteArray text;
    for (const EngineDefinition& engine : *defined) {
        // The reply charset reads "header" when the definition sets none; a definition without a
        // source file is reported as built in.
        const QStringList fields{
            engine.name,
            engine.label,
            engineOrigin(engine).value() + engine.path, // loadEngines checked every origin
            (engine.queryCharset == EngineDefinition::QueryCharset::Gbk ? QStringLiteral("gbk")
                                                                        : QStringLiteral("utf-8")) +
                QLatin1Char('/') +
                (engine.replyCharset ? ReplyText::charsetName(*engine.replyCharset)
                                     : QStringLiteral("header")),
            extractionOf(engine),
            engine.source.isEmpty() ? QStringLiteral("built in") : engine.source,
        };
        text += fields.join(QLatin1Char('\t')).toUtf8() + '\n';
    }
    // All lines go out in one write, so a lost standard output is reported once and gives Failed.
    if (!writeBytes(stdout, text)) {
        errorLine(QStringLiteral("kwgather-cli: ") + lostOutputMessage(qt_error_string(errno)));
        return ExitStatus::Failed;
    }
    return ExitStatus::Completed;
}

int probeEngine(const CliOptions& options)
{
    const std::optional<QList<EngineDefinition>> defined = definedEngines(options.enginesFile);
    if (!defined)
        return ExitStatus::Refused;
    // value(0) yields an empty name instead of failing when no engine was named.
    const QString name = options.engineNames.value(0);
    const std::optional<EngineDefinition> engine = findEngine(*defined, name);
    if (!engine) {
        errorLine(QStringLiteral("kwgather-cli: probe: no engine is named \"%1\" "
                                 "(kwgather-cli engines lists them)")
                      .arg(name));
        return ExitStatus::Refused;
    }
    const Result<QList<Exit>> exits = loadExits(options.exitsFile);
    if (!exits) {
        errorLine(QStringLiteral("kwgather-cli: ") + exits.errorString());
        return ExitStatus::Refused;
    }
    // Only the first exit is used for the probe.
    const Exit& exit = exits->constFirst();
    const Engine asked(*engine);
    // askAll gets a single engine, so the first answer is that engine's.
    const EngineAnswer answer =
        askAll({asked}, options.probeWord, Settings::httpTimeoutSeconds(), nullptr, exit)
            .constFirst();
    // Nothing was sent, so this is a refusal of the input rather than a failed request.
    if (!answer.asked()) {
        errorLine(QStringLiteral("kwgather-cli: probe: nothing to ask: \"%1\" has fewer than two "
                                 "characters or no form in the engine's query charset")
                      .arg(options.probeWord));
        return ExitStatus::Refused;
    }

    const HttpClient::Request& request = *answer.request;
    errorLine(QStringLiteral("exit: %1").arg(exit.display()));
    errorLine(QStringLiteral("request: GET %1")
                  .arg(escaped(QString::fromUtf8(request.origin + request.target))));
    if (!answer.reply) {
        const Failure& failure = answer.reply.failure();
        // A reply with an unwanted HTTP status shows only the status; any other failure shows its
        // reason and curl code.
        if (failure.kind == Failure::Kind::Status) {
            errorLine(QStringLiteral("status: %1, no result").arg(failure.httpStatus));
            return ExitStatus::Failed;
        }
        errorLine(QStringLiteral("failed: %1 (%2)").arg(failure.reason).arg(failure.curlCode));
        return ExitStatus::Failed;
    }
    const HttpClient::Reply& reply = *answer.reply;
    errorLine(QStringLiteral("status: %1").arg(reply.status));
    errorLine(QStringLiteral("final address: %1").arg(escaped(QString::fromUtf8(reply.finalUrl))));
    errorLine(QStringLiteral("content-type: %1")
                  .arg(reply.contentType.isEmpty()
                           ? QStringLiteral("(none)")
                           : escaped(QString::fromLatin1(reply.contentType.left(200)))));
    errorLine(QStringLiteral("bytes: %1").arg(reply.body.size()));

    // The extraction details are reported even when phrase extraction failed.
    const Extraction& extraction = answer.extraction;
    const Result<QStringList>& phrases = answer.phrases;
    errorLine(QStringLiteral("charset: %1").arg(extraction.charset));
    if (!phrases) {
        // A blocked page shows the verification sign found from the host, the final address and
        // the body.
        if (phrases.failure().kind == Failure::Kind::Blocked)
            errorLine(
                QStringLiteral("blocked: %1")
                    .arg(BlockedPage::verificationSign(asked.host(), reply.finalUrl, reply.body)));
        else
            errorLine(QStringLiteral("failed: %1").arg(phrases.errorString()));
        return ExitStatus::Failed;
    }
    // Always said, found or not: a charset read wrongly shows here first.
    QStringList reasons;
    // For example "left out: 3 phrases (2 with bytes that do not decode as gbk, 1 holding a NUL)".
    if (extraction.undecodable > 0)
        reasons << QStringLiteral("%1 with bytes that do not decode as %2")
                       .arg(extraction.undecodable)
                       .arg(extraction.charset);
    if (extraction.withNul > 0)
        reasons << QStringLiteral("%1 holding a NUL").arg(extraction.withNul);
    errorLine(QStringLiteral("left out: %1 phrases%2")
                  .arg(extraction.leftOut)
                  .arg(reasons.isEmpty()
                           ? QString()
                           : QStringLiteral(" (%1)").arg(reasons.join(QStringLiteral(", ")))));
    if (!phrases->isEmpty()) {
        errorLine(QStringLiteral("found: %1 phrases%2")
                      .arg(phrases->size())
                      .arg(extraction.truncated ? QStringLiteral(" (cut at the limit)") : QString()));
        // Each phrase is escaped, so one holding a line break still takes a single line; the count
        // went to standard error.
        QByteArray text;
        for (const QString& phrase : *phrases)
            text += escaped(phrase).toUtf8() + '\n';
        // A failed write here gives Failed without an error line.
        if (!writeBytes(stdout, text))
            return ExitStatus::Failed;
        return ExitStatus::Completed;
    }

    errorLine(QStringLiteral("nothing found"));
    // The block line appears only when the engine defines a block pattern.
    if (!engine->blockPattern.isEmpty())
        errorLine(QStringLiteral("block: %1").arg(extraction.blockFound ? QStringLiteral("matched")
                                                                       : QStringLiteral("no match")));
    // A JSON error is shown in preference to the point where the JSON path ran dry.
    if (!extraction.jsonError.isEmpty())
        errorLine(QStringLiteral("json: %1").arg(extraction.jsonError));
    else if (!extraction.jsonDeadEnd.isEmpty())
        errorLine(
            QStringLiteral("json: nothing found after %1").arg(escaped(extraction.jsonDeadEnd)));
    errorLine(QStringLiteral("title: %1").arg(escaped(extraction.title)));
    // The start of the page, one line of it per line, each trimmed, blank ones left out.
    const QStringList lines = extraction.excerpt.split(QLatin1Char('\n'));
    // The first line's label tells whether the excerpt comes after a matched block pattern or from
    // the page's start.
    errorLine(QStringLiteral("%1: %2").arg(extraction.blockFound && !engine->blockPattern.isEmpty()
                                               ? QStringLiteral("block begins")
                                               : QStringLiteral("page begins"),
                                           escaped(lines.value(0))));
    // The remaining excerpt lines follow, indented by two spaces.
    for (qsizetype i = 1; i < lines.size(); ++i)
        errorLine(QStringLiteral("  ") + escaped(lines[i]));
    // Reaching here means the request worked but found nothing, which counts as a failure.
    return ExitStatus::Failed;
}
