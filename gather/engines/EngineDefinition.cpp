#include "EngineDefinition.h"

#include "Charset.h"
#include "PagePattern.h"
#include "Settings.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>
#include <QVariant>

#include <cmath>

namespace {

const QString builtInSource = QStringLiteral(":/kwgather/engines.json");

// One field that is not valid, on its way to the message for the whole file.
struct FieldError
{
    QString field;
    QString reason;
};

QString fileMessage(const QString& source, const QString& reason)
{
    return QStringLiteral("引擎定义文件无效：%1：%2").arg(source, reason);
}

bool isNameCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
}

bool isValidName(const QString& name)
{
    if (name.isEmpty() || name.size() > 32 || name.startsWith(QLatin1Char('-')))
        return false;
    return std::all_of(name.begin(), name.end(), isNameCharacter);
}

bool isPrintableAscii(const QString& text)
{
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
}

// No control character (line ends, tab, NUL, ...) and no line or paragraph separator.
bool isOneLine(const QString& text)
{
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        return c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
               c == QChar::ParagraphSeparator;
    });
}

// "http://host[:port]" or "https://host[:port]", optionally with a "/" behind: no user name
// or password, no path, query or fragment, and a port from 1 to 65535 when one is given.
bool isOrigin(const QString& origin)
{
    const QUrl url(origin, QUrl::StrictMode);
    const QString scheme = url.scheme();
    const QString withoutSlash = origin.endsWith(QLatin1Char('/')) ? origin.chopped(1) : origin;
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty() && url.userInfo().isEmpty() && !url.hasQuery() &&
           !url.hasFragment() && (url.path().isEmpty() || url.path() == QLatin1String("/")) &&
           url.port() != 0 && !withoutSlash.endsWith(QLatin1Char(':')) &&
           !origin.contains(QLatin1Char('@')) && isPrintableAscii(origin);
}

// Where a JSON text that QJsonDocument accepted holds the same key twice in one object (the
// reader keeps the last one silently): the key, and for a key of an engine's record or below
// it the record's place in "engines" (from 0; -1 for a key outside the records).
struct DuplicateKey
{
    QString key;
    qsizetype record = -1;
};

std::optional<DuplicateKey> firstDuplicateKey(QByteArrayView json)
{
    struct Level
    {
        bool object = false;
        bool expectKey = false;
        QSet<QString> keys;
        QString lastKey;
        qsizetype elements = 0; // of an array: how many have begun
    };
    QList<Level> levels;
    // The record a key belongs to: the element of the top object's "engines" array.
    const auto recordIndex = [&levels]() -> qsizetype {
        if (levels.size() >= 3 && levels[0].object && !levels[1].object &&
            levels[0].lastKey == QLatin1String("engines"))
            return levels[1].elements - 1;
        return -1;
    };
    const auto beginValue = [&levels] {
        if (!levels.isEmpty() && !levels.last().object)
            ++levels.last().elements;
    };
    qsizetype at = 0;
    while (at < json.size()) {
        const char c = json[at];
        if (c == '"') {
            qsizetype end = at + 1;
            bool escaped = false;
            while (end < json.size() && json[end] != '"') {
                if (json[end] == '\\') {
                    escaped = true;
                    ++end;
                }
                ++end;
            }
            if (!levels.isEmpty() && levels.last().object && levels.last().expectKey) {
                const QByteArrayView raw = json.sliced(at, std::min(end + 1, json.size()) - at);
                // Only a key with escapes needs the reader to tell what it says.
                const QString key =
                    escaped
                        ? QJsonDocument::fromJson("[" + raw.toByteArray() + "]")
                              .array()
                              .at(0)
                              .toString()
                        : QString::fromUtf8(raw.sliced(1, std::max<qsizetype>(raw.size() - 2, 0)));
                Level& level = levels.last();
                if (level.keys.contains(key))
                    return DuplicateKey{key, recordIndex()};
                level.keys.insert(key);
                level.lastKey = key;
                level.expectKey = false;
            } else {
                beginValue();
            }
            at = end + 1;
            continue;
        }
        if (c == '{' || c == '[') {
            beginValue();
            Level level;
            level.object = c == '{';
            level.expectKey = level.object;
            levels.append(std::move(level));
        } else if (c == '}' || c == ']') {
            if (!levels.isEmpty())
                levels.removeLast();
        } else if (c == ',') {
            if (!levels.isEmpty() && levels.last().object)
                levels.last().expectKey = true;
        } else if (c != ':' && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            // A number or a literal: one value, whatever its length.
            beginValue();
            while (at + 1 < json.size() && !QByteArrayView(",]} \t\r\n").contains(json[at + 1]))
                ++at;
        }
        ++at;
    }
    return std::nullopt;
}

