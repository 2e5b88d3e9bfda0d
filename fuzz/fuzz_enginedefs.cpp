// libFuzzer target for the engine definitions reader: arbitrary bytes as a user's file. It
// never crashes; a refused file gets one message naming the file; an accepted one holds only
// definitions the rest of the program can use as they are (valid names, compiled patterns, a
// path with "{query}" and no "#", a one-line label, request targets of printable ASCII) and
// reads back the same from the text engineDefinitionsJson makes of it, but not with a key
// given twice.
#include "FuzzCheck.h"
#include "Limits.h"
#include "engines/Engine.h"
#include "engines/EngineCatalogue.h"
#include "engines/EngineDefinition.h"
#include "engines/Extraction.h"
#include "engines/PagePattern.h"

#include <QSet>

namespace {

const QString source = QStringLiteral("fuzz.json");

// A small reply for every accepted definition: enough to run each pattern, short enough
// that a pattern written to backtrack stays quick.
const QByteArray reply = "<title>t</title><div id=\"rs\"><a href=\"s?wd=1\">\xCA\xD6</a></div>"
                         "{\"g\":[{\"q\":\"a\"}],\"s\":[\"b\"]}";

void checkDefinition(const EngineDefinition& engine)
{
    FUZZ_CHECK(!engine.name.isEmpty() && engine.name.size() <= 32);
    FUZZ_CHECK(engine.source == source);
    FUZZ_CHECK(engine.path.startsWith(QLatin1Char('/')) &&
               engine.path.contains(QLatin1String("{query}")));
    FUZZ_CHECK(bool(engine.item) != engine.json.has_value());
    for (const auto* pattern : {&engine.block, &engine.item, &engine.drop})
        FUZZ_CHECK(!*pattern || (*pattern)->isValid());
    if (engine.item)
        FUZZ_CHECK(engine.group >= 0 && engine.group <= engine.item->captureCount());
    for (const char c : engine.userAgent)
        FUZZ_CHECK(c >= 0x20 && c < 0x7F);
    // The label goes into log lines and tab-separated columns; a "#" would cut the word off.
    for (const QChar c : engine.label)
        FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() != 0x7F && c != QChar::LineSeparator);
    FUZZ_CHECK(!engine.path.contains(QLatin1Char('#')));

    const Result<QByteArray> target = requestTarget(engine, QStringLiteral("手机 a&b"));
    FUZZ_CHECK(target.ok());
    for (const char c : *target)
        FUZZ_CHECK(c > 0x20 && c < 0x7F);

    const Extraction extraction = extract(engine, reply, "text/html; charset=gbk");
    FUZZ_CHECK(extraction.phrases.size() <= Limits::Engines::maxPhrases);
    for (const QString& phrase : extraction.phrases)
        FUZZ_CHECK(!phrase.contains(QChar::ReplacementCharacter) && phrase.isValidUtf16());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text = fuzzInput(data, size);
    const Result<QList<EngineDefinition>> engines = parseEngineDefinitions(text, source);
    if (!engines) {
        FUZZ_CHECK(engines.failure().kind == Failure::Kind::Invalid);
        FUZZ_CHECK(
            engines.errorString().startsWith(QStringLiteral("引擎定义文件无效：fuzz.json：")));
        return 0;
    }
    FUZZ_CHECK(engines->size() <= Limits::Engines::maxEngines);
    QSet<QString> names;
    for (const EngineDefinition& engine : *engines) {
        FUZZ_CHECK(!names.contains(engine.name));
        names.insert(engine.name);
        checkDefinition(engine);
    }

    // What is accepted reads back the same.
    const QByteArray written = engineDefinitionsJson(*engines);
    const Result<QList<EngineDefinition>> again = parseEngineDefinitions(written, source);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(engineDefinitionsJson(*again) == written);

    // The same with the first record's label given twice is refused, naming the key.
    if (!engines->isEmpty() && written.size() < Limits::Engines::maxFileBytes - 64) {
        QByteArray twice = written;
        // A key begins a line of the indented text; no string holds a raw line end.
        const QByteArray key = "\n            \"label\": ";
        const qsizetype at = twice.indexOf(key);
        FUZZ_CHECK(at >= 0);
        twice.insert(at + key.size(), "\"x\"," + key);
        const Result<QList<EngineDefinition>> refused = parseEngineDefinitions(twice, source);
        FUZZ_CHECK(!refused.ok());
        FUZZ_CHECK(refused.errorString().contains(QStringLiteral("字段 label：字段重复")));
    }
    return 0;
}
