/*
 * Builds the Redis key names from a prefix, and turns a run's hash entry, a request and an answer
 * into compact JSON and back. The encoders clamp or pass values through. The decoders
 * (decodeRunEntry, decodeRequest, requestIdentity, decodeAnswer) check the size first, then the
 * JSON shape, then each field's range through wholeNumber, and refuse with an Invalid failure
 * carrying a reason. The only state kept between calls is the static regular expressions.
 */
#include "AskerQueue.h"

#include "Settings.h"
#include "engines/EngineCatalogue.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace AskerQueue {

namespace {

Failure refuse(const QString& reason)
{
    return Failure::invalid(reason);
}

// A whole number in [low, high], or nothing.
std::optional<qint64> wholeNumber(const QJsonValue& value, qint64 low, qint64 high)
{
    // JSON keeps every number as a double, so a string such as "5", a bool or a missing field is
    // refused here rather than converted.
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The floor test refuses fractions such as 2.5, and NaN or infinity fail isfinite first. The
    // bounds are compared as doubles before the cast, so only values already inside [low, high]
    // are cast: for attempt, 3.0 gives 3 and 101 is refused.
    if (!std::isfinite(number) || number != std::floor(number) || number < double(low) ||
        number > double(high))
        return std::nullopt;
    return static_cast<qint64>(number);
}

bool isRequestId(const QString& id)
{
    // The anchors refuse anything around the form: "12.3" matches, while "12", "a.1" and "12.3 "
    // do not.
    static const QRegularExpression form(QStringLiteral("^[0-9]{1,18}\\.[0-9]{1,3}$"));
    return form.match(id).hasMatch();
}

std::optional<QJsonObject> objectOf(QByteArrayView json)
{
    QJsonParseError error;
    // A parse error and a document whose top level is an array both give nothing, so each caller
    // needs a single check.
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

const char* failureName(Failure::Kind kind)
{
    // Any other kind, Aborted among them, is written as "aborted", and decodeAnswer accepts only
    // transport, status and blocked.
    switch (kind) {
    case Failure::Kind::Transport:
        return "transport";
    case Failure::Kind::Status:
        return "status";
    case Failure::Kind::Blocked:
        return "blocked";
    default:
        return "aborted";
    }
}

} // namespace

QString shownText(const QString& text)
{
    QString shown;
    // The text is cut first, then cleaned: a 600-character text keeps its first 500, and each
    // control character such as a tab or newline becomes a space, so the text stays on one line.
    for (const QChar c : text.left(maxTextCharacters))
        shown.append(c.category() == QChar::Other_Control ? QChar(u' ') : c);
    return shown;
}

QByteArray keyPrefix()
{
    const QString prefix = Settings::redisPrefix();
    // Only characters 0x21 to 0x7e are allowed, so a key never holds a space or a control
    // character. An empty, longer or non-ASCII setting falls back to the fixed prefix.
    const bool plain = !prefix.isEmpty() && prefix.size() <= 64 &&
                       std::all_of(prefix.begin(), prefix.end(), [](QChar c) {
                           return c.unicode() > 0x20 && c.unicode() < 0x7f;
                       });
    return plain ? prefix.toLatin1() : QByteArray("kwgather:");
}

QByteArray runsKey(const QByteArray& prefix)
{
    return prefix + "runs";
}

QByteArray requestsKey(const QByteArray& prefix, const QByteArray& run, const QString& engine)
{
    // With prefix "kwgather:", the stream for engine "web" is "kwgather:run:<run>:requests:web".
    // decodeRunEntry admits only [a-z0-9-] names, so toLatin1 loses nothing for those.
    return prefix + "run:" + run + ":requests:" + engine.toLatin1();
}

QByteArray encodeRunEntry(const RunEntry& entry)
{
    // A lease of 35000 with engines web and news gives "35000 web news", which decodeRunEntry
    // splits again on single spaces.
    QByteArray text = QByteArray::number(entry.leaseMs);
    for (const QString& engine : entry.engines)
        text += ' ' + engine.toLatin1();
    return text;
}

std::optional<RunEntry> decodeRunEntry(QByteArrayView text)
{
    static const QRegularExpression engineName(QStringLiteral("^[a-z0-9][a-z0-9-]{0,31}$"));
    // The length is capped before splitting, so an oversized value is refused without building its
    // parts.
    if (text.size() > 4096)
        return std::nullopt;
    const QList<QByteArray> parts = text.toByteArray().split(' ');
    bool ok = false;
    RunEntry entry;
    // split always returns at least one part. An empty text leaves one empty part, which fails
    // toLongLong, so the entry is refused.
    entry.leaseMs = parts.first().toLongLong(&ok);
    // The lease must lie in (0, one day], with at least one engine and no more than maxEngines.
    if (!ok || entry.leaseMs <= 0 || entry.leaseMs > 24LL * 3600 * 1000 || parts.size() < 2 ||
        parts.size() - 1 > Limits::Engines::maxEngines)
        return std::nullopt;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString name = QString::fromLatin1(parts.at(i));
        // A duplicate name refuses the whole entry. So does a double space, because the empty part
        // it makes fails the pattern.
        if (!engineName.match(name).hasMatch() || entry.engines.contains(name))
            return std::nullopt;
        entry.engines.append(name);
    }
    return entry;
}