const QStringList knownFields = {
    QStringLiteral("name"),       QStringLiteral("label"),         QStringLiteral("origin"),
    QStringLiteral("path"),       QStringLiteral("query_charset"), QStringLiteral("reply_charset"),
    QStringLiteral("user_agent"), QStringLiteral("match_on"),      QStringLiteral("block"),
    QStringLiteral("item"),       QStringLiteral("group"),         QStringLiteral("json"),
    QStringLiteral("drop"),       QStringLiteral("comment"),
};

// Reads one record; `name` is already checked.
std::optional<FieldError> readRecord(const QJsonObject& record, EngineDefinition& engine)
{
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (!knownFields.contains(it.key()))
            return FieldError{it.key(), QStringLiteral("未知字段")};
    }

    // A string field: missing gives `fallback` (or an error when required).
    std::optional<FieldError> error;
    const auto text = [&](const QString& field, bool required,
                          const QString& fallback = QString()) -> QString {
        const QJsonValue value = record.value(field);
        if (value.isUndefined()) {
            if (required && !error)
                error = FieldError{field, QStringLiteral("缺少此字段")};
            return fallback;
        }
        if (!value.isString()) {
            if (!error)
                error = FieldError{field, QStringLiteral("应为字符串")};
            return fallback;
        }
        return value.toString();
    };

    engine.label = text(QStringLiteral("label"), true);
    const QString origin = text(QStringLiteral("origin"), true);
    engine.path = text(QStringLiteral("path"), true);
    const QString queryCharset =
        text(QStringLiteral("query_charset"), false, QStringLiteral("utf-8"));
    const QString replyCharset =
        text(QStringLiteral("reply_charset"), false, QStringLiteral("header"));
    const QString userAgent = text(QStringLiteral("user_agent"), false,
                                   QString::fromLatin1(EngineDefinition::defaultUserAgent));
    const QString matchOn = text(QStringLiteral("match_on"), false, QStringLiteral("text"));
    engine.blockPattern = text(QStringLiteral("block"), false);
    engine.itemPattern = text(QStringLiteral("item"), false);
    const QString json = text(QStringLiteral("json"), false);
    engine.dropPattern = text(QStringLiteral("drop"), false);
    engine.comment = text(QStringLiteral("comment"), false);
    if (error)
        return error;

    if (engine.label.trimmed().isEmpty() || engine.label.size() > 64)
        return FieldError{QStringLiteral("label"), QStringLiteral("应为 1 到 64 个字符")};
    // The label goes into log lines and into the columns of the engines list.
    if (!isOneLine(engine.label))
        return FieldError{QStringLiteral("label"), QStringLiteral("不能含换行、制表符等控制字符")};

    if (!isOrigin(origin))
        return FieldError{QStringLiteral("origin"),
                          QStringLiteral("应为 http://主机[:端口] 或 https://主机[:端口]")};
    engine.origin = origin.endsWith(QLatin1Char('/')) ? origin.chopped(1) : origin;

    if (!engine.path.startsWith(QLatin1Char('/')) || engine.path.size() > 2000 ||
        !isPrintableAscii(engine.path) || engine.path.contains(QLatin1Char(' ')))
        return FieldError{
            QStringLiteral("path"),
            QStringLiteral("应以“/”开头，由可打印的 ASCII 字符组成，不含空格，至多 2000 个字符")};
    // Everything behind a "#" stays with the client: a word put there would never be sent.
    if (engine.path.contains(QLatin1Char('#')))
        return FieldError{QStringLiteral("path"),
                          QStringLiteral("不能含“#”（其后的部分不会发给搜索引擎）")};
    if (!engine.path.contains(QLatin1String("{query}")))
        return FieldError{QStringLiteral("path"), QStringLiteral("缺少 {query}")};

    if (queryCharset.compare(QLatin1String("gbk"), Qt::CaseInsensitive) == 0)
        engine.queryCharset = EngineDefinition::QueryCharset::Gbk;
    else if (queryCharset.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0)
        engine.queryCharset = EngineDefinition::QueryCharset::Utf8;
    else
        return FieldError{
            QStringLiteral("query_charset"),
            QStringLiteral("不支持的字符集“%1”（可用 gbk、utf-8）").arg(queryCharset)};

    if (replyCharset.compare(QLatin1String("header"), Qt::CaseInsensitive) == 0) {
        engine.replyCharset.reset();
    } else if (const auto charset = ReplyText::charsetByName(replyCharset.toUtf8())) {
        engine.replyCharset = *charset;
    } else {
        return FieldError{QStringLiteral("reply_charset"),
                          QStringLiteral("不支持的字符集“%1”（可用 header、utf-8、gbk、gb18030 "
                                         "或本机 iconv 认识的其他字符集名，如 big5）")
                              .arg(replyCharset)};
    }

    if (userAgent.size() > 512 || !isPrintableAscii(userAgent))
        return FieldError{QStringLiteral("user_agent"),
                          QStringLiteral("应为可打印的 ASCII 字符，至多 512 个")};
    engine.userAgent = userAgent.toLatin1();

    if (matchOn == QLatin1String("text"))
        engine.matchOn = EngineDefinition::MatchOn::Text;
    else if (matchOn == QLatin1String("bytes"))
        engine.matchOn = EngineDefinition::MatchOn::Bytes;
    else
        return FieldError{QStringLiteral("match_on"), QStringLiteral("应为 text 或 bytes")};

    const bool hasItem = record.contains(QStringLiteral("item"));
    const bool hasJson = record.contains(QStringLiteral("json"));
    if (hasItem == hasJson)
        return FieldError{QStringLiteral("item"), QStringLiteral("item 与 json 须有且只有一个")};

    const PagePattern::Mode pageMode = engine.matchOn == EngineDefinition::MatchOn::Bytes
                                           ? PagePattern::Mode::Bytes
                                           : PagePattern::Mode::Utf;
    const auto compileInto =
        [&](const QString& field, const QString& pattern, PagePattern::Mode mode,
            std::shared_ptr<const PagePattern>& target) -> std::optional<FieldError> {
        if (!record.contains(field))
            return std::nullopt;
        const QByteArray bytes = pattern.toUtf8();
        if (bytes.isEmpty())
            return FieldError{field, QStringLiteral("不能为空")};
        if (bytes.size() > EngineLimits::maxPatternBytes)
            return FieldError{field,
                              QStringLiteral("长于 %1 字节").arg(EngineLimits::maxPatternBytes)};
        auto compiled = std::make_shared<const PagePattern>(QByteArrayView(bytes), mode);
        if (!compiled->isValid())
            return FieldError{field,
                              QStringLiteral("正则表达式无法编译：") + compiled->errorString()};
        target = std::move(compiled);
        return std::nullopt;
    };
    if (auto failed =
            compileInto(QStringLiteral("block"), engine.blockPattern, pageMode, engine.block))
        return failed;
    if (auto failed =
            compileInto(QStringLiteral("item"), engine.itemPattern, pageMode, engine.item))
        return failed;
    if (auto failed = compileInto(QStringLiteral("drop"), engine.dropPattern,
                                  PagePattern::Mode::Utf, engine.drop))
        return failed;

    const QJsonValue group = record.value(QStringLiteral("group"));
    if (!group.isUndefined()) {
        if (!hasItem)
            return FieldError{QStringLiteral("group"), QStringLiteral("只用于 item")};
        const double number = group.toDouble(-1);
        if (!group.isDouble() || std::trunc(number) != number)
            return FieldError{QStringLiteral("group"), QStringLiteral("应为整数")};
        // Compared as a double first: a huge number has no int to convert to.
        if (number < 0 || number > engine.item->captureCount())
            return FieldError{QStringLiteral("group"),
                              QStringLiteral("分组 %1 超出范围：item 有 %2 个分组")
                                  .arg(group.toVariant().toString())
                                  .arg(engine.item->captureCount())};
        engine.group = static_cast<int>(number);
    } else if (hasItem && engine.item->captureCount() < 1) {
        return FieldError{QStringLiteral("group"),
                          QStringLiteral("分组 1 超出范围：item 有 0 个分组")};
    }

    if (hasJson) {
        Result<JsonPath> path = JsonPath::parse(json);
        if (!path)
            return FieldError{QStringLiteral("json"),
                              QStringLiteral("路径无法解析：") + path.errorString()};
        engine.json = std::move(path).value();
    }
    return std::nullopt;
}

