// libFuzzer target for the extraction by JSON path: arbitrary reply bytes against the built-in
// suggestion engines and a JSONP definition (the block of the README's Sogou example), under
// several Content-Type fields, charsets that iconv converts and one it must not be given
// among them. Phrases never hold U+FFFD, broken UTF-16 or a NUL, never pass the cap, and are
// exactly what a plain reading of the same JSON with QJsonDocument gives for the paths
// "g[*].q" and "[1][*]".
#include "FuzzCheck.h"
#include "Limits.h"
#include "engines/Charset.h"
#include "engines/EngineCatalogue.h"
#include "engines/EngineDefinition.h"
#include "engines/Extraction.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QList<EngineDefinition>& engines()
{
    static const QList<EngineDefinition> all = [] {
        QList<EngineDefinition> list = builtInEngines().value();
        const QByteArray jsonp =
            "{\"engines\":[{\"name\":\"jsonp\",\"label\":\"j\",\"origin\":\"http://h\","
            "\"path\":\"/{query}\",\"block\":\"^\\\\w+\\\\((\\\\[.*\\\\])[^\\\\]]*$\","
            "\"json\":\"[1][*]\",\"drop\":\"</?em>\"}]}";
        list += parseEngineDefinitions(jsonp, QStringLiteral("fuzz")).value();
        return list;
    }();
    return all;
}

// What extraction keeps: text that decoded, and no NUL.
bool whole(const QString& phrase)
{
    return !phrase.contains(QChar::ReplacementCharacter) && phrase.isValidUtf16() &&
           !phrase.contains(QChar(0));
}

// The strings of "g[*].q" and "[1][*]" read without JsonPath.
QStringList plainReading(const QString& engine, const QJsonDocument& document)
{
    QStringList strings;
    if (engine == QLatin1String("baidu-sug")) {
        for (const QJsonValue item : document.object().value(QStringLiteral("g")).toArray()) {
            const QJsonValue q = item.toObject().value(QStringLiteral("q"));
            if (q.isString() && whole(q.toString()))
                strings << q.toString();
        }
    } else {
        const QJsonArray top = document.array();
        if (top.size() > 1) {
            for (const QJsonValue item : top.at(1).toArray()) {
                if (item.isString() && whole(item.toString()))
                    strings << item.toString();
            }
        }
    }
    return strings.mid(0, Limits::Engines::maxPhrases);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray reply = fuzzInput(data, size);
    static const QByteArray contentTypes[] = {QByteArray(),
                                              "application/json; charset=utf-8",
                                              "text/javascript; charset=GBK",
                                              "text/javascript; charset=ISO-8859-1",
                                              "text/plain; charset=gb18030",
                                              "text/javascript; charset=Big5",
                                              "text/javascript; charset=windows-1251",
                                              "text/javascript; charset=UTF-16LE",
                                              "text/javascript; charset=\"utf-8//IGNORE\""};
    for (const EngineDefinition& engine : engines()) {
        if (!engine.json)
            continue;
        for (const QByteArray& contentType : contentTypes) {
            const Extraction extraction = extract(engine, reply, contentType);
            FUZZ_CHECK(extraction.phrases.size() <= Limits::Engines::maxPhrases);
            FUZZ_CHECK(extraction.leftOut == extraction.undecodable + extraction.withNul);
            for (const QString& phrase : extraction.phrases) {
                FUZZ_CHECK(whole(phrase));
                if (engine.name == QLatin1String("bing-sug"))
                    FUZZ_CHECK(!phrase.contains(QChar(0xE000)) && !phrase.contains(QChar(0xE001)));
            }
            FUZZ_CHECK(extraction.jsonError.isEmpty() || extraction.phrases.isEmpty());

            if (engine.name == QLatin1String("baidu-sug") ||
                engine.name == QLatin1String("google-sug")) {
                const ReplyText::Charset charset =
                    engine.replyCharset.value_or(ReplyText::charsetOfContentType(contentType));
                const QJsonDocument document =
                    QJsonDocument::fromJson(ReplyText::toUtf8(reply, charset));
                FUZZ_CHECK(extraction.phrases == plainReading(engine.name, document));
            }
        }
    }
    return 0;
}
