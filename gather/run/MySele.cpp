#include "MySele.h"

#include "GatherTask.h"
#include "Settings.h"
#include "TickUnit.h"
#include "engines/BlockedPage.h"
#include "engines/Charset.h"
#include "engines/PagePattern.h"
#include "store/OutputFile.h"
#include "store/SeenWordStore.h"

#include <QSet>

MySele::MySele(OutputFile* writeFile, LogFunction outputLogFun, SeenWordStore* DBMobj,
               Filter tellIncludeExclude, EngineDefinition definition)
    : writeFile(writeFile), lastWriteWord(), wordNumOneTime(0),
      tellIncludeExclude(std::move(tellIncludeExclude)), numIndex(0), DBMobj(DBMobj),
      outputLogFun(std::move(outputLogFun)), keyWord(), engine(std::move(definition))
{
}

EngineDefinition MySele::builtIn(const QString& name)
{
    static const QList<EngineDefinition> engines = builtInEngines().value();
    return findEngine(engines, name).value_or(EngineDefinition());
}

MySele::~MySele() = default;

// The query value: the word's pieces between single blanks, each encoded, joined with "+".
// Empty pieces stay, so "a  b" gives "a++b". Splitting the GBK bytes at 0x20 is the same as
// splitting the text at U+0020: no GBK trail byte is below 0x40.
QByteArray MySele::queryValue(const QByteArray& gbkWord)
{
    return queryValueOfBytes(gbkWord);
}

void MySele::setKeyword(const QByteArray& strKeyWord)
{
    keyWord = strKeyWord;
}

int MySele::GatherKeyword(qint64 numIndex)
{
    this->numIndex = numIndex;
    lastWriteWord.clear();
    wordNumOneTime = 0;
    const auto log = [this](const QString& line) {
        if (outputLogFun)
            outputLogFun(line);
    };

    const std::optional<QString> word = Gbk::decode(keyWord);
    if (!word) {
        log(QStringLiteral("查询词无法按GBK编码发送：") +
            QString::fromLatin1(keyWord.toHex(' ').toUpper()));
        return 0;
    }
    const std::optional<HttpClient::Request> asking = request(*word);
    if (!asking)
        return 0;
    const HttpClient::Reply reply =
        HttpClient::getAll({*asking}, Settings::httpTimeoutSeconds(), cancel).constFirst();
    const Result<QStringList> phrases = read(*word, reply);
    if (!phrases) {
        const Failure& failure = phrases.failure();
        if (failure.kind == Failure::Kind::Aborted)
            return Aborted;
        log(failureLine(*word, failure));
        return failure.kind == Failure::Kind::Blocked ? Blocked : RequestFailed;
    }

    const Result<TickUnit::Commit> committed =
        TickUnit::commit({{label(), *phrases}}, numIndex, tellIncludeExclude,
                         {writeFile, nullptr, DBMobj}, {*word, 0});
    if (!committed) {
        log(QStringLiteral("写入文件失败：") + committed.errorString());
        return WriteFailed;
    }
    wordNumOneTime = committed->engines.constFirst().count;
    lastWriteWord = committed->engines.constFirst().last;
    for (const QString& line : committed->logLines)
        log(line);
    return 0;
}

QString MySele::host() const
{
    const Result<QString> configured = engineOrigin(engine);
    QString origin = configured ? *configured : engine.origin;
    if (const qsizetype scheme = origin.indexOf(QLatin1String("://")); scheme >= 0)
        origin = origin.mid(scheme + 3);
    return origin;
}

std::optional<HttpClient::Request> MySele::request(const QString& word) const
{
    if (engine.name.isEmpty() || characterCount(word) < 2)
        return std::nullopt;
    const Result<QByteArray> target = requestTarget(engine, word);
    const Result<QString> origin = engineOrigin(engine);
    if (!target || !origin)
        return std::nullopt;
    return HttpClient::Request{
        origin->toUtf8(), *target, {{QByteArrayLiteral("User-Agent"), engine.userAgent}}};
}

Result<QStringList> MySele::read(const QString& word, const HttpClient::Reply& reply,
                                 Extraction* details) const
{
    switch (reply.kind) {
    case HttpClient::Reply::Kind::Aborted:
        return Failure::aborted();
    case HttpClient::Reply::Kind::TransportFailure:
        return Failure::transport(reply.errorCode, reply.errorMessage);
    case HttpClient::Reply::Kind::StatusFailure:
        return Failure::status(reply.status);
    case HttpClient::Reply::Kind::Ok:
        break;
    }
    const HttpClient::Cancel* stop = cancel;
    const Extraction extraction =
        extract(engine, reply.body, reply.contentType,
                stop ? std::function<bool()>([stop] { return stop->requested(); })
                     : std::function<bool()>());
    if (details)
        *details = extraction;
    if (extraction.stopped)
        return Failure::aborted();
    if (extraction.outOfTime)
        return Failure::extraction(
                       QStringLiteral("%1：从回复中提取词语超过 %2 秒，此页按失败处理（提取规则"
                                      "回溯过多，请检查 block、item 或 drop）：%3")
                           .arg(label())
                           .arg(EngineLimits::extractionMilliseconds / 1000)
                           .arg(word));
    // A page that holds the engine's block is a result page, whatever its title; one without
    // (or, for an engine without a block, one that gave nothing) may be a verification page.
    const bool noResults =
        engine.blockPattern.isEmpty() ? extraction.phrases.isEmpty() : !extraction.blockFound;
    if (noResults) {
        if (const QString sign = BlockedPage::verificationSign(host(), reply.finalUrl, reply.body);
            !sign.isEmpty()) {
            trace(QStringLiteral("verification page at %1: %2")
                      .arg(QString::fromUtf8(reply.finalUrl), sign));
            return Failure::blocked();
        }
    }
    return extraction.phrases;
}

QString MySele::failureLine(const QString& word, const Failure& failure) const
{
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

QStringList MySele::extractPhrases(const QByteArray& page, const PagePattern& blockPattern,
                                   const PagePattern& linkPattern)
{
    QStringList phrases;
    const std::optional<QByteArrayView> block = blockPattern.firstMatch(page);
    if (!block)
        return phrases;
    linkPattern.forEachMatch(*block, [&phrases](const PagePattern::Groups& groups) {
        if (groups.size() < 3)
            return;
        const QByteArrayView phrase = groups[2];
        if (std::optional<QString> text = Gbk::decode(phrase.toByteArray()))
            phrases.append(*std::move(text));
    });
    return phrases;
}

const PagePattern& MySeleBaidu::blockPattern()
{
    static const PagePattern pattern(R"re(id="rs".*?</div>)re");
    return pattern;
}

const PagePattern& MySeleBaidu::linkPattern()
{
    static const PagePattern pattern(R"re(<a href="(s?.*?)">([^<]*)</a>)re");
    return pattern;
}

const PagePattern& MySeleSoso::blockPattern()
{
    static const PagePattern pattern(R"re(id="rel".*?</div>)re");
    return pattern;
}

const PagePattern& MySeleSoso::linkPattern()
{
    static const PagePattern pattern(R"re(href="(/q?.*?)">([^<]*)</a>)re");
    return pattern;
}

int MySeleGoogle::GatherKeyword(qint64)
{
    if (outputLogFun)
        outputLogFun(QStringLiteral("google"));
    return 0;
}