// The first match's text of a page pattern, or of its first group when it has one (empty
// when that group took no part).
std::optional<QByteArrayView> blockOf(const PagePattern& pattern, QByteArrayView subject)
{
    const std::optional<PagePattern::Groups> groups = pattern.firstMatchGroups(subject);
    if (!groups)
        return std::nullopt;
    if (pattern.captureCount() >= 1)
        return groups->size() > 1 && !groups->at(1).isNull() ? groups->at(1) : QByteArrayView("");
    return groups->at(0);
}

// The first `count` characters of UTF-8 text, blanks and line ends simplified.
QString leadingText(QByteArrayView utf8, qsizetype count)
{
    // A character takes at most 4 bytes; the cut may split one, which then shows as U+FFFD.
    const QByteArrayView head = utf8.first(std::min<qsizetype>(utf8.size(), count * 4));
    return QString::fromUtf8(head).left(count);
}

// A readable start of UTF-8 text, at most `count` characters: each line trimmed, lines that
// hold nothing but blanks left out (a page may begin with dozens of them).
QString readableStart(QByteArrayView utf8, qsizetype count)
{
    qsizetype from = 0;
    while (from < utf8.size() && QByteArrayView(" \t\r\n\v\f").contains(utf8[from]))
        ++from;
    // Room for a good many blank lines between the first characters.
    const QString head = leadingText(utf8.sliced(from), count * 8);
    QStringList lines;
    qsizetype characters = 0;
    for (const QStringView line : QStringView(head).split(QLatin1Char('\n'))) {
        const QStringView trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        lines.append(trimmed.toString());
        characters += trimmed.size() + 1;
        if (characters > count)
            break;
    }
    return lines.join(QLatin1Char('\n')).left(count);
}

