#include "MySele.h"

#include "BlockedPage.h"
#include "GatherTask.h"
#include "Gbk.h"
#include "OutputFile.h"
#include "PagePattern.h"
#include "SeenWordStore.h"
#include "Settings.h"

#include <QSet>

namespace {

// One piece of the query word for the query string: every byte but the unreserved ASCII
// letters, digits and "-._~" as %XX. Sending GBK bytes raw would let "&", "#", "%" or "+"
// inside a word end the value or change its meaning.
QByteArray encodeQueryPiece(const QByteArray& piece)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray encoded;
    encoded.reserve(piece.size() * 3);
    for (const char c : piece) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            encoded.append(c);
        } else {
            encoded.append('%');
            encoded.append(hex[byte >> 4]);
            encoded.append(hex[byte & 0x0F]);
        }
    }
    return encoded;
}

} // namespace

MySele::MySele(OutputFile* writeFile, LogFunction outputLogFun, SeenWordStore* DBMobj,
               Filter tellIncludeExclude)
    : writeFile(writeFile),
      lastWriteWord(),
      wordNumOneTime(0),
      tellIncludeExclude(std::move(tellIncludeExclude)),
      numIndex(0),
      DBMobj(DBMobj),
      outputLogFun(std::move(outputLogFun)),
      headers{{QByteArrayLiteral("User-Agent"), QByteArray(userAgent)}},
      keyWord()
{
}

MySele::~MySele() = default;

// The query value: the word's pieces between single blanks, each encoded, joined with "+".
// Empty pieces stay, so "a  b" gives "a++b". Splitting the GBK bytes at 0x20 is the same as
// splitting the text at U+0020: no GBK trail byte is below 0x40.
QByteArray MySele::queryValue(const QByteArray& gbkWord)
{
    QByteArrayList pieces = gbkWord.split(' ');
    for (QByteArray& piece : pieces)
        piece = encodeQueryPiece(piece);
    return pieces.join('+');
}

void MySele::setKeyword(const QByteArray& strKeyWord) { keyWord = strKeyWord; }

int MySele::GatherKeyword(qint64) { return 0; }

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

int MySele::gatherFromEngine(qint64 numIndex, const QString& engineName, const QString& host,
                             const char* pathAndKey, const PagePattern& blockPattern,
                             const PagePattern& linkPattern)
{
    const auto log = [this](const QString& line) {
        if (outputLogFun)
            outputLogFun(line);
    };

    this->numIndex = numIndex;
    lastWriteWord.clear();
    wordNumOneTime = 0;

    const std::optional<QString> word = Gbk::decode(keyWord);
    if (!word) {
        log(QStringLiteral("查询词无法按GBK编码发送：") +
            QString::fromLatin1(keyWord.toHex(' ').toUpper()));
        return 0;
    }
    if (characterCount(*word) < 2)
        return 0;

    const QByteArray target = QByteArray(pathAndKey) + queryValue(keyWord);
    const HttpClient::Reply reply =
        HttpClient::get(host, target, headers, Settings::httpTimeoutSeconds(), cancel);
    switch (reply.kind) {
    case HttpClient::Reply::Kind::Aborted:
        return Aborted;
    case HttpClient::Reply::Kind::TransportFailure:
        log(QStringLiteral("网络异常 reason") + reply.errorMessage);
        trace(QStringLiteral("Reason:  ") + QString::number(reply.errorCode) + QLatin1Char(' ') +
              reply.errorMessage);
        return RequestFailed;
    case HttpClient::Reply::Kind::StatusFailure:
        log(QStringLiteral("Http 访问异常 error code") + QString::number(reply.status));
        return RequestFailed;
    case HttpClient::Reply::Kind::Ok:
        break;
    }

    if (!blockPattern.firstMatch(reply.body)) {
        if (BlockedPage::isVerificationPage(host, reply.finalUrl, reply.body)) {
            log(QStringLiteral("搜索引擎要求验证（可能访问过快），采集暂停：%1 %2")
                    .arg(engineName, *word));
            trace(QStringLiteral("verification page at %1").arg(QString::fromUtf8(reply.finalUrl)));
            return Blocked;
        }
        return 0;
    }

    // The new phrases of this page, in page order, each once.
    QStringList fresh;
    QList<QByteArray> freshKeys;
    QSet<QByteArray> seenOnPage;
    for (const QString& phrase : extractPhrases(reply.body, blockPattern, linkPattern)) {
        if (tellIncludeExclude && tellIncludeExclude(phrase) != 1)
            continue;
        QByteArray key = phrase.toUtf8();
        if ((DBMobj && DBMobj->contains(key)) || seenOnPage.contains(key))
            continue;
        seenOnPage.insert(key);
        fresh.append(phrase);
        freshKeys.append(std::move(key));
    }
    if (fresh.isEmpty())
        return 0;

    for (qsizetype i = 0; i < freshKeys.size(); ++i) {
        if (!DBMobj || !DBMobj->put(freshKeys.at(i))) {
            log(QStringLiteral("写入去重库失败：") + fresh.at(i));
            return WriteFailed;
        }
    }
    // The phrases count as written only once they are in the file: a failed write takes the
    // whole batch back, and nothing of it is counted or logged. The run ends then, so the
    // store holding them does no harm; a resume fills its store from the file.
    if (!writeFile || !writeFile->appendLines(fresh)) {
        log(QStringLiteral("写入文件失败：") +
            (writeFile ? writeFile->errorString() : QStringLiteral("no output file")));
        return WriteFailed;
    }
    for (const QString& phrase : fresh) {
        lastWriteWord = phrase;
        ++wordNumOneTime;
        log(QString::number(wordNumOneTime + numIndex) + QLatin1Char(' ') + phrase);
    }
    return 0;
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

int MySeleBaidu::GatherKeyword(qint64 numIndex)
{
    return gatherFromEngine(numIndex, QStringLiteral("百度"), Settings::baiduHost(), "/s?wd=",
                            blockPattern(), linkPattern());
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

int MySeleSoso::GatherKeyword(qint64 numIndex)
{
    return gatherFromEngine(numIndex, QStringLiteral("搜搜"), Settings::sosoHost(), "/q?w=",
                            blockPattern(), linkPattern());
}

int MySeleGoogle::GatherKeyword(qint64)
{
    if (outputLogFun)
        outputLogFun(QStringLiteral("google"));
    return 0;
}
