/*
 * Turns an engine definition into requests, and replies into phrases. request builds the target
 * from the definition's path and the word's percent-encoded query value. It sends that target to
 * the origin engineOrigin gives, where a host setting may override the definition. read hands the
 * reply body to extract, turns a stopped or overlong extraction into failures, and checks pages
 * without results for a verification sign. failureLine words each failure for the log; the free
 * functions are the steps request takes and hold no state.
 */
#include "Engine.h"
#include "Limits.h"

#include "BlockedPage.h"
#include "Charset.h"
#include "GatherTask.h"
#include "Trace.h"

Engine::Engine(EngineDefinition definition) : engineDefinition(std::move(definition)) {}

QString Engine::host() const
{
    const Result<QString> configured = engineOrigin(engineDefinition);
    QString origin = configured ? *configured : engineDefinition.origin;
    if (const qsizetype scheme = origin.indexOf(QLatin1String("://")); scheme >= 0)
        origin = origin.mid(scheme + 3);
    return origin;
}

Result<HttpClient::Request> Engine::request(const QString& word) const
{
    // An engine without a name is the default-constructed one, and it asks nothing.
    if (engineDefinition.name.isEmpty())
        return Failure::notAsked(QStringLiteral("没有搜索引擎定义"));
    if (characterCount(word) < 2)
        return Failure::notAsked(QStringLiteral("查询词少于两个字：") + word);
    // A word with no form in the query charset comes back from queryValue as invalid and is turned
    // into notAsked here, so the engine counts as not asked rather than failed.
    const Result<QByteArray> target = requestTarget(engineDefinition, word);
    if (!target)
        return Failure::notAsked(target.errorString());
    // Checked after the word: a host setting that is not valid fails every request, as invalid,
    // since engineOrigin gives that failure unchanged.
    const Result<QString> origin = engineOrigin(engineDefinition);
    if (!origin)
        return origin.failure();
    // Direct: the exit is the asker's choice (askAll's).
    return HttpClient::Request{origin->toUtf8(),
                               *target,
                               {{QByteArrayLiteral("User-Agent"), engineDefinition.userAgent}},
                               Exit{}};
}

Result<QStringList> Engine::read(const QString& word, const Result<HttpClient::Reply>& reply,
                                 Extraction* details, const std::function<bool()>& stopped) const
{
    if (!reply)
        return reply.failure();
    // details is filled before the stopped and out-of-time checks, so a caller gets the extraction
    // even when the reading then fails.
    const Extraction extraction =
        extract(engineDefinition, reply->body, reply->contentType, stopped);
    if (details)
        *details = extraction;
    // A stop is tested before running out of time, so a cancelled reading is reported as aborted
    // and not as a failed page.
    if (extraction.stopped)
        return Failure::aborted();
    if (extraction.outOfTime)
        return Failure::extraction(
            QStringLiteral("%1：从回复中提取词语超过 %2 秒，此页按失败处理（提取规则"
                           "回溯过多，请检查 block、item 或 drop）：%3")
                .arg(label())
                .arg(Limits::Engines::extractionMilliseconds / 1000)
                .arg(word));
    // A page that holds the engine's block is a result page, whatever its title; one without
    // (or, for an engine without a block, one that gave nothing) may be a verification page.
    const bool noResults = engineDefinition.blockPattern.isEmpty() ? extraction.phrases.isEmpty()
                                                                   : !extraction.blockFound;
    if (noResults) {
        // Only pages without results are checked for a verification sign, so a result page whose
        // text happens to hold one is still read.
        if (const QString sign =
                BlockedPage::verificationSign(host(), reply->finalUrl, reply->body);
            !sign.isEmpty()) {
            trace(QStringLiteral("verification page at %1: %2")
                      .arg(QString::fromUtf8(reply->finalUrl), sign));
            return Failure::blocked();
        }
    }
    return extraction.phrases;
}

QString Engine::failureLine(const QString& word, const Failure& failure) const
{
    // Only transport failures are traced, with curl's code; kinds not listed here give their own
    // reason unchanged.
    switch (failure.kind) {
    case Failure::Kind::Transport:
        trace(QStringLiteral("Reason:  ") + QString::number(failure.curlCode) + QLatin1Char(' ') +
              failure.reason);
        return QStringLiteral("网络异常 reason") + failure.reason;
    case Failure::Kind::Status:
        return QStringLiteral("Http 访问异常 error code") + QString::number(failure.httpStatus);
    case Failure::Kind::Blocked:
        return QStringLiteral("搜索引擎要求验证（可能访问过快），采集暂停：%1 %2")
            .arg(label(), word);
    default:
        return failure.reason;
    }
}

QByteArray queryValueOfBytes(const QByteArray& wordBytes)
{
    // Each byte outside the unreserved set takes three characters, hence the reserve of three
    // times the size. The bytes of "a b/" give "a+b%2F"; byte 0xE4 gives "%", then hex[14] 'E',
    // then hex[4] '4'.
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray encoded;
    encoded.reserve(wordBytes.size() * 3);
    for (const char c : wordBytes) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            encoded.append(c);
        } else if (byte == ' ') {
            // Pieces between single blanks are joined with "+": the blank itself.
            encoded.append('+');
        } else {
            encoded.append('%');
            encoded.append(hex[byte >> 4]);
            encoded.append(hex[byte & 0x0F]);
        }
    }
    return encoded;
}

Result<QByteArray> queryValue(const EngineDefinition& engine, const QString& word)
{
    // Both branches refuse with Failure::invalid, which Engine::request turns into notAsked.
    if (engine.queryCharset == EngineDefinition::QueryCharset::Gbk) {
        const std::optional<QByteArray> gbk = Gbk::encode(word);
        if (!gbk)
            return Failure::invalid(QStringLiteral("查询词无法按GBK编码发送：") + word);
        return queryValueOfBytes(*gbk);
    }
    // isValidUtf16 refuses a word with an unpaired surrogate, which has no UTF-8 form.
    if (!word.isValidUtf16())
        return Failure::invalid(QStringLiteral("查询词无法按UTF-8编码发送：") + word);
    return queryValueOfBytes(word.toUtf8());
}

Result<QByteArray> requestTarget(const EngineDefinition& engine, const QString& word)
{
    Result<QByteArray> value = queryValue(engine, word);
    if (!value)
        return value;
    // The loaded path is printable ASCII, so toLatin1 keeps it byte for byte; replace swaps every
    // "{query}", and loading made sure there is at least one.
    return engine.path.toLatin1().replace("{query}", *value);
}