QString titleOf(QByteArrayView pageUtf8)
{
    static const PagePattern title(QByteArrayView("(?i)<title[^>]*>(.*?)</title"),
                                   PagePattern::Mode::Utf);
    const std::optional<PagePattern::Groups> groups = title.firstMatchGroups(pageUtf8);
    if (!groups || groups->size() < 2)
        return QString();
    return leadingText(groups->at(1), 400).simplified().left(200);
}

bool isWholeText(const QString& phrase)
{
    return !phrase.contains(QChar::ReplacementCharacter) && phrase.isValidUtf16();
}

// The phrase without the matches of `drop`; `goOn` is asked between searches.
QString withoutDrops(const PagePattern& drop, const QString& phrase,
                     const std::function<bool()>& goOn)
{
    const QByteArray utf8 = phrase.toUtf8();
    QByteArray kept;
    qsizetype from = 0;
    drop.forEachMatchWhile(utf8, [&](const PagePattern::Groups& groups) {
        const qsizetype start = groups[0].data() - utf8.constData();
        kept.append(QByteArrayView(utf8).sliced(from, start - from));
        from = start + groups[0].size();
        return goOn();
    });
    kept.append(QByteArrayView(utf8).sliced(from));
    return QString::fromUtf8(kept);
}

} // namespace

