/*
 * Gathers for one engine per object. GatherKeyword decodes the GBK key word given to setKeyword,
 * asks the single engine, and commits its phrases through TickUnit to the output file and the
 * seen-word store, with no edges file and at level 0. wordNumOneTime and lastWriteWord are cleared
 * at each call and set only after a commit succeeds.
 */
#include "MySele.h"

#include "Settings.h"
#include "TickUnit.h"
#include "engines/Charset.h"
#include "engines/EngineAnswer.h"
#include "engines/EngineCatalogue.h"

MySele::MySele(OutputFile* writeFile, LogFunction outputLogFun, SeenWordStore* DBMobj,
               Filter tellIncludeExclude, EngineDefinition definition)
    : writeFile(writeFile), lastWriteWord(), wordNumOneTime(0),
      tellIncludeExclude(std::move(tellIncludeExclude)), numIndex(0), DBMobj(DBMobj),
      outputLogFun(std::move(outputLogFun)), keyWord(), asked(std::move(definition))
{
}

// Adapts the int-valued filter to TickUnit's: a phrase is kept only when the filter returns
// exactly 1. With no filter, an empty function is returned.
TickUnit::Filter MySele::keeps() const
{
    if (!tellIncludeExclude)
        return {};
    return [filter = tellIncludeExclude](const QString& phrase) { return filter(phrase) == 1; };
}

EngineDefinition MySele::builtIn(const QString& name)
{
    // Built once, on the first call. A name that is not found gives a default EngineDefinition.
    static const QList<EngineDefinition> engines = builtInEngines().value();
    return findEngine(engines, name).value_or(EngineDefinition());
}

MySele::~MySele() = default;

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
        // A word that cannot be decoded returns 0, like an engine that was not asked, and logs its
        // bytes in hex.
        return 0;
    }
    const EngineAnswer answer =
        askAll({asked}, *word, Settings::httpTimeoutSeconds(), cancel).constFirst();
    if (!answer.asked())
        return 0;
    const Result<QStringList>& phrases = answer.phrases;
    if (!phrases) {
        const Failure& failure = phrases.failure();
        if (failure.kind == Failure::Kind::Aborted)
            return Aborted;
        log(asked.failureLine(*word, failure));
        return failure.kind == Failure::Kind::Blocked ? Blocked : RequestFailed;
    }

    const Result<TickUnit::Commit> committed = TickUnit::commit(
        {{label(), *phrases}}, numIndex, keeps(), {writeFile, nullptr, DBMobj}, {*word, 0});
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

int MySeleGoogle::GatherKeyword(qint64)
{
    if (outputLogFun)
        outputLogFun(QStringLiteral("google"));
    return 0;
}
