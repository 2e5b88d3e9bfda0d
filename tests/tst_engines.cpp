// Engine definitions: the built-in ones (from the resource linked into gather), reading a
// user's file and refusing a bad one, request targets, reply decoding and the extraction of
// phrases by pattern or by JSON path. Links the engine only.
//
// JSON texts are written with ' for " (see json()): moc does not read raw string literals
// reliably, and a table of JSON in escaped quotes is hard to read.

#include "EnvironmentValue.h"
#include "Limits.h"
#include "Settings.h"
#include "engines/Charset.h"
#include "engines/Engine.h"
#include "engines/EngineCatalogue.h"
#include "engines/EngineDefinition.h"
#include "engines/Extraction.h"
#include "engines/JsonPath.h"
#include "engines/PagePattern.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Reads a reply sample from the engines folder under the test-data path fixed at build time by
// KWGATHER_TEST_DATA. A missing file aborts the whole run through qFatal instead of failing one
// test, so callers can use the bytes without checking them.
QByteArray fixture(const QString& name)
{
    QFile file(QStringLiteral(KWGATHER_TEST_DATA "/engines/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// Loads the whole built-in list on each call and picks one definition by name through findEngine.
// Both a failed load and an unknown name abort the run, so each test can take the returned
// definition as given.
EngineDefinition builtIn(const QString& name)
{
    const Result<QList<EngineDefinition>> engines = builtInEngines();
    if (!engines)
        qFatal("built-in engines: %s", qPrintable(engines.errorString()));
    const std::optional<EngineDefinition> engine = findEngine(*engines, name);
    if (!engine)
        qFatal("no built-in engine %s", qPrintable(name));
    return *engine;
}

// JSON text written with ' for ".
QByteArray json(const char* text)
{
    // Turns every ' into ", so these texts can hold no literal apostrophe. For example
    // json("{'a':'b'}") gives {"a":"b"}, and a written \' becomes \", an escaped quote inside a
    // JSON string, as in the userFile block pattern.
    return QByteArray(text).replace('\'', '"');
}

// One definition from a record's JSON text, for tests of extraction.
EngineDefinition definition(const QByteArray& record)
{
    // Wraps the record in {"engines": [...]} so it goes through the same parser as a whole file,
    // with "test.json" as the source name. A refused record aborts the run, and first() is the
    // only record that was given.
    const Result<QList<EngineDefinition>> engines =
        parseEngineDefinitions("{\"engines\": [" + record + "]}", QStringLiteral("test.json"));
    if (!engines)
        qFatal("%s", qPrintable(engines.errorString()));
    return engines->first();
}


// Engine names whose queries go out as GBK and which send the default user agent. Tests split it
// on ' ' wherever they need the list.
const QString gbkEngines = QStringLiteral("baidu soso");

} // namespace

// Each private slot runs as one test. A slot named X_data fills the table that slot X reads row by
// row through QFETCH, so X runs once per row under that row's name.
class TstEngines : public QObject
{
    Q_OBJECT

private slots:
    // The resource is linked into this program although it links the engine library only.
    void builtInsInOrder()
    {
        const Result<QList<EngineDefinition>> engines = builtInEngines();
        // builtInEngines returns a Result; ok() is checked before the list is dereferenced, and
        // errorString becomes the failure text.
        QVERIFY2(engines.ok(), qPrintable(engines.errorString()));
        QStringList names;
        for (const EngineDefinition& engine : *engines) {
            names << engine.name;
            // Built-in definitions carry an empty source, while those read from a file carry the
            // file's path (see userFile and writtenDefinitionsReadBack).
            QVERIFY(engine.source.isEmpty());
            // The two family engines send the scrapers' own browser; the engines of today's
            // services a current desktop one.
            if (gbkEngines.split(' ').contains(engine.name)) {
                QCOMPARE(engine.userAgent, QByteArray(EngineDefinition::defaultUserAgent));
            } else {
                // Only the platform prefix and a " Chrome/" token are checked, so the version text
                // around them may be anything.
                QVERIFY2(engine.userAgent.startsWith("Mozilla/5.0 (Windows NT 10.0; Win64; x64)") &&
                             engine.userAgent.contains(" Chrome/"),
                         engine.userAgent.constData());
            }
        }
        // The order is that of the built-in resource. userFile depends on it: a user's file
        // replaces engines in place and appends new ones after these seven.
        QCOMPARE(names, QStringList({"baidu", "soso", "baidu-rs", "baidu-sug", "so360-sug",
                                     "bing-sug", "google-sug"}));

        // The two family engines as the scrapers have always had them.
        const EngineDefinition baidu = builtIn(QStringLiteral("baidu"));
        QCOMPARE(baidu.label, QStringLiteral("百度"));
        QCOMPARE(baidu.origin, QStringLiteral("http://www.baidu.com"));
        QCOMPARE(baidu.path, QStringLiteral("/s?wd={query}"));
        // The lazy .*? cuts the block from the id anchor to the first </div> after it. The item
        // pattern's group 1 is the link target and group 2, chosen below, is the link text.
        QCOMPARE(baidu.blockPattern, QStringLiteral("id=\"rs\".*?</div>"));
        QCOMPARE(baidu.itemPattern, QStringLiteral("<a href=\"(s?.*?)\">([^<]*)</a>"));
        QCOMPARE(baidu.group, 2);
        QCOMPARE(baidu.queryCharset, EngineDefinition::QueryCharset::Gbk);
        QCOMPARE(baidu.replyCharset, std::optional(ReplyText::Charset(ReplyText::Charset::Gbk)));
        const EngineDefinition soso = builtIn(QStringLiteral("soso"));
        QCOMPARE(soso.label, QStringLiteral("搜搜"));
        QCOMPARE(soso.origin, QStringLiteral("http://www.soso.com"));
        QCOMPARE(soso.path, QStringLiteral("/q?w={query}"));
        QCOMPARE(soso.blockPattern, QStringLiteral("id=\"rel\".*?</div>"));
        QCOMPARE(soso.itemPattern, QStringLiteral("href=\"(/q?.*?)\">([^<]*)</a>"));
        QCOMPARE(soso.group, 2);
    }

    // What engineDefinitionsJson writes reads back to the same definitions.
    void writtenDefinitionsReadBack()
    {
        // Dereferenced without a check; builtInsInOrder already verifies that the built-ins load.
        const QList<EngineDefinition> engines = *builtInEngines();
        // A round trip of write, parse, write again. Comparing the second output with the first
        // byte for byte shows the written form is stable, not only readable.
        const QByteArray written = engineDefinitionsJson(engines);
        const Result<QList<EngineDefinition>> again =
            parseEngineDefinitions(written, QStringLiteral("again.json"));
        QVERIFY2(again.ok(), qPrintable(again.errorString()));
        QCOMPARE(engineDefinitionsJson(*again), written);
        QCOMPARE(again->size(), engines.size());
        for (qsizetype i = 0; i < engines.size(); ++i) {
            QCOMPARE(again->at(i).path, engines[i].path);
            QCOMPARE(again->at(i).dropPattern, engines[i].dropPattern);
            QCOMPARE(again->at(i).replyCharset, engines[i].replyCharset);
            // The source comes from the name passed to parseEngineDefinitions, not from the JSON.
            // Every re-read record therefore has "again.json", while the built-ins that were
            // written had an empty source.
            QCOMPARE(again->at(i).source, QStringLiteral("again.json"));
        }
    }

    // Every built-in engine on a reply of its documented shape.
    void builtInReplies_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QStringList>("phrases");

        // The expected list holds one phrase twice: extraction keeps duplicates in page order. The
        // header names no charset, so the definition's GBK reply charset decides.
        QTest::newRow("baidu") << "baidu"
                               << "baidu.html" << QByteArray("text/html")
                               << QStringList{"手机报价", "智能手机", "手机 壳", "phone case",
                                              "手机报价"};
        // An empty QByteArray stands for a reply with no Content-Type header at all.
        QTest::newRow("soso") << "soso"
                              << "soso.html" << QByteArray()
                              << QStringList{"手机游戏", "手机钱包", "手机铃声"};
        // The expected phrase keeps its quote characters, so the text taken from the page is not
        // stripped of them.
        QTest::newRow("baidu-rs") << "baidu-rs"
                                  << "baidu-rs.html" << QByteArray("text/html;charset=utf-8")
                                  << QStringList{"手机报价", "智能手机", "手机 \"壳\""};
        QTest::newRow("baidu-sug")
            << "baidu-sug"
            << "baidu-sug.json" << QByteArray() << QStringList{"手机号码", "手机壳", "手机 价格"};
        // A reply with an empty suggestion list is no failure. The slot still requires blockFound
        // and no JSON error; only the phrase list is empty.
        QTest::newRow("baidu-sug without suggestions")
            << "baidu-sug"
            << "baidu-sug-none.json" << QByteArray() << QStringList();
        QTest::newRow("so360-sug")
            << "so360-sug"
            << "so360-sug.json" << QByteArray() << QStringList{"手机壳", "手机游戏", "手机 价格"};
        // The bing-sug definition has a drop pattern that removes the highlight marks from each
        // phrase before it is kept.
        QTest::newRow("bing-sug highlight marks dropped")
            << "bing-sug"
            << "bing-sug.json" << QByteArray("application/json; charset=utf-8")
            << QStringList{"手机壳", "手机游戏", "phone case"};
        QTest::newRow("google-sug utf-8")
            << "google-sug"
            << "google-sug.json" << QByteArray("text/javascript; charset=UTF-8")
            << QStringList{"手机壳", "手机游戏", "手机 价格"};
        // The same phrases come from a GB2312 body only because the charset is read from the
        // Content-Type header. contentTypes shows that GB2312 is decoded as gbk.
        QTest::newRow("google-sug charset from the header")
            << "google-sug"
            << "google-sug-gbk.json" << QByteArray("text/javascript; charset=GB2312")
            << QStringList{"手机壳", "手机游戏", "手机 价格"};
        // Charsets of other regions, which iconv converts.
        QTest::newRow("google-sug Big5 from the header")
            << "google-sug"
            << "google-sug-big5.json" << QByteArray("text/javascript; charset=Big5")
            << QStringList{"手機殼", "手機遊戲", "手機 價格"};
        // A charset outside the Chinese ones is still honoured when the header names it, through
        // iconv.
        QTest::newRow("google-sug windows-1251 from the header")
            << "google-sug"
            << "google-sug-1251.json" << QByteArray("text/javascript; charset=windows-1251")
            << QStringList{"телефон samsung", "телефоны", "телефон 2"};
    }

    void builtInReplies()
    {
        QFETCH(QString, engine);
        QFETCH(QString, file);
        QFETCH(QByteArray, contentType);
        QFETCH(QStringList, phrases);

        // extract takes the definition, the raw reply bytes and the Content-Type value. Every row,
        // whatever the engine kind, must find its block, stay under the phrase cap and report no
        // JSON error.
        const Extraction extraction = extract(builtIn(engine), fixture(file), contentType);
        QCOMPARE(extraction.phrases, phrases);
        QVERIFY(extraction.blockFound);
        QVERIFY(!extraction.truncated);
        QCOMPARE(extraction.jsonError, QString());
    }

    // The exact request target of every built-in engine for three kinds of word.
    void requestTargets_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QByteArray>("target");

        // Each path has one {} where the encoded word goes. The bing-sug path also carries a fixed
        // cvid value that does not change with the word.
        const QList<std::pair<const char*, QByteArray>> paths = {
            {"baidu", "/s?wd={}"},
            {"soso", "/q?w={}"},
            {"baidu-rs", "/s?ie=utf-8&wd={}"},
            {"baidu-sug", "/sugrec?ie=utf-8&json=1&prod=pc&wd={}"},
            {"so360-sug", "/suggest?format=json&word={}"},
            {"bing-sug", "/AS/Suggestions?qry={}&csr=1&cvid=6D1F3A9C0B8E4F2A9C5B7E1D3F0A2C4B"},
            {"google-sug", "/complete/search?client=firefox&oe=utf-8&q={}"},
        };
        for (const auto& [name, path] : paths) {
            // GBK engines percent-encode the word's GBK bytes; every other engine uses its UTF-8
            // bytes.
            const bool gbk = gbkEngines.split(' ').contains(QLatin1String(name));
            // Letters, digits and "-._~" pass unescaped, each space becomes '+', and '&' becomes
            // %26. For example " a  b&c " gives "+a++b%26c+": leading, doubled and trailing spaces
            // are all kept, with no trimming.
            const QList<std::pair<QString, QByteArray>> words = {
                {QStringLiteral("phone-1.x_~"), "phone-1.x_~"},
                {QStringLiteral("手机"), gbk ? "%CA%D6%BB%FA" : "%E6%89%8B%E6%9C%BA"},
                {QStringLiteral("手机 壳"),
                 gbk ? "%CA%D6%BB%FA+%BF%C7" : "%E6%89%8B%E6%9C%BA+%E5%A3%B3"},
                {QStringLiteral(" a  b&c "), "+a++b%26c+"},
            };
            for (const auto& [word, value] : words) {
                // Row names join the engine and the word, e.g. "baidu phone-1.x_~".
                QTest::addRow("%s %s", name, qPrintable(word))
                    << QString::fromLatin1(name) << word << QByteArray(path).replace("{}", value);
            }
        }
    }

    void requestTargets()
    {
        QFETCH(QString, engine);
        QFETCH(QString, word);
        QFETCH(QByteArray, target);

        // The result is only the path and query from the definition's path template; the origin is
        // not part of it.
        const Result<QByteArray> built = requestTarget(builtIn(engine), word);
        QVERIFY2(built.ok(), qPrintable(built.errorString()));
        QCOMPARE(*built, target);
    }

    // A word that cannot be written in the engine's query charset is refused with Kind::Invalid,
    // not sent with characters lost. The same Hangul word is accepted by a UTF-8 engine.
    void wordsWithoutAForm()
    {
        // Hangul has no GBK form; a lone surrogate has no UTF-8 form.
        const Result<QByteArray> gbk =
            requestTarget(builtIn(QStringLiteral("baidu")), QStringLiteral("한국"));
        QVERIFY(!gbk.ok());
        QCOMPARE(gbk.failure().kind, Failure::Kind::Invalid);
        QVERIFY(requestTarget(builtIn(QStringLiteral("baidu-sug")), QStringLiteral("한국")).ok());
        // 0xD800 is a high surrogate with no low surrogate after it, so the string has no UTF-8
        // form.
        const QString broken = QString(QChar(0xD800)) + QStringLiteral("a");
        QVERIFY(!requestTarget(builtIn(QStringLiteral("baidu-sug")), broken).ok());
        // Every "{query}" of the path takes the value.
        const EngineDefinition twice =
            definition(json("{'name':'t','label':'t','origin':'http://h','path':'/"
                            "a?q={query}&oq={query}','json':'x'}"));
        // Both placeholders take the same encoded value: "a b" becomes a+b in each, giving
        // /a?q=a+b&oq=a+b.
        QCOMPARE(*requestTarget(twice, QStringLiteral("a b")), QByteArray("/a?q=a+b&oq=a+b"));
    }

    void origins_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QByteArray>("setting"); // null: unset
        QTest::addColumn<QString>("origin");

        // A host:port setting keeps the engine's own scheme. A whole origin replaces it, with its
        // trailing slash removed. A blank setting leaves the definition's origin.
        QTest::newRow("baidu as defined") << "baidu" << QByteArray() << "http://www.baidu.com";
        QTest::newRow("baidu host and port")
            << "baidu" << QByteArray("127.0.0.1:9") << "http://127.0.0.1:9";
        QTest::newRow("https engine keeps its scheme")
            << "baidu-rs" << QByteArray("localhost:8443") << "https://localhost:8443";
        QTest::newRow("whole origin")
            << "baidu-rs" << QByteArray("http://127.0.0.1:5/") << "http://127.0.0.1:5";
        QTest::newRow("blank setting counts as unset")
            << "soso" << QByteArray("  ") << "http://www.soso.com";
    }

    void origins()
    {
        QFETCH(QString, engine);
        QFETCH(QByteArray, setting);
        QFETCH(QString, origin);

        // The variable's name comes from the engine's name, e.g. KWGATHER_BAIDU_HOST for baidu
        // (see hostVariables).
        const QByteArray variable = Settings::engineHostVariable(engine).toLatin1();
        EnvironmentValue value(variable.constData(), setting);
        QCOMPARE(engineOrigin(builtIn(engine)).value(), origin);
    }

    // A host setting is checked as a definition's origin is, and refused with the name of
    // the setting only: its value may hold a password.
    void badHostSettings_data()
    {
        QTest::addColumn<QByteArray>("setting");
        // Every row puts "secret" somewhere the setting may not hold it. The slot checks both that
        // the setting is refused and that the message never repeats the value.
        QTest::newRow("user and password") << QByteArray("user:secret@127.0.0.1:9");
        QTest::newRow("whole origin with a password") << QByteArray("http://user:secret@h");
        QTest::newRow("path") << QByteArray("h/secret");
        QTest::newRow("query") << QByteArray("h?secret");
        QTest::newRow("fragment") << QByteArray("h#secret");
        QTest::newRow("port 0") << QByteArray("h:0");
        QTest::newRow("port too large") << QByteArray("h:65536");
        QTest::newRow("empty port") << QByteArray("h:");
        QTest::newRow("port not a number") << QByteArray("h:secret");
        QTest::newRow("other scheme") << QByteArray("ftp://h");
    }

    void badHostSettings()
    {
        QFETCH(QByteArray, setting);
        // The same name that engineHostVariable gives for baidu-sug, written out so the message
        // prefix can be compared literally.
        EnvironmentValue value("KWGATHER_BAIDU_SUG_HOST", setting);
        const Result<QString> origin = engineOrigin(builtIn(QStringLiteral("baidu-sug")));
        QVERIFY(!origin.ok());
        // The message names the variable and never quotes its value.
        QVERIFY2(
            origin.errorString().startsWith(QStringLiteral("设置 KWGATHER_BAIDU_SUG_HOST 无效：")),
            qPrintable(origin.errorString()));
        QVERIFY2(!origin.errorString().contains(QStringLiteral("secret")),
                 qPrintable(origin.errorString()));
        // Loading the engines refuses it, with no file of the user's as with one.
        EnvironmentValue noFile("KWGATHER_ENGINES", QByteArray());
        EnvironmentValue noConfig("XDG_CONFIG_HOME", "/nonexistent");
        const Result<QList<EngineDefinition>> engines = loadEngines(QString());
        QVERIFY(!engines.ok());
        QCOMPARE(engines.failure().kind, Failure::Kind::Invalid);
        QCOMPARE(engines.errorString(), origin.errorString());
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("engines.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"engines\": []}");
        file.close();
        // A file with an empty engine list changes nothing: the bad host setting is still reported
        // with the identical message.
        QCOMPARE(loadEnginesFile(path, true).errorString(), origin.errorString());
    }

    void hostVariables()
    {
        // The name is upper-cased, '-' becomes '_', and the result is wrapped in KWGATHER_ and
        // _HOST: so360-sug gives KWGATHER_SO360_SUG_HOST.
        QCOMPARE(Settings::engineHostVariable(QStringLiteral("baidu")),
                 QStringLiteral("KWGATHER_BAIDU_HOST"));
        QCOMPARE(Settings::engineHostVariable(QStringLiteral("so360-sug")),
                 QStringLiteral("KWGATHER_SO360_SUG_HOST"));
    }

    // Every way a file can be wrong, each refused with one message naming what is wrong.
    void badFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason"); // the message after "引擎定义文件无效：<path>："

        // A record with every required field but neither item nor json. Rows add one of the two,
        // and "neither item nor json" shows that good alone is refused.
        const QByteArray good =
            json("'name':'x','label':'X','origin':'https://h.example','path':'/s?q={query}'");
        // file wraps records in the engines array; one wraps a field list in braces as the only
        // record.
        const auto file = [](const QByteArray& records) {
            return "{\"engines\":[" + records + "]}";
        };
        const auto one = [&](const QByteArray& fields) { return file("{" + fields + "}"); };

        // After "不是有效的 JSON：" the message carries the parser's own detail, so badFiles compares
        // only the prefix for rows whose reason ends that way.
        QTest::newRow("not json") << QByteArray("{\"engines\": [") << "不是有效的 JSON：";
        QTest::newRow("not an object") << QByteArray("[]") << "应为 JSON 对象 {\"engines\": [...]}";
        QTest::newRow("no engines") << QByteArray("{}") << "字段 engines：缺少此字段";
        QTest::newRow("engines not an array")
            << QByteArray("{\"engines\":{}}") << "字段 engines：应为数组";
        QTest::newRow("unknown top field")
            << QByteArray("{\"engines\":[],\"x\":1}") << "字段 x：未知字段";
        // Until a record's name is read, the record is named by its position ("第 1 个"); after
        // that, by its name.
        QTest::newRow("record not an object") << file("1") << "引擎 第 1 个：应为 JSON 对象";
        QTest::newRow("no name") << one(json("'label':'X'"))
                                 << "引擎 第 1 个：字段 name：缺少此字段";
        QTest::newRow("name not a string")
            << one(json("'name':5")) << "引擎 第 1 个：字段 name：应为字符串";
        QTest::newRow("bad name")
            << one(json("'name':'Baidu'"))
            << "引擎 第 1 个：字段 name：名称应为 1 到 32 个小写字母、数字或“-”，不以“-”开头";
        // Two records with the same name: the second one is refused, and the message names the
        // engine, not a position.
        QTest::newRow("duplicate name")
            << file("{" + good + json(",'json':'a'},{") + good + json(",'json':'a'}"))
            << "引擎 x：字段 name：名称重复";
        QTest::newRow("unknown field")
            << one(good + json(",'json':'a','jsonpath':'a'")) << "引擎 x：字段 jsonpath：未知字段";
        QTest::newRow("missing field")
            << one(json("'name':'x','label':'X','path':'/{query}','json':'a'"))
            << "引擎 x：字段 origin：缺少此字段";
        QTest::newRow("wrong type")
            << one(good + json(",'json':['a']")) << "引擎 x：字段 json：应为字符串";
        QTest::newRow("bad origin")
            << one(json("'name':'x','label':'X','origin':'ftp://h','path':'/{query}','json':'a'"))
            << "引擎 x：字段 origin：应为 http://主机[:端口] 或 https://主机[:端口]";
        QTest::newRow("origin with a path")
            << one(json(
                   "'name':'x','label':'X','origin':'http://h/s','path':'/{query}','json':'a'"))
            << "引擎 x：字段 origin：应为 http://主机[:端口] 或 https://主机[:端口]";
        QTest::newRow("no {query}")
            << one(json("'name':'x','label':'X','origin':'http://h','path':'/s?q=','json':'a'"))
            << "引擎 x：字段 path：缺少 {query}";
        // The JSON escapes put a real CR and LF into the path, so the check sees line-end
        // characters, not backslashes.
        QTest::newRow("path with a line end")
            << one(json("'name':'x','label':'X','origin':'http://h','path':'/{query}\\r\\nX: "
                        "y','json':'a'"))
            << "引擎 x：字段 path：应以“/”开头，由可打印的 ASCII 字符组成，不含空格，至多 2000 "
               "个字符";
        QTest::newRow("path with a fragment")
            << one(json(
                   "'name':'x','label':'X','origin':'http://h','path':'/s#q={query}','json':'a'"))
            << "引擎 x：字段 path：不能含“#”（其后的部分不会发给搜索引擎）";
        QTest::newRow("origin with a password")
            << one(json(
                   "'name':'x','label':'X','origin':'http://u:p@h','path':'/{query}','json':'a'"))
            << "引擎 x：字段 origin：应为 http://主机[:端口] 或 https://主机[:端口]";
        QTest::newRow("origin with port 0")
            << one(json(
                   "'name':'x','label':'X','origin':'http://h:0','path':'/{query}','json':'a'"))
            << "引擎 x：字段 origin：应为 http://主机[:端口] 或 https://主机[:端口]";
        // Each control character is written as a JSON escape inside the label, including U+2028, a
        // line separator outside ASCII. The label is closed by the literal b" appended after
        // json(), because the escape must not pass through the quote replacement.
        for (const char* control : {"\\n", "\\r", "\\t", "\\u0000", "\\u2028"}) {
            QTest::addRow("label with %s", control)
                << one(json("'name':'x','origin':'http://h','path':'/"
                            "{query}','json':'a','label':'a") +
                       control + "b\"")
                << "引擎 x：字段 label：不能含换行、制表符等控制字符";
        }
        QTest::newRow("key twice in a record") << one(good + json(",'json':'a','json':'b'"))
                                               << "引擎 x：字段 json：字段重复（只能出现一次）";
        // A second name in a record makes the record's name ambiguous, so the message falls back
        // to naming it by position.
        QTest::newRow("name twice in a record")
            << one(good + json(",'json':'a','name':'y'"))
            << "引擎 第 1 个：字段 name：字段重复（只能出现一次）";
        QTest::newRow("key twice, written with an escape")
            << file("{" + good + json(",'json':'a'},") +
                    json("{'name':'z','label':'Z','origin':'http://h','path':'/{query}',"
                         "'json':'a','\\u006aso\\u006e':'b'}"))
            << "引擎 z：字段 json：字段重复（只能出现一次）";
        QTest::newRow("engines twice") << QByteArray("{\"engines\":[],\"engines\":[]}")
                                       << "字段 engines：字段重复（只能出现一次）";
        QTest::newRow("bad query charset")
            << one(good + json(",'json':'a','query_charset':'big5'"))
            << "引擎 x：字段 query_charset：不支持的字符集“big5”（可用 gbk、utf-8）";
        // A reply charset must be a name iconv knows, or one of the listed names; an unknown name
        // is refused when the file is loaded, not when a reply arrives.
        QTest::newRow("bad reply charset")
            << one(good + json(",'json':'a','reply_charset':'x-no-such-charset'"))
            << "引擎 x：字段 reply_charset：不支持的字符集“x-no-such-charset”（可用 "
               "header、utf-8、gbk、gb18030 或本机 iconv 认识的其他字符集名，如 big5）";
        // The "//" option suffix that iconv understands is refused here, so a definition cannot
        // pass options to iconv.
        QTest::newRow("reply charset with iconv options")
            << one(good + json(",'json':'a','reply_charset':'utf-8//IGNORE'"))
            << "引擎 x：字段 reply_charset：不支持的字符集“utf-8//IGNORE”（可用 "
               "header、utf-8、gbk、gb18030 或本机 iconv 认识的其他字符集名，如 big5）";
        QTest::newRow("user agent with a line end")
            << one(good + json(",'json':'a','user_agent':'a\\nb'"))
            << "引擎 x：字段 user_agent：应为可打印的 ASCII 字符，至多 512 个";
        QTest::newRow("bad match_on") << one(good + json(",'json':'a','match_on':'html'"))
                                      << "引擎 x：字段 match_on：应为 text 或 bytes";
        QTest::newRow("both item and json") << one(good + json(",'json':'a','item':'(a)'"))
                                            << "引擎 x：字段 item：item 与 json 须有且只有一个";
        QTest::newRow("neither item nor json")
            << one(good) << "引擎 x：字段 item：item 与 json 须有且只有一个";
        // Pattern errors carry the regular expression library's own message and offset after the
        // field prefix.
        QTest::newRow("pattern does not compile")
            << one(good + json(",'item':'(a'"))
            << "引擎 x：字段 item：正则表达式无法编译：missing closing parenthesis (offset 2)";
        QTest::newRow("block does not compile") << one(good + json(",'block':'[z-a]','json':'a'"))
                                                << "引擎 x：字段 block：正则表达式无法编译：range "
                                                   "out of order in character class (offset 3)";
        QTest::newRow("\\C refused in text mode")
            << one(good + json(",'item':'(\\\\C)'"))
            << "引擎 x：字段 item：正则表达式无法编译：using \\C is disabled by the application "
               "(offset 3)";
        QTest::newRow("empty pattern")
            << one(good + json(",'item':''")) << "引擎 x：字段 item：不能为空";
        // The default group is 1: "no group in item" reports group 1 against an item with no
        // groups.
        QTest::newRow("group out of range")
            << one(good + json(",'item':'(a)(b)','group':3"))
            << "引擎 x：字段 group：分组 3 超出范围：item 有 2 个分组";
        QTest::newRow("no group in item")
            << one(good + json(",'item':'a'"))
            << "引擎 x：字段 group：分组 1 超出范围：item 有 0 个分组";
        // 1e300 is a whole number as a JSON double, so it is refused as out of range, not as a
        // non-integer, and is printed as 1e+300.
        QTest::newRow("huge group") << one(good + json(",'item':'(a)','group':1e300"))
                                    << "引擎 x：字段 group：分组 1e+300 超出范围：item 有 1 个分组";
        QTest::newRow("group not an integer")
            << one(good + json(",'item':'(a)','group':1.5")) << "引擎 x：字段 group：应为整数";
        QTest::newRow("group with json")
            << one(good + json(",'json':'a','group':1")) << "引擎 x：字段 group：只用于 item";
        // Path errors give a position in the path; position 1 here points just past "g", where the
        // bracket content is wrong.
        QTest::newRow("json path does not parse")
            << one(good + json(",'json':'g[x].q'"))
            << "引擎 x：字段 json：路径无法解析：位置 1：方括号内应为下标数字或 *";
        QTest::newRow("json path with an empty key")
            << one(good + json(",'json':'a..b'"))
            << "引擎 x：字段 json：路径无法解析：位置 2：“.”前缺少键名或下标";
        // The loop runs maxEngines + 1 times and names the records e0, e1, and so on. Replacing
        // "x" in quotes changes only the name, because the label is "X". With the limit of 64
        // named in the message, 65 records go in.
        QByteArray many;
        for (int i = 0; i <= Limits::Engines::maxEngines; ++i)
            many += (i ? "," : "") + QByteArray("{" + good + ",\"json\":\"a\"}")
                                         .replace("\"x\"", "\"e" + QByteArray::number(i) + "\"");
        QTest::newRow("too many engines") << file(many) << "字段 engines：引擎多于 64 个";
        // The padding alone makes the file larger than maxFileBytes. The reason expected is the
        // size, not the unknown "comment" field, so size is checked before the content is parsed.
        QTest::newRow("too large") << (one(good + ",\"json\":\"a\",\"comment\":\"") +
                                       QByteArray(Limits::Engines::maxFileBytes, 'x') + "\"}]}")
                                   << "文件大于 1048576 字节";
    }

    void badFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("engines.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Comparing the written count makes a short write fail here, not show up later as a wrong
        // message.
        QCOMPARE(file.write(content), content.size());
        file.close();

        const Result<QList<EngineDefinition>> engines = loadEnginesFile(path, true);
        QVERIFY(!engines.ok());
        QCOMPARE(engines.failure().kind, Failure::Kind::Invalid);
        // The full message is the fixed prefix, the file's path, a full-width colon and the row's
        // reason.
        const QString expected =
            QStringLiteral("引擎定义文件无效：") + path + QStringLiteral("：") + reason;
        // Only JSON syntax errors are matched by prefix, because the parser's detail follows;
        // every other reason must match exactly.
        if (reason.endsWith(QStringLiteral("JSON：")))
            QVERIFY2(engines.errorString().startsWith(expected), qPrintable(engines.errorString()));
        else
            QCOMPARE(engines.errorString(), expected);
    }

    // A user's file replaces a built-in engine in place and adds one after the built-ins.
    void userFile()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("engines.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // \\\\. in the C++ text is \\. in the JSON and \. in the pattern, a literal dot. The
        // sogou-sug block captures the bracketed array after the call up to the last ']' of the
        // reply.
        file.write(
            json("{'engines': ["
                 "            {'name': 'sogou-sug', 'label': '搜狗建议', 'origin': "
                 "'https://www.sogou.com',"
                 "             'path': '/suggnew/ajajjson?key={query}&type=web', 'reply_charset': "
                 "'header',"
                 "             'block': 'window\\\\.sogou\\\\.sug\\\\((\\\\[.*\\\\])[^\\\\]]*$', "
                 "'json': '[1][*]'},"
                 "            {'name': 'baidu', 'label': '百度（本地）', 'origin': "
                 "'http://127.0.0.1:8080',"
                 "             'path': '/s?wd={query}&rn=50', 'query_charset': 'gbk', "
                 "'reply_charset': 'gbk',"
                 "             'block': 'id=\\'rs\\'.*?</div>', 'item': '<a[^>]*>([^<]*)</a>'}"
                 "        ]}"));
        file.close();

        const Result<QList<EngineDefinition>> engines = loadEnginesFile(path, true);
        QVERIFY2(engines.ok(), qPrintable(engines.errorString()));
        QStringList names;
        for (const EngineDefinition& engine : *engines)
            names << engine.name;
        // The replaced engine keeps first place, and the new engine is appended after all seven
        // built-ins.
        QCOMPARE(names, QStringList({"baidu", "soso", "baidu-rs", "baidu-sug", "so360-sug",
                                     "bing-sug", "google-sug", "sogou-sug"}));
        const EngineDefinition& baidu = engines->first();
        QCOMPARE(baidu.label, QStringLiteral("百度（本地）"));
        // The replaced definition takes the file's path as its source, while the untouched
        // built-in after it keeps an empty one.
        QCOMPARE(baidu.source, path);
        QVERIFY(engines->at(1).source.isEmpty());
        // The user's path keeps its extra &rn=50, and query_charset gbk makes the word go out as
        // GBK.
        QCOMPARE(*requestTarget(baidu, QStringLiteral("手机")),
                 QByteArray("/s?wd=%CA%D6%BB%FA&rn=50"));
        // Matching on text: the markup anchor gives nothing, the GBK page is decoded first.
        const Extraction local = extract(baidu, fixture(QStringLiteral("baidu.html")));
        QCOMPARE(local.phrases,
                 QStringList({"手机报价", "智能手机", "手机 壳", "phone case", "手机报价"}));

        const EngineDefinition& sogou = engines->last();
        // A JSONP reply in GBK bytes. The block's group is the array ["word",[s1,s2],[...]], and
        // the path [1][*] takes the strings of its second element, giving two phrases. The third
        // element is never read.
        const QByteArray reply =
            "window.sogou.sug([\"\xCA\xD6\xBB\xFA\",[\"\xCA\xD6\xBB\xFA\xBF\xC7\","
            "\"\xCA\xD6\xBB\xFA\xD3\xCE\xCF\xB7\"],"
            "[\"0;0;0;0\",\"0;0;0;0\"]],-1);\n";
        const Extraction jsonp = extract(sogou, reply, "text/javascript; charset=GBK");
        QCOMPARE(jsonp.phrases, QStringList({"手机壳", "手机游戏"}));
        // With reply_charset "header", the GBK named in the Content-Type is used and reported in
        // its lower-case form.
        QCOMPARE(jsonp.charset, QStringLiteral("gbk"));
    }

    void filePaths()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // With XDG_CONFIG_HOME set and KWGATHER_ENGINES cleared, the default file is
        // <config>/kwgather/engines.json. A path passed in is returned unchanged.
        EnvironmentValue config("XDG_CONFIG_HOME", folder.path().toUtf8());
        EnvironmentValue unset("KWGATHER_ENGINES", QByteArray());
        const QString defaultPath = folder.filePath(QStringLiteral("kwgather/engines.json"));
        QCOMPARE(definitionsFilePath(QString()), defaultPath);
        QCOMPARE(definitionsFilePath(QStringLiteral("/x/mine.json")),
                 QStringLiteral("/x/mine.json"));

        // A missing default file: the built-ins alone.
        const Result<QList<EngineDefinition>> builtIns = loadEngines(QString());
        QVERIFY2(builtIns.ok(), qPrintable(builtIns.errorString()));
        QCOMPARE(builtIns->size(), builtInEngines()->size());

        // A default file that is there is read.
        QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("kwgather"))));
        QFile file(defaultPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file starts with a UTF-8 byte order mark, which the loader must accept before the
        // JSON.
        file.write("\xEF\xBB\xBF"); // a byte order mark is no error
        file.write(json("{'engines':[{'name':'mine','label':'M','origin':'http://h','path':'/"
                        "{query}','json':'a'}]}"));
        file.close();
        QCOMPARE(loadEngines(QString())->last().name, QStringLiteral("mine"));

        // A folder is no file.
        QVERIFY(!loadEnginesFile(folder.path(), true).ok());

        // A named file that is missing is an error, by the option or by the setting.
        const QString missing = folder.filePath(QStringLiteral("missing.json"));
        // A file that was named, unlike the default, must exist. The message carries the usual
        // prefix and the path.
        QVERIFY(!loadEngines(missing).ok());
        QVERIFY(loadEngines(missing).errorString().startsWith(QStringLiteral("引擎定义文件无效：") +
                                                              missing));
        {
            // A path set in KWGATHER_ENGINES becomes the default path, and a missing one is an
            // error. A path passed to loadEngines still takes precedence over it.
            EnvironmentValue setting("KWGATHER_ENGINES", missing.toUtf8());
            QCOMPARE(definitionsFilePath(QString()), missing);
            QVERIFY(!loadEngines(QString()).ok());
            // The option wins over the setting.
            QCOMPARE(loadEngines(defaultPath)->last().name, QStringLiteral("mine"));
        }
    }

    // Decoding a reply: lenient, one U+FFFD per byte that does not decode, and never a byte
    // of ASCII taken along with a broken character.
    void replyText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("charset");
        QTest::addColumn<QString>("text");

        QTest::newRow("gbk") << QByteArray("\xCA\xD6\xBB\xFA<b>") << "gbk"
                             << "手机<b>";
        // A GBK lead byte followed by '<' gives one U+FFFD, and the '<' is read again as itself.
        QTest::newRow("gbk lead byte before <") << QByteArray("\x81<a") << "gbk"
                                                << "\uFFFD<a";
        // 0x80 is the euro sign in GBK as iconv reads it (as in code page 936).
        QTest::newRow("gbk bytes outside gbk") << QByteArray("a\x80\xFF"
                                                             "b")
                                               << "gbk"
                                               << "a€\uFFFDb";
        QTest::newRow("gbk lead byte at the end") << QByteArray("ab\xCA") << "gbk"
                                                  << "ab\uFFFD";
        QTest::newRow("gbk with an ascii trail byte") << QByteArray("\x81\x40") << "gbk"
                                                      << "丂";
        QTest::newRow("gb2312 label is gbk") << QByteArray("\x81\x40") << "GB2312"
                                             << "丂";
        QTest::newRow("gb18030 four bytes") << QByteArray("\x81\x30\x81\x30") << "gb18030"
                                            << "\u0080";
        // The two bytes of a cut-short four-byte sequence give a single U+FFFD, and "0z" is kept
        // as ASCII.
        QTest::newRow("gb18030 cut short before ascii") << QByteArray("\x81\x30z") << "gb18030"
                                                        << "\uFFFD0z";
        QTest::newRow("utf-8") << QByteArray("\xE6\x89\x8B") << "utf-8"
                               << "手";
        // Two bytes of a cut-short three-byte sequence give two U+FFFD, one per byte, and the '<'
        // survives.
        QTest::newRow("utf-8 cut short before <") << QByteArray("\xE6\x89<") << "utf-8"
                                                  << "\uFFFD\uFFFD<";
        QTest::newRow("utf-8 overlong") << QByteArray("\xC0\xAF") << "utf8"
                                        << "\uFFFD\uFFFD";
        QTest::newRow("utf-8 surrogate") << QByteArray("\xED\xA0\x80") << "utf-8"
                                         << "\uFFFD\uFFFD\uFFFD";
        QTest::newRow("utf-8 above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << "utf-8"
                                              << "\uFFFD\uFFFD\uFFFD\uFFFD";
        // iso-8859-1 is decoded as windows-1252: 0x80 becomes the euro sign, while 0x81, which
        // windows-1252 leaves undefined, stays U+0081.
        QTest::newRow("latin1 is windows-1252") << QByteArray("\x80\xE9\x81") << "iso-8859-1"
                                                << "€é\u0081";
        // Under us-ascii a high byte is not replaced: 0xA0 comes out as U+00A0.
        QTest::newRow("us-ascii") << QByteArray("a\xA0") << "us-ascii"
                                  << "a\u00A0";
        QTest::newRow("big5 through iconv") << QByteArray("\xA4\xE2\xBE\xF7") << "Big5"
                                            << "手機";
        QTest::newRow("big5 lead byte before <") << QByteArray("\xA4<a") << "big5"
                                                 << "\uFFFD<a";
        QTest::newRow("windows-1251 through iconv") << QByteArray("\xCF\xF0\xE8") << "windows-1251"
                                                    << "При";
        QTest::newRow("koi8-r through iconv") << QByteArray("\xF0\xD2\xC9") << "KOI8-R"
                                              << "При";
    }

    void replyText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, charset);
        QFETCH(QString, text);

        // Names are looked up without regard to case and accept aliases such as "utf8", "GB2312"
        // and "KOI8-R". Every row must name a known charset.
        const std::optional<ReplyText::Charset> known = ReplyText::charsetByName(charset.toUtf8());
        QVERIFY(known.has_value());
        QCOMPARE(ReplyText::decode(bytes, *known), text);
    }

    void contentTypes_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("charset");

        // Without a charset parameter, or with one that is not accepted, the reply is read as
        // UTF-8.
        QTest::newRow("none") << QByteArray() << "utf-8";
        QTest::newRow("no parameter") << QByteArray("text/html") << "utf-8";
        QTest::newRow("gbk") << QByteArray("text/html; charset=GBK") << "gbk";
        // The parameter name matches in any case, blanks around '=' and the value are ignored,
        // quotes are removed, and GB2312 maps to gbk.
        QTest::newRow("quoted, spaced") << QByteArray("text/html ;Charset = \"gb2312\" ") << "gbk";
        // The charset parameter is found after other parameters, and ISO-8859-1 is reported as
        // windows-1252.
        QTest::newRow("after another parameter")
            << QByteArray("text/plain; format=flowed; charset=ISO-8859-1") << "windows-1252";
        QTest::newRow("unknown") << QByteArray("text/html; charset=x-no-such-charset") << "utf-8";
        QTest::newRow("big5") << QByteArray("text/javascript; charset=BIG5") << "big5";
        QTest::newRow("windows-1251")
            << QByteArray("text/html; charset=windows-1251") << "windows-1251";
        // A label is passed to iconv only when it is a plain name: no "//" options.
        QTest::newRow("iconv options") << QByteArray("text/html; charset=utf-8//IGNORE") << "utf-8";
        // A converter iconv has but no browser knows is not the reply's to pick.
        QTest::newRow("iconv, not a web label")
            << QByteArray("text/html; charset=UTF-7") << "utf-8";
        QTest::newRow("an EBCDIC code page") << QByteArray("text/html; charset=IBM037") << "utf-8";
        // A 41-character label is not looked up at all and falls back to UTF-8.
        QTest::newRow("too long") << QByteArray("text/html; charset=" + QByteArray(41, 'a'))
                                  << "utf-8";
        QTest::newRow("charset without a value") << QByteArray("text/html; charset") << "utf-8";
    }

    void contentTypes()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QString, charset);
        // charsetName gives the lower-case form used in reports, e.g. "gbk" for GBK or gb2312.
        QCOMPARE(ReplyText::charsetName(ReplyText::charsetOfContentType(contentType)), charset);
    }

    void jsonPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QStringList>("strings");
        QTest::addColumn<QString>("deadEnd");

        // Strings are collected in document order. Members without the key and values that are not
        // strings are passed over silently.
        QTest::newRow("key and each")
            << "g[*].q" << json("{'g':[{'q':'a'},{'x':1},{'q':2},{'q':'b'}]}")
            << QStringList{"a", "b"} << "";
        QTest::newRow("index then each")
            << "[1][*]" << json("['w',['a','b',3,'c']]") << QStringList{"a", "b", "c"} << "";
        QTest::newRow("nested each")
            << "newList[*][*].word"
            << json("{'newList':[[{'word':'a'}],[],[{'word':'b'},{'word':'c'}]]}")
            << QStringList{"a", "b", "c"} << "";
        QTest::newRow("deep keys")
            << "AS.Results[*].Suggests[*].Txt"
            << json("{'AS':{'Results':[{'Suggests':[{'Txt':'a'},{'Txt':'b'}]}]}}")
            << QStringList{"a", "b"} << "";
        // deadEnd is reported only when nothing was collected. It is the path up to and including
        // the first step that found nothing: "g" when the key is absent, the whole "s[*].q" when
        // the last step met only strings.
        QTest::newRow("missing key") << "g[*].q" << json("{'q':'x'}") << QStringList() << "g";
        QTest::newRow("index past the end") << "[1][*]" << json("['w']") << QStringList() << "[1]";
        QTest::newRow("key on an array")
            << "s[*].q" << json("{'s':['a']}") << QStringList() << "s[*].q";
        QTest::newRow("only non-strings")
            << "s[*]" << json("{'s':[1,{}]}") << QStringList() << "s[*]";
        // Keys may hold blanks and any Unicode: everything up to '.' or '[' is the key.
        QTest::newRow("key with blanks and unicode")
            << "相关 词.a" << json("{'相关 词':{'a':'x'}}") << QStringList{"x"} << "";
    }

    void jsonPaths()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, document);
        QFETCH(QStringList, strings);
        QFETCH(QString, deadEnd);

        const Result<JsonPath> parsed = JsonPath::parse(path);
        QVERIFY2(parsed.ok(), qPrintable(parsed.errorString()));
        const QJsonDocument json = QJsonDocument::fromJson(document);
        // The root is taken as an array or an object, as the document shows.
        const QJsonValue root =
            json.isArray() ? QJsonValue(json.array()) : QJsonValue(json.object());
        const JsonPath::Collected collected = parsed->collect(root, 100);
        QCOMPARE(collected.strings, strings);
        QCOMPARE(collected.deadEnd, deadEnd);
    }

    void badJsonPaths_data()
    {
        QTest::addColumn<QString>("path");
        // Each path breaks one rule: empty, a leading or trailing dot, an empty key, an empty,
        // open, negative or non-numeric index, a stray ']', text after ']' without a dot, a dot
        // before '[', or an index too large.
        for (const char* path : {"", ".a", "a.", "a..b", "a[", "a[]", "a[-1]", "a[1x]", "a]",
                                 "a[1]b", "[*]a", "a.[1]", "a[1234567890]"})
            QTest::newRow(path) << QString::fromLatin1(path);
        // One character over maxJsonPathLength; the next row has one [0] step over
        // maxJsonPathSteps.
        QTest::newRow("too long") << QString(Limits::Engines::maxJsonPathLength + 1,
                                             QLatin1Char('a'));
        QString steps;
        for (int i = 0; i <= Limits::Engines::maxJsonPathSteps; ++i)
            steps += QStringLiteral("[0]");
        QTest::newRow("too many steps") << steps;
    }

    void badJsonPaths()
    {
        QFETCH(QString, path);
        QVERIFY(!JsonPath::parse(path).ok());
    }

    // What a person needs when a definition finds nothing.
    void diagnostics()
    {
        const EngineDefinition baidu = builtIn(QStringLiteral("baidu"));
        // A GBK page without the id="rs" block. Its title uses an upper-case tag with an attribute
        // and spans a line break.
        const QByteArray noBlock =
            "<html><head><TITLE lang=x>\xB0\xD9\xB6\xC8\n  verify </title></head>"
            "<body>\xC7\xEB\xCA\xE4\xC8\xEB</body></html>";
        const Extraction missing = extract(baidu, noBlock);
        QVERIFY(!missing.blockFound);
        // The title is decoded by the reply charset, with the line break and blanks between words
        // collapsed to one space.
        QCOMPARE(missing.title, QStringLiteral("百度 verify"));
        QVERIFY(missing.excerpt.startsWith(QStringLiteral("<html><head><TITLE")));
        QVERIFY(missing.excerpt.contains(QStringLiteral("请输入")));
        QCOMPARE(missing.charset, QStringLiteral("gbk"));

        // When the block is found, the excerpt starts at the block's match, not at the top of the
        // page, and is cut to 200 characters.
        const Extraction found = extract(baidu, fixture(QStringLiteral("baidu.html")));
        QVERIFY(found.excerpt.startsWith(
            QStringLiteral("id=\"rs\"><table cellpadding=\"0\"><tr><th class=\"tt\">相关搜索")));
        QCOMPARE(found.excerpt.size(), 200);

        const EngineDefinition sug = builtIn(QStringLiteral("baidu-sug"));
        const Extraction broken = extract(sug, "{\"g\":[");
        // Cut-off JSON gives a parser message that includes a position, and no phrases.
        QVERIFY(broken.jsonError.contains(QStringLiteral("（位置 ")));
        QVERIFY(broken.phrases.isEmpty());
        const Extraction none = extract(sug, fixture(QStringLiteral("baidu-sug-none.json")));
        // A well-formed reply that yields nothing reports the path prefix where collection
        // stopped, with no JSON error.
        QCOMPARE(none.jsonDeadEnd, QStringLiteral("g"));
        QCOMPARE(none.jsonError, QString());

        // A page that begins with blank lines shows its text, not the blanks: lines trimmed,
        // blank ones left out, 200 characters at most.
        const QByteArray blankStart =
            QByteArray(" \r\n", 3).repeated(60) + "\t<html>\n \n  <body>" + QByteArray(400, 'x');
        const Extraction blank = extract(sug, blankStart);
        QVERIFY2(blank.excerpt.startsWith(QStringLiteral("<html>\n<body>xxx")),
                 qPrintable(blank.excerpt));
        QCOMPARE(blank.excerpt.size(), 200);

        // The JSON of baidu-rs sits in the block; without the block there is nothing to parse.
        const Extraction rs = extract(builtIn(QStringLiteral("baidu-rs")), "<div id=\"rs\"></div>");
        // An empty div is not counted as a found block; the UTF-8 charset is still reported.
        QVERIFY(!rs.blockFound);
        QCOMPARE(rs.charset, QStringLiteral("utf-8"));
    }

    // Phrases that do not decode are left out, the rest are taken verbatim; group and drop
    // work on the decoded text.
    void phraseRules_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("phrases");
        QTest::addColumn<qsizetype>("leftOut");

        const QByteArray head =
            json("'name':'t','label':'t','origin':'http://h','path':'/{query}',");
        // Of four items, the first decodes, the lone lead byte and the "a" followed by 0xFF do
        // not, and the empty one is kept. That gives two phrases and leftOut 2.
        QTest::newRow("undecodable gbk phrase left out")
            << head + json("'reply_charset':'gbk','item':'<i>(.*?)</i>'")
            << QByteArray("<i>\xCA\xD6</i><i>\x81</i><i>a\xFF</i><i></i>") << QStringList{"手", ""}
            << qsizetype(2);
        // Block and item patterns are matched against the decoded text, so they may contain
        // Chinese characters even when the reply is GBK.
        QTest::newRow("pattern with Chinese text")
            << head + json("'reply_charset':'gbk','block':'相关搜索(.*)结束','item':'「(.)」'")
            << QByteArray("\xA1\xB8\xCD\xE2\xA1\xB9\xCF\xE0\xB9\xD8\xCB\xD1\xCB\xF7\xA1\xB8\xC4\xDA"
                          "\xA1\xB9\xBD\xE1\xCA\xF8")
            << QStringList{"内"} << qsizetype(0);
        // In matches of the "b" branch, group 1 takes no part; such matches are skipped and not
        // counted in leftOut.
        QTest::newRow("group that takes no part skipped")
            << head + json("'item':'<(?:a>([^<]*)|b>[^<]*)'") << QByteArray("<a>x<b>y<a>z")
            << QStringList{"x", "z"} << qsizetype(0);
        // Group 0 takes the whole match; the JSON escape makes the pattern \d+, giving "1" and
        // "22".
        QTest::newRow("group 0") << head + json("'item':'\\\\d+','group':0") << QByteArray("a1b22")
                                 << QStringList{"1", "22"} << qsizetype(0);
        // The drop pattern removes the em tags from the decoded string, so "手机" comes out whole.
        QTest::newRow("drop") << head + json("'json':'[*]','drop':'</?em>'")
                              << json("['<em>手</em>机','x']") << QStringList{"手机", "x"}
                              << qsizetype(0);
        QTest::newRow("U+FFFD escaped in json left out")
            << head + json("'json':'[*]'") << json("['a\\ufffd','\\ud800','b']") << QStringList{"b"}
            << qsizetype(2);
        // The explicit length 18 keeps the embedded NUL, which QByteArray would otherwise take as
        // the end of the text.
        QTest::newRow("phrase with a NUL left out")
            << head + json("'item':'<i>(.*?)</i>'") << QByteArray("<i>a\0b</i><i>c</i>", 18)
            << QStringList{"c"} << qsizetype(1);
        QTest::newRow("NUL escaped in json left out")
            << head + json("'json':'[*]'") << json("['a\\u0000b','c']") << QStringList{"c"}
            << qsizetype(1);
        // After the match of one character, empty matches follow at the next character boundary
        // and at the end. The search moves on by whole characters, never into a UTF-8 sequence, so
        // there are three matches.
        QTest::newRow("empty matches move on by characters")
            << head + json("'item':'(手?)'") << QByteArray("\xE6\x89\x8B\xE6\x9C\xBA")
            << QStringList{"手", "", ""} << qsizetype(0);
    }

    void phraseRules()
    {
        QFETCH(QByteArray, record);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, phrases);
        QFETCH(qsizetype, leftOut);

        const Extraction extraction = extract(definition("{" + record + "}"), body);
        QCOMPARE(extraction.phrases, phrases);
        QCOMPARE(extraction.leftOut, leftOut);
    }

    void phraseCap_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QByteArray>("separator");
        const QByteArray head =
            json("'name':'t','label':'t','origin':'http://h','path':'/{query}',");
        // The item body is the item repeated with nothing between; the json body joins the items
        // with "," inside brackets.
        QTest::newRow("item") << head + json("'item':'<i>([^<]*)</i>'") << QByteArray("<i>p</i>")
                              << QByteArray();
        QTest::newRow("json") << head + json("'json':'[*]'") << QByteArray("\"p\"")
                              << QByteArray(",");
    }

    // Matches that give no phrase are bounded as well.
    void skippedMatchesCap()
    {
        // Every "y" matches but group 1 never takes part, so each match is skipped. The 3 ×
        // maxPhrases matches still hit a limit and set truncated.
        const EngineDefinition skipping = definition(
            json("{'name':'t','label':'t','origin':'http://h','path':'/{query}','item':'(x)?y'}"));
        const Extraction extraction =
            extract(skipping, QByteArray(3 * Limits::Engines::maxPhrases, 'y'));
        QVERIFY(extraction.phrases.isEmpty());
        QVERIFY(extraction.truncated);
    }

    void phraseCap()
    {

        QFETCH(QByteArray, record);
        QFETCH(QByteArray, item);
        QFETCH(QByteArray, separator);

        QByteArrayList items;
        // Five items more than maxPhrases: exactly maxPhrases are kept and truncated is set.
        for (qsizetype i = 0; i < Limits::Engines::maxPhrases + 5; ++i)
            items << item;
        const QByteArray body =
            separator.isEmpty() ? items.join() : "[" + items.join(separator) + "]";
        const Extraction extraction = extract(definition("{" + record + "}"), body);
        QCOMPARE(extraction.phrases.size(), Limits::Engines::maxPhrases);
        QVERIFY(extraction.truncated);
    }

    // A pattern that backtracks hard on every match: the searches of one reply together are
    // bounded by time, and a stop ends them between two searches. Without the bound this reply
    // takes minutes.
    void slowPatterns_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QByteArray>("body");
        const QByteArray head =
            json("'name':'t','label':'t','origin':'http://h','path':'/{query}',");
        // Each "aaa…a!" segment makes (a+)+b backtrack through every split of 22 a's before (a)!
        // matches. 20,000 segments add this up.
        QTest::newRow("item") << head + json("'item':'(?:(a+)+b|(a)!)','group':2")
                              << (QByteArray(22, 'a') + '!').repeated(20'000);
        // The same pattern as a drop pattern, run on each of 10,000 strings, so the time bound
        // must cover all drop searches of one reply.
        QTest::newRow("drop") << head + json("'json':'[*]','drop':'(?:(a+)+b|(a)!)'")
                              << "[" + ("\"" + QByteArray(22, 'a') + "!\",").repeated(9'999) +
                                     "\"a\"]";
    }

    void slowPatterns()
    {
        QFETCH(QByteArray, record);
        QFETCH(QByteArray, body);
        const EngineDefinition engine = definition("{" + record + "}");

        QElapsedTimer clock;
        clock.start();
        const Extraction bounded = extract(engine, body);
        const qint64 boundedMs = clock.elapsed();
        qInfo("the extraction ended after %lld ms", static_cast<long long>(boundedMs));
        // The time bound ends the extraction as outOfTime, not as stopped, and no phrases come
        // out.
        QVERIFY(bounded.outOfTime);
        QVERIFY(!bounded.stopped);
        QVERIFY(bounded.phrases.isEmpty());
        // The 30-second bound is far above the bound under test but well below minutes, so it
        // stays reliable on a slow machine.
        QVERIFY2(boundedMs < 30'000, qPrintable(QString::number(boundedMs)));

        // A stop 200 ms in is honoured at the next search.
        clock.restart();
        // The fourth argument is polled between searches; it returns true once 200 ms have passed
        // since the restart.
        const Extraction stopped =
            extract(engine, body, QByteArray(), [&] { return clock.elapsed() > 200; });
        const qint64 stoppedMs = clock.elapsed();
        qInfo("the stopped extraction ended after %lld ms", static_cast<long long>(stoppedMs));
        QVERIFY(stopped.stopped);
        QVERIFY(stopped.phrases.isEmpty());
        // Because a stop takes effect only between searches, the time allowed covers one slow
        // search after the 200 ms.
        QVERIFY2(stoppedMs < 5'000, qPrintable(QString::number(stoppedMs)));
    }

    void patternModes()
    {
        // In Utf mode, '.' matches a whole UTF-8 character, and a named group counts as group 1.
        const PagePattern utf(QByteArrayView("(?<x>.)"), PagePattern::Mode::Utf);
        QVERIFY(utf.isValid());
        QCOMPARE(utf.captureCount(), 1);
        QList<QByteArray> characters;
        utf.forEachMatch("a\xE6\x89\x8B", [&](const PagePattern::Groups& groups) {
            characters << groups[1].toByteArray();
        });
        QCOMPARE(characters, QList<QByteArray>({"a", "\xE6\x89\x8B"}));
        // Bytes that are no UTF-8 never match, and the search goes on behind them.
        characters.clear();
        // The 0xFF byte cannot be matched, yet the search continues past it and finds "b".
        utf.forEachMatch(
            "\xFF"
            "b",
            [&](const PagePattern::Groups& groups) { characters << groups[1].toByteArray(); });
        QCOMPARE(characters, QList<QByteArray>({"b"}));

        // Bytes mode takes a pattern with an embedded NUL; the explicit lengths keep the NUL in
        // both views.
        const PagePattern bytes(QByteArrayView("a\0b", 3), PagePattern::Mode::Bytes);
        QVERIFY(bytes.firstMatch(QByteArrayView("xa\0b", 4)).has_value());
        // A pattern that fails to compile is invalid, reports the library's message with its
        // offset, and counts no groups.
        const PagePattern broken(QByteArrayView("(a"), PagePattern::Mode::Utf);
        QVERIFY(!broken.isValid());
        QCOMPARE(broken.errorString(), QStringLiteral("missing closing parenthesis (offset 2)"));
        QCOMPARE(broken.captureCount(), 0);
    }
};

// Generates main() with a QCoreApplication and no GUI. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TstEngines)
#include "tst_engines.moc"