Result<QList<EngineDefinition>> parseEngineDefinitions(const QByteArray& json,
                                                       const QString& source)
{
    const auto refuse = [&source](const QString& reason) {
        return Failure::invalid(fileMessage(source, reason));
    };
    if (json.size() > EngineLimits::maxFileBytes)
        return refuse(QStringLiteral("文件大于 %1 字节").arg(EngineLimits::maxFileBytes));

    // Editors on Windows like to begin UTF-8 files with a byte order mark; JSON has no room
    // for one.
    const QByteArrayView text =
        json.startsWith("\xEF\xBB\xBF") ? QByteArrayView(json).sliced(3) : QByteArrayView(json);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return refuse(QStringLiteral("不是有效的 JSON：%1（位置 %2）")
                          .arg(parseError.errorString())
                          .arg(parseError.offset));
    if (!document.isObject())
        return refuse(QStringLiteral("应为 JSON 对象 {\"engines\": [...]}"));
    const QJsonObject top = document.object();
    if (const std::optional<DuplicateKey> duplicate = firstDuplicateKey(text)) {
        const QString reason =
            QStringLiteral("字段 %1：字段重复（只能出现一次）").arg(duplicate->key);
        if (duplicate->record < 0)
            return refuse(reason);
        const QJsonValue name = top.value(QStringLiteral("engines"))
                                    .toArray()
                                    .at(duplicate->record)
                                    .toObject()
                                    .value(QStringLiteral("name"));
        const QString engine = name.isString() && isValidName(name.toString()) &&
                                       duplicate->key != QLatin1String("name")
                                   ? name.toString()
                                   : QStringLiteral("第 %1 个").arg(duplicate->record + 1);
        return refuse(QStringLiteral("引擎 %1：%2").arg(engine, reason));
    }
    for (auto it = top.begin(); it != top.end(); ++it) {
        if (it.key() != QLatin1String("engines"))
            return refuse(QStringLiteral("字段 %1：未知字段").arg(it.key()));
    }
    const QJsonValue enginesValue = top.value(QStringLiteral("engines"));
    if (enginesValue.isUndefined())
        return refuse(QStringLiteral("字段 engines：缺少此字段"));
    if (!enginesValue.isArray())
        return refuse(QStringLiteral("字段 engines：应为数组"));
    const QJsonArray records = enginesValue.toArray();
    if (records.size() > EngineLimits::maxEngines)
        return refuse(QStringLiteral("字段 engines：引擎多于 %1 个").arg(EngineLimits::maxEngines));

    QList<EngineDefinition> engines;
    QSet<QString> names;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const QString position = QStringLiteral("第 %1 个").arg(i + 1);
        const auto refuseField = [&](const QString& engine, const FieldError& error) {
            return refuse(
                QStringLiteral("引擎 %1：字段 %2：%3").arg(engine, error.field, error.reason));
        };
        if (!records[i].isObject())
            return refuse(QStringLiteral("引擎 %1：应为 JSON 对象").arg(position));
        const QJsonObject record = records[i].toObject();
        const QJsonValue nameValue = record.value(QStringLiteral("name"));
        if (nameValue.isUndefined())
            return refuseField(position, {QStringLiteral("name"), QStringLiteral("缺少此字段")});
        if (!nameValue.isString())
            return refuseField(position, {QStringLiteral("name"), QStringLiteral("应为字符串")});
        const QString name = nameValue.toString();
        if (!isValidName(name))
            return refuseField(
                position, {QStringLiteral("name"),
                           QStringLiteral("名称应为 1 到 32 个小写字母、数字或“-”，不以“-”开头")});
        if (names.contains(name))
            return refuseField(name, {QStringLiteral("name"), QStringLiteral("名称重复")});
        names.insert(name);

        EngineDefinition engine;
        engine.name = name;
        engine.source = source == builtInSource ? QString() : source;
        if (const std::optional<FieldError> error = readRecord(record, engine))
            return refuseField(name, *error);
        engines.append(std::move(engine));
    }
    return engines;
}