QByteArray answersKey(const QByteArray& prefix, const QByteArray& run)
{
    return prefix + "run:" + run + ":answers";
}

QByteArray newRunId()
{
    const quint64 value = QRandomGenerator::system()->generate64();
    // 64 random bits are written in lowercase hex and padded with zeros to 16 digits, so isRunId
    // always accepts the result: 0x1f gives "000000000000001f".
    return QByteArray::number(value, 16).rightJustified(16, '0');
}

bool isRunId(QByteArrayView id)
{
    // Only lowercase hex is allowed, the form newRunId writes, because the id becomes part of key
    // names.
    return id.size() == 16 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

QByteArray encodeRequest(const Request& request)
{
    QJsonObject object;
    object.insert(QStringLiteral("run"), QString::fromLatin1(request.run));
    object.insert(QStringLiteral("id"), QString::fromLatin1(request.id));
    object.insert(QStringLiteral("attempt"), request.attempt);
    object.insert(QStringLiteral("word"), request.word);
    // Interval and timeout are clamped to the ranges decodeRequest accepts, so neither makes a
    // written request refused. Attempt and word are written as given.
    object.insert(QStringLiteral("interval"),
                  std::clamp<qint64>(request.intervalMs, 0, 24LL * 3600 * 1000));
    object.insert(QStringLiteral("timeout"),
                  static_cast<qint64>(std::clamp(request.timeoutSeconds, 1L, maxTimeoutSeconds)));
    // The engine travels as the text of a definitions file holding it alone, and decodeRequest
    // requires exactly one definition back.
    object.insert(QStringLiteral("engine"),
                  QString::fromUtf8(engineDefinitionsJson({request.engine})));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

Result<Request> decodeRequest(QByteArrayView json)
{
    // The size is checked before parsing, so an entry over maxRequestBytes is never parsed.
    if (json.size() > maxRequestBytes)
        return refuse(QStringLiteral("请求过大（%1 字节）").arg(json.size()));
    const std::optional<QJsonObject> object = objectOf(json);
    if (!object)
        return refuse(QStringLiteral("请求不是 JSON 对象"));
    Request request;
    const QString run = object->value(QStringLiteral("run")).toString();
    const QString id = object->value(QStringLiteral("id")).toString();
    // run and id are checked first because the asker builds the answers key and the answer from
    // them.
    if (!isRunId(run.toLatin1()) || !isRequestId(id))
        return refuse(QStringLiteral("请求的 run 或 id 无效"));
    request.run = run.toLatin1();
    request.id = id.toLatin1();
    const std::optional<qint64> attempt =
        wholeNumber(object->value(QStringLiteral("attempt")), 1, 100);
    const std::optional<qint64> interval =
        wholeNumber(object->value(QStringLiteral("interval")), 0, 24LL * 3600 * 1000);
    const std::optional<qint64> timeout =
        wholeNumber(object->value(QStringLiteral("timeout")), 1, maxTimeoutSeconds);
    if (!attempt || !interval || !timeout)
        return refuse(QStringLiteral("请求的 attempt、interval 或 timeout 无效"));
    request.attempt = static_cast<int>(*attempt);
    request.intervalMs = *interval;
    request.timeoutSeconds = static_cast<long>(*timeout);
    const QJsonValue word = object->value(QStringLiteral("word"));
    // The word must be a non-empty string of at most maxWordCharacters.
    if (!word.isString() || word.toString().isEmpty() || word.toString().size() > maxWordCharacters)
        return refuse(QStringLiteral("请求的 word 无效"));
    request.word = word.toString();
    const QJsonValue engine = object->value(QStringLiteral("engine"));
    if (!engine.isString())
        return refuse(QStringLiteral("请求的 engine 无效"));
    const Result<QList<EngineDefinition>> definitions =
        parseEngineDefinitions(engine.toString().toUtf8(), QStringLiteral("Redis"));
    if (!definitions)
        return refuse(definitions.errorString());
    if (definitions->size() != 1)
        return refuse(QStringLiteral("请求的 engine 应只定义一个引擎"));
    request.engine = definitions->constFirst();
    return request;
}

// Applies the same size, run, id and attempt checks as decodeRequest and nothing else. A request
// with a bad word, interval or engine can then still be answered with its failure.
std::optional<RequestIdentity> requestIdentity(QByteArrayView json)
{
    if (json.size() > maxRequestBytes)
        return std::nullopt;
    const std::optional<QJsonObject> object = objectOf(json);
    if (!object)
        return std::nullopt;
    const QString run = object->value(QStringLiteral("run")).toString();
    const QString id = object->value(QStringLiteral("id")).toString();
    const std::optional<qint64> attempt =
        wholeNumber(object->value(QStringLiteral("attempt")), 1, 100);
    if (!isRunId(run.toLatin1()) || !isRequestId(id) || !attempt)
        return std::nullopt;
    return RequestIdentity{run.toLatin1(), id.toLatin1(), static_cast<int>(*attempt)};
}

AnswerFields encodeAnswer(const Answer& answer)
{
    QJsonObject object;
    object.insert(QStringLiteral("run"), QString::fromLatin1(answer.run));
    object.insert(QStringLiteral("id"), QString::fromLatin1(answer.id));
    object.insert(QStringLiteral("attempt"), answer.attempt);
    object.insert(QStringLiteral("engine"), answer.engine);
    object.insert(QStringLiteral("exit"), answer.exit);
    AnswerFields fields;
    // A reply writes its status, url and type, and its body goes apart in the "body" field. A
    // failure writes its kind, reason, curl code, HTTP status and the exit's rest, and leaves the
    // body empty.
    if (answer.reply) {
        const HttpClient::Reply& reply = *answer.reply;
        object.insert(QStringLiteral("status"), static_cast<qint64>(reply.status));
        object.insert(QStringLiteral("url"), QString::fromLatin1(reply.finalUrl));
        object.insert(QStringLiteral("type"), QString::fromLatin1(reply.contentType));
        fields.body = reply.body;
    } else {
        const Failure& failure = answer.reply.failure();
        object.insert(QStringLiteral("failure"), QString::fromLatin1(failureName(failure.kind)));
        object.insert(QStringLiteral("reason"), failure.reason);
        object.insert(QStringLiteral("code"), failure.curlCode);
        object.insert(QStringLiteral("http"), static_cast<qint64>(failure.httpStatus));
        object.insert(QStringLiteral("rest"), answer.restMs);
    }
    fields.answer = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return fields;
}

Result<Answer> decodeAnswer(QByteArrayView json, QByteArrayView body)
{
    // Both sizes are checked before any parsing. The body is allowed as much as a reply from the
    // network may carry.
    if (json.size() > maxAnswerBytes)
        return refuse(QStringLiteral("回答过大（%1 字节）").arg(json.size()));
    if (body.size() > Limits::Net::maxBodyBytes)
        return refuse(QStringLiteral("回答的页面过大（%1 字节）").arg(body.size()));
    const std::optional<QJsonObject> object = objectOf(json);
    if (!object)
        return refuse(QStringLiteral("回答不是 JSON 对象"));
    Answer answer;
    const QString run = object->value(QStringLiteral("run")).toString();
    const QString id = object->value(QStringLiteral("id")).toString();
    const std::optional<qint64> attempt =
        wholeNumber(object->value(QStringLiteral("attempt")), 1, 100);
    if (!isRunId(run.toLatin1()) || !isRequestId(id) || !attempt)
        return refuse(QStringLiteral("回答的 run、id 或 attempt 无效"));
    answer.run = run.toLatin1();
    answer.id = id.toLatin1();
    answer.attempt = static_cast<int>(*attempt);
    const QJsonValue engine = object->value(QStringLiteral("engine"));
    // The engine name is refused beyond 64 characters, while the exit is only cut and cleaned by
    // shownText and never refused.
    if (!engine.isString() || engine.toString().size() > 64)
        return refuse(QStringLiteral("回答的 engine 无效"));
    answer.engine = engine.toString();
    answer.exit = shownText(object->value(QStringLiteral("exit")).toString());

    const QJsonValue failure = object->value(QStringLiteral("failure"));
    // A missing "failure" field marks a reply. Only 200 and 206 count as one, so any other status
    // has to arrive as a status failure.
    if (failure.isUndefined()) {
        const std::optional<qint64> status =
            wholeNumber(object->value(QStringLiteral("status")), 0, 999);
        const QString url = object->value(QStringLiteral("url")).toString();
        const QString type = object->value(QStringLiteral("type")).toString();
        if (!status || (*status != 200 && *status != 206))
            return refuse(QStringLiteral("回答的 status 无效"));
        if (url.size() > 8192 || type.size() > 1024)
            return refuse(QStringLiteral("回答的 url 或 type 过长"));
        HttpClient::Reply reply;
        reply.status = static_cast<long>(*status);
        reply.finalUrl = url.toLatin1();
        reply.contentType = type.toLatin1();
        reply.body = body.toByteArray();
        answer.reply = std::move(reply);
        return answer;
    }
    // A failure that carries a body is refused, the mirror of encodeAnswer, which leaves the body
    // empty for failures.
    if (!body.isEmpty())
        return refuse(QStringLiteral("失败的回答带有页面"));
    const QString kind = failure.toString();
    const QString reason = shownText(object->value(QStringLiteral("reason")).toString());
    const std::optional<qint64> rest =
        wholeNumber(object->value(QStringLiteral("rest")), 0, 24LL * 3600 * 1000);
    if (!rest)
        return refuse(QStringLiteral("回答的 rest 无效"));
    answer.restMs = *rest;
    if (kind == u"transport") {
        const std::optional<qint64> code =
            wholeNumber(object->value(QStringLiteral("code")), 0, 10'000);
        if (!code)
            return refuse(QStringLiteral("回答的 code 无效"));
        answer.reply = Failure::transport(static_cast<int>(*code), reason);
    } else if (kind == u"status") {
        const std::optional<qint64> http =
            wholeNumber(object->value(QStringLiteral("http")), 100, 999);
        // A status failure needs a code from 100 to 999 other than 200 and 206: 429 gives
        // Failure::status(429), and 200 is refused.
        if (!http || *http == 200 || *http == 206)
            return refuse(QStringLiteral("回答的 http 无效"));
        answer.reply = Failure::status(static_cast<long>(*http));
    } else if (kind == u"blocked") {
        // A blocked answer reads neither "code" nor "http", so their values do not matter.
        answer.reply = Failure::blocked();
    } else {
        return refuse(QStringLiteral("回答的 failure 无效"));
    }
    return answer;
}

std::optional<QByteArray> fieldOf(const QList<QByteArray>& fields, QByteArrayView name)
{
    // Names and values alternate, so only even positions are compared: in ["request", json, "x",
    // y] the loop looks at 0 and 2. A trailing name with no value is never read, and the first
    // match wins.
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
        if (fields.at(i) == name)
            return fields.at(i + 1);
    }
    return std::nullopt;
}

} // namespace AskerQueue