Result<QList<EngineDefinition>> builtInEngines()
{
    QFile file(builtInSource);
    if (!file.open(QIODevice::ReadOnly))
        return Failure::local(fileMessage(builtInSource, file.errorString()));
    return parseEngineDefinitions(file.readAll(), builtInSource);
}

QList<EngineDefinition> mergeEngines(QList<EngineDefinition> base,
                                     const QList<EngineDefinition>& added)
{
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
    if (!commandLineOption.isEmpty())
        return commandLineOption;
    const QString fromSetting = Settings::enginesFile();
    if (!fromSetting.isEmpty())
        return fromSetting;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/kwgather/engines.json");
}

Result<QList<EngineDefinition>> loadEnginesFile(const QString& path, bool mustExist)
{
    Result<QList<EngineDefinition>> engines = builtInEngines();
    if (!engines)
        return engines;
    QFile file(path);
    if (!file.exists() && !mustExist) {
        for (const EngineDefinition& engine : *engines) {
            if (const Result<QString> origin = engineOrigin(engine); !origin)
                return origin.failure();
        }
        return engines;
    }
    if (!file.open(QIODevice::ReadOnly))
        return Failure::local(fileMessage(path, file.errorString()));
    // One byte more than allowed tells a file that is too large without reading all of it.
    const QByteArray text = file.read(EngineLimits::maxFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return Failure::local(fileMessage(path, file.errorString()));
    Result<QList<EngineDefinition>> added = parseEngineDefinitions(text, path);
    if (!added)
        return added;
    QList<EngineDefinition> merged = mergeEngines(std::move(engines).value(), *added);
    for (const EngineDefinition& engine : merged) {
        if (const Result<QString> origin = engineOrigin(engine); !origin)
            return origin.failure();
    }
    return merged;
}

Result<QList<EngineDefinition>> loadEngines(const QString& commandLineOption)
{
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
        if (!engine.comment.isEmpty())
            record.insert(QStringLiteral("comment"), engine.comment);
        records.append(record);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("engines"), records}}).toJson();
}

std::optional<EngineDefinition> findEngine(const QList<EngineDefinition>& engines,
                                           const QString& name)
{
    for (const EngineDefinition& engine : engines) {
        if (engine.name == name)
            return engine;
    }
    return std::nullopt;
}

Result<QString> engineOrigin(const EngineDefinition& engine)
{
    QString setting = Settings::engineHost(engine.name);
    if (setting.isEmpty())
        return engine.origin;
    while (setting.endsWith(QLatin1Char('/')))
        setting.chop(1);
    const qsizetype schemeEnd = engine.origin.indexOf(QLatin1String("://"));
    const QString origin = setting.contains(QLatin1String("://"))
                               ? setting
                               : engine.origin.left(schemeEnd + 3) + setting;
    // The value is never repeated in the message: it may hold a password.
    if (!isOrigin(origin))
        return Failure::invalid(
            QStringLiteral("设置 %1 无效：应为 主机[:端口] 或 http(s)://主机[:端口]，"
                           "不含用户名、密码、路径、查询或“#”，端口为 1 到 65535")
                .arg(Settings::engineHostVariable(engine.name)));
    return origin;
}

QByteArray queryValueOfBytes(const QByteArray& wordBytes)
{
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
    if (engine.queryCharset == EngineDefinition::QueryCharset::Gbk) {
        const std::optional<QByteArray> gbk = Gbk::encode(word);
        if (!gbk)
            return Failure::invalid(QStringLiteral("查询词无法按GBK编码发送：") + word);
        return queryValueOfBytes(*gbk);
    }
    if (!word.isValidUtf16())
        return Failure::invalid(QStringLiteral("查询词无法按UTF-8编码发送：") + word);
    return queryValueOfBytes(word.toUtf8());
}

Result<QByteArray> requestTarget(const EngineDefinition& engine, const QString& word)
{
    Result<QByteArray> value = queryValue(engine, word);
    if (!value)
        return value;
    return engine.path.toLatin1().replace("{query}", *value);
}

Extraction extract(const EngineDefinition& engine, const QByteArray& body,
                   const QByteArray& contentType, const std::function<bool()>& stopped)
{
    Extraction result;
    QElapsedTimer clock;
    clock.start();
    // Asked before every search: each search is bounded on its own, so the time past the
    // budget or a stop is at most one search.
    const auto goOn = [&] {
        if (result.stopped || result.outOfTime)
            return false;
        if (stopped && stopped())
            result.stopped = true;
        else if (clock.elapsed() > EngineLimits::extractionMilliseconds)
            result.outOfTime = true;
        return !result.stopped && !result.outOfTime;
    };

    const ReplyText::Charset charset =
        engine.replyCharset.value_or(ReplyText::charsetOfContentType(contentType));
    result.charset = ReplyText::charsetName(charset);
    const bool onText = engine.matchOn == EngineDefinition::MatchOn::Text;

    // Matching on bytes decodes only the head of the page, for the title and the excerpt.
    const QByteArray pageText = ReplyText::toUtf8(
        onText ? QByteArrayView(body)
               : QByteArrayView(body).first(std::min<qsizetype>(body.size(), 64 * 1024)),
        charset);
    const QByteArrayView subject = onText ? QByteArrayView(pageText) : QByteArrayView(body);
    const auto textOf = [&](QByteArrayView part) {
        return onText ? part.toByteArray() : ReplyText::toUtf8(part, charset);
    };
    result.title = titleOf(pageText);

    QByteArrayView region = subject;
    if (engine.block) {
        if (!goOn())
            return result;
        const std::optional<QByteArrayView> block = blockOf(*engine.block, subject);
        if (!block) {
            result.excerpt = readableStart(pageText, 200);
            return result;
        }
        region = *block;
        result.excerpt =
            onText ? readableStart(region, 200)
                   : readableStart(
                         ReplyText::toUtf8(
                             region.first(std::min<qsizetype>(region.size(), 64 * 1024)), charset),
                         200);
    } else {
        result.excerpt = readableStart(pageText, 200);
    }
    result.blockFound = true;

    QStringList phrases;
    if (engine.item) {
        const int group = engine.group;
        // Matches that give no phrase count too: each search may take up to the pattern's
        // match limit, so their number is what bounds the time.
        qsizetype matches = 0;
        if (goOn()) {
            engine.item->forEachMatchWhile(region, [&](const PagePattern::Groups& groups) {
                if (++matches > 2 * EngineLimits::maxPhrases) {
                    result.truncated = true;
                    return false;
                }
                if (group < groups.size() && !groups[group].isNull()) {
                    if (phrases.size() >= EngineLimits::maxPhrases) {
                        result.truncated = true;
                        return false;
                    }
                    phrases.append(QString::fromUtf8(textOf(groups[group])));
                }
                return goOn();
            });
        }
    } else if (engine.json) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(textOf(region), &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            result.jsonError = QStringLiteral("%1（位置 %2）")
                                   .arg(parseError.errorString())
                                   .arg(parseError.offset);
            return result;
        }
        const QJsonValue root =
            document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
        JsonPath::Collected collected = engine.json->collect(root, EngineLimits::maxPhrases);
        phrases = std::move(collected.strings);
        result.truncated = collected.truncated;
        result.jsonDeadEnd = collected.deadEnd;
    }

    for (QString& phrase : phrases) {
        if (engine.drop) {
            if (!goOn())
                break;
            phrase = withoutDrops(*engine.drop, phrase, goOn);
        }
        if (!isWholeText(phrase)) {
            ++result.undecodable;
        } else if (phrase.contains(QChar(0))) {
            ++result.withNul;
        } else {
            result.phrases.append(std::move(phrase));
            continue;
        }
        ++result.leftOut;
    }
    if (result.stopped || result.outOfTime)
        result.phrases.clear();
    return result;
}
