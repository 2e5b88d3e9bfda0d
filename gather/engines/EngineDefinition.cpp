/*
 * Reads and checks an engine definitions file. parseEngineDefinitions checks the size, strips a
 * byte order mark, parses the JSON and refuses a key repeated in one object, then reads each
 * record. The name comes first; readRecord then takes the string fields with their defaults
 * (readTexts) and hands them to readIdentity, readWhereToAsk and readHowToRead, which fill the
 * definition and compile its patterns. Any error refuses the whole file with one message naming
 * the source, the engine and the field, chosen in checkRank's order. engineOrigin applies a host
 * setting over a definition's origin.
 */
#include "EngineDefinition.h"
#include "Limits.h"

#include "Charset.h"
#include "PagePattern.h"
#include "Settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>
#include <QUrl>
#include <QVariant>

#include <cmath>

namespace {

// One field that is not valid, on its way to the message for the whole file.
struct FieldError
{
    // The field's key as written in the record; checkRank orders errors by it.
    QString field;
    QString reason;
};

bool isNameCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
}

bool isValidName(const QString& name)
{
    // A name is 1 to 32 of these characters and does not start with "-": "web-2" passes, while
    // "-x", "Web" and a 33-character name do not.
    if (name.isEmpty() || name.size() > 32 || name.startsWith(QLatin1Char('-')))
        return false;
    return std::all_of(name.begin(), name.end(), isNameCharacter);
}

bool isPrintableAscii(const QString& text)
{
    // Only 0x20 to 0x7E pass, so a tab or any non-ASCII character fails; an empty text passes.
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
}

// No control character (line ends, tab, NUL, ...) and no line or paragraph separator.
bool isOneLine(const QString& text)
{
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        // Other_Control covers the C0 and C1 controls, so tab, CR, LF and NUL are all refused.
        return c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
               c == QChar::ParagraphSeparator;
    });
}

// "http://host[:port]" or "https://host[:port]", optionally with a "/" behind: no user name
// or password, no path, query or fragment, and a port from 1 to 65535 when one is given.
bool isOrigin(const QString& origin)
{
    // StrictMode makes QUrl refuse malformed input instead of repairing it, so such an origin
    // fails isValid.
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
    // One open object or array; the innermost is last in levels.
    struct Level
    {
        bool object = false;
        // True at an object's start and after each comma in it, so the next string is read as a
        // key and not as a value.
        bool expectKey = false;
        QSet<QString> keys;
        QString lastKey;
        qsizetype elements = 0; // of an array: how many have begun
    };
    QList<Level> levels;
    // The record a key belongs to: the element of the top object's "engines" array.
    const auto recordIndex = [&levels]() -> qsizetype {
        // levels[0] is the top object, levels[1] the array under its "engines" key (lastKey stays
        // "engines" while inside it), and depth three or more lies within a record. The record's
        // index is the count of begun elements minus one, so a key in the second record gives 1.
        if (levels.size() >= 3 && levels[0].object && !levels[1].object &&
            levels[0].lastKey == QLatin1String("engines"))
            return levels[1].elements - 1;
        return -1;
    };
    // Counts an element when a value begins inside an array: a string, a number or literal, or a
    // nested object or array.
    const auto beginValue = [&levels] {
        if (!levels.isEmpty() && !levels.last().object)
            ++levels.last().elements;
    };
    qsizetype at = 0;
    // A light scan that relies on the text being JSON already accepted by QJsonDocument: it tracks
    // strings, brackets and commas, and skips the rest.
    while (at < json.size()) {
        const char c = json[at];
        if (c == '"') {
            qsizetype end = at + 1;
            bool escaped = false;
            while (end < json.size() && json[end] != '"') {
                // A backslash skips the character after it, so an escaped quote does not end the
                // string.
                if (json[end] == '\\') {
                    escaped = true;
                    ++end;
                }
                ++end;
            }
            if (!levels.isEmpty() && levels.last().object && levels.last().expectKey) {
                // std::min keeps the slice inside the text when no closing quote was found.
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
                // The first repeat in text order is returned, at whatever depth. Keys are kept per
                // object, so the same key in two records is no repeat.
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
            // Closing a level drops its key set, so the next object starts empty.
            if (!levels.isEmpty())
                levels.removeLast();
        } else if (c == ',') {
            // A comma inside an array only separates elements; the count already rose when the
            // value began.
            if (!levels.isEmpty() && levels.last().object)
                levels.last().expectKey = true;
        } else if (c != ':' && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            // A number or a literal: one value, whatever its length.
            beginValue();
            // Stops on the character before the next delimiter, so true or 1234 counts as one
            // element; the ++at below then steps onto the delimiter.
            while (at + 1 < json.size() && !QByteArrayView(",]} \t\r\n").contains(json[at + 1]))
                ++at;
        }
        ++at;
    }
    return std::nullopt;
}

// Any key outside this list makes readTexts refuse the record before any value is looked at.
const QStringList knownFields = {
    QStringLiteral("name"),       QStringLiteral("label"),         QStringLiteral("origin"),
    QStringLiteral("path"),       QStringLiteral("query_charset"), QStringLiteral("reply_charset"),
    QStringLiteral("user_agent"), QStringLiteral("match_on"),      QStringLiteral("block"),
    QStringLiteral("item"),       QStringLiteral("group"),         QStringLiteral("json"),
    QStringLiteral("drop"),       QStringLiteral("comment"),
};

// A record's string fields as written, each with its default when it is missing.
struct RecordText
{
    QString label;
    QString origin;
    QString path;
    QString queryCharset;
    QString replyCharset;
    QString userAgent;
    QString matchOn;
    QString block;
    QString item;
    QString json;
    QString drop;
    QString comment;
};

// The string fields of one record, or the first one that is missing while required, or is
// not a string. A field that is not one of knownFields comes first.
std::variant<RecordText, FieldError> readTexts(const QJsonObject& record)
{
    // Unknown keys are checked first, so a record with an unknown key is refused for it even when
    // required fields are also missing.
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (!knownFields.contains(it.key()))
            return FieldError{it.key(), QStringLiteral("未知字段")};
    }

    // A string field: missing gives `fallback` (or an error when required).
    std::optional<FieldError> error;
    // Only the first error is kept, but every field is still read with its fallback. The error
    // reported is therefore the first in the order of the calls below: label, origin, path, then
    // the optional fields.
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

    RecordText texts;
    texts.label = text(QStringLiteral("label"), true);
    texts.origin = text(QStringLiteral("origin"), true);
    texts.path = text(QStringLiteral("path"), true);
    // Defaults of the optional fields: UTF-8 queries, the charset of the reply's own header
    // ("header"), the built-in User-Agent, and matching on text.
    texts.queryCharset = text(QStringLiteral("query_charset"), false, QStringLiteral("utf-8"));
    texts.replyCharset = text(QStringLiteral("reply_charset"), false, QStringLiteral("header"));
    texts.userAgent = text(QStringLiteral("user_agent"), false,
                           QString::fromLatin1(EngineDefinition::defaultUserAgent));
    texts.matchOn = text(QStringLiteral("match_on"), false, QStringLiteral("text"));
    // Optional patterns default to empty text. Whether one is compiled depends on its key being
    // present in the record, not on this text.
    texts.block = text(QStringLiteral("block"), false);
    texts.item = text(QStringLiteral("item"), false);
    texts.json = text(QStringLiteral("json"), false);
    texts.drop = text(QStringLiteral("drop"), false);
    texts.comment = text(QStringLiteral("comment"), false);
    if (error)
        return *error;
    return texts;
}

// Who the engine is: label and comment (the name is read before the record).
std::optional<FieldError> readIdentity(const RecordText& texts, EngineDefinition& engine)
{
    engine.label = texts.label;
    engine.comment = texts.comment;
    // size() counts UTF-16 units, so 64 bounds units, not characters; a label of blanks only is
    // refused.
    if (engine.label.trimmed().isEmpty() || engine.label.size() > 64)
        return FieldError{QStringLiteral("label"), QStringLiteral("应为 1 到 64 个字符")};
    // The label goes into log lines and into the columns of the engines list.
    if (!isOneLine(engine.label))
        return FieldError{QStringLiteral("label"), QStringLiteral("不能含换行、制表符等控制字符")};
    return std::nullopt;
}

// Where to ask: origin, path, query_charset, user_agent.
std::optional<FieldError> readWhereToAsk(const RecordText& texts, EngineDefinition& engine)
{
    const QString& origin = texts.origin;
    if (!isOrigin(origin))
        return FieldError{QStringLiteral("origin"),
                          QStringLiteral("应为 http://主机[:端口] 或 https://主机[:端口]")};
    engine.origin = origin.endsWith(QLatin1Char('/')) ? origin.chopped(1) : origin;

    engine.path = texts.path;
    // Control, non-ASCII and blank characters are refused, so requestTarget can take the path
    // through toLatin1 unchanged.
    if (!engine.path.startsWith(QLatin1Char('/')) || engine.path.size() > 2000 ||
        !isPrintableAscii(engine.path) || engine.path.contains(QLatin1Char(' ')))
        return FieldError{
            QStringLiteral("path"),
            QStringLiteral("应以“/”开头，由可打印的 ASCII 字符组成，不含空格，至多 2000 个字符")};
    // Everything behind a "#" stays with the client: a word put there would never be sent.
    if (engine.path.contains(QLatin1Char('#')))
        return FieldError{QStringLiteral("path"),
                          QStringLiteral("不能含“#”（其后的部分不会发给搜索引擎）")};
    // Without "{query}" the word would never reach the engine.
    if (!engine.path.contains(QLatin1String("{query}")))
        return FieldError{QStringLiteral("path"), QStringLiteral("缺少 {query}")};

    const QString& queryCharset = texts.queryCharset;
    // Only two query charsets exist, matched without regard to case: "GBK" and "Utf-8" are
    // accepted, "gb2312" is not.
    if (queryCharset.compare(QLatin1String("gbk"), Qt::CaseInsensitive) == 0)
        engine.queryCharset = EngineDefinition::QueryCharset::Gbk;
    else if (queryCharset.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0)
        engine.queryCharset = EngineDefinition::QueryCharset::Utf8;
    else
        return FieldError{
            QStringLiteral("query_charset"),
            QStringLiteral("不支持的字符集“%1”（可用 gbk、utf-8）").arg(queryCharset)};

    const QString& userAgent = texts.userAgent;
    if (userAgent.size() > 512 || !isPrintableAscii(userAgent))
        return FieldError{QStringLiteral("user_agent"),
                          QStringLiteral("应为可打印的 ASCII 字符，至多 512 个")};
    // The value is printable ASCII by now, so toLatin1 keeps every character.
    engine.userAgent = userAgent.toLatin1();
    return std::nullopt;
}

// A pattern field compiled into `target`, when the record has it.
std::optional<FieldError> compilePattern(const QJsonObject& record, const QString& field,
                                         const QString& pattern, PagePattern::Mode mode,
                                         std::shared_ptr<const PagePattern>& target)
{
    // A pattern field absent from the record leaves target empty. One present but empty is
    // refused, so writing "block": "" never equals leaving it out.
    if (!record.contains(field))
        return std::nullopt;
    const QByteArray bytes = pattern.toUtf8();
    if (bytes.isEmpty())
        return FieldError{field, QStringLiteral("不能为空")};
    // The limit counts the UTF-8 bytes the pattern is compiled from, not its characters.
    if (bytes.size() > Limits::Engines::maxPatternBytes)
        return FieldError{field,
                          QStringLiteral("长于 %1 字节").arg(Limits::Engines::maxPatternBytes)};
    // The compiled pattern is const and held by shared_ptr, so copies of a definition share one
    // compiled pattern.
    auto compiled = std::make_shared<const PagePattern>(QByteArrayView(bytes), mode);
    if (!compiled->isValid())
        return FieldError{field, QStringLiteral("正则表达式无法编译：") + compiled->errorString()};
    // target is set only after a successful compile, so a refused pattern leaves it as it was.
    target = std::move(compiled);
    return std::nullopt;
}

// The group of `item` that holds the phrase; `engine.item` is compiled when the record has
// an item.
std::optional<FieldError> readGroup(const QJsonObject& record, EngineDefinition& engine)
{
    // engine.item is compiled whenever hasItem, because readHowToRead compiles item before calling
    // this and returns on a failed compile.
    const bool hasItem = record.contains(QStringLiteral("item"));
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
    return std::nullopt;
}

// How to read a reply: reply_charset, match_on, block, item, group, json, drop.
std::optional<FieldError> readHowToRead(const QJsonObject& record, const RecordText& texts,
                                        EngineDefinition& engine)
{
    const QString& replyCharset = texts.replyCharset;
    // "header" in any case clears replyCharset, so the charset comes from the reply's
    // Content-Type; any other label goes through charsetByName, which also takes labels iconv
    // converts.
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

    // Unlike the charsets, match_on is compared case-sensitively, so "Text" is refused.
    if (texts.matchOn == QLatin1String("text"))
        engine.matchOn = EngineDefinition::MatchOn::Text;
    else if (texts.matchOn == QLatin1String("bytes"))
        engine.matchOn = EngineDefinition::MatchOn::Bytes;
    else
        return FieldError{QStringLiteral("match_on"), QStringLiteral("应为 text 或 bytes")};

    const bool hasItem = record.contains(QStringLiteral("item"));
    const bool hasJson = record.contains(QStringLiteral("json"));
    // There must be exactly one way of finding phrases: item and json both present, or both
    // absent, are refused under the item field.
    if (hasItem == hasJson)
        return FieldError{QStringLiteral("item"), QStringLiteral("item 与 json 须有且只有一个")};

    engine.blockPattern = texts.block;
    engine.itemPattern = texts.item;
    engine.dropPattern = texts.drop;
    // block and item follow match_on, while drop always compiles in Utf mode, whatever match_on
    // says.
    const PagePattern::Mode pageMode = engine.matchOn == EngineDefinition::MatchOn::Bytes
                                           ? PagePattern::Mode::Bytes
                                           : PagePattern::Mode::Utf;
    if (auto failed = compilePattern(record, QStringLiteral("block"), engine.blockPattern, pageMode,
                                     engine.block))
        return failed;
    if (auto failed = compilePattern(record, QStringLiteral("item"), engine.itemPattern, pageMode,
                                     engine.item))
        return failed;
    if (auto failed = compilePattern(record, QStringLiteral("drop"), engine.dropPattern,
                                     PagePattern::Mode::Utf, engine.drop))
        return failed;
    // readGroup comes after item's compile, because it reads item's capture count.
    if (auto failed = readGroup(record, engine))
        return failed;

    if (hasJson) {
        // The json path is parsed only when its key is present; the check above ensures item is
        // then absent.
        Result<JsonPath> path = JsonPath::parse(texts.json);
        if (!path)
            return FieldError{QStringLiteral("json"),
                              QStringLiteral("路径无法解析：") + path.errorString()};
        engine.json = std::move(path).value();
    }
    return std::nullopt;
}

// Where a field's checks come among a record's: a record with several bad fields is refused
// for the first of them in this order (the fields of how to read after these).
int checkRank(const FieldError& error)
{
    // Fields not in this list, the pattern fields among them, all rank after match_on and equal to
    // one another.
    static const QStringList order = {
        QStringLiteral("label"),         QStringLiteral("origin"),
        QStringLiteral("path"),          QStringLiteral("query_charset"),
        QStringLiteral("reply_charset"), QStringLiteral("user_agent"),
        QStringLiteral("match_on"),
    };
    const qsizetype at = order.indexOf(error.field);
    // Example: a bad user_agent (rank 5) is found by readWhereToAsk and a bad reply_charset (rank
    // 4) by readHowToRead, yet the ranking reports reply_charset.
    return at < 0 ? static_cast<int>(order.size()) : static_cast<int>(at);
}

// Reads one record; `name` is already checked.
std::optional<FieldError> readRecord(const QJsonObject& record, EngineDefinition& engine)
{
    std::variant<RecordText, FieldError> texts = readTexts(record);
    if (const FieldError* error = std::get_if<FieldError>(&texts))
        return *error;
    const RecordText& fields = std::get<RecordText>(texts);
    std::optional<FieldError> first;
    // All three readers run on the same definition even after one fails, and each may partly fill
    // it; on an error the caller discards the definition.
    for (std::optional<FieldError> error :
         {readIdentity(fields, engine), readWhereToAsk(fields, engine),
          readHowToRead(record, fields, engine)}) {
        // Strict < keeps the earlier reader's error when the ranks are equal.
        if (error && (!first || checkRank(*error) < checkRank(*first)))
            first = std::move(error);
    }
    return first;
}

} // namespace

QString definitionsFileMessage(const QString& source, const QString& reason)
{
    return QStringLiteral("引擎定义文件无效：%1：%2").arg(source, reason);
}

Result<QList<EngineDefinition>> parseEngineDefinitions(const QByteArray& json,
                                                       const QString& source)
{
    // Every refusal is Failure::invalid with the source in front, so the message tells which file
    // failed.
    const auto refuse = [&source](const QString& reason) {
        return Failure::invalid(definitionsFileMessage(source, reason));
    };
    // Size is checked before parsing; loadEnginesFile reads at most one byte over the limit, which
    // this check then refuses.
    if (json.size() > Limits::Engines::maxFileBytes)
        return refuse(QStringLiteral("文件大于 %1 字节").arg(Limits::Engines::maxFileBytes));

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
    // The duplicate scan runs only after the reader accepted the text as an object, since the scan
    // checks no syntax itself. It scans the same BOM-less text, so its record indexes match the
    // reader's array.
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
        // The engine is named by its name only when that name is valid and is not itself the
        // repeated key, since for a repeated "name" the reader kept only the last value. Otherwise
        // it is named by position counted from 1, so record 0 is the first.
        const QString engine = name.isString() && isValidName(name.toString()) &&
                                       duplicate->key != QLatin1String("name")
                                   ? name.toString()
                                   : QStringLiteral("第 %1 个").arg(duplicate->record + 1);
        return refuse(QStringLiteral("引擎 %1：%2").arg(engine, reason));
    }
    // Any top-level key other than "engines" refuses the file.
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
    if (records.size() > Limits::Engines::maxEngines)
        return refuse(
            QStringLiteral("字段 engines：引擎多于 %1 个").arg(Limits::Engines::maxEngines));

    QList<EngineDefinition> engines;
    QSet<QString> names;
    // Records are read in order, and the first bad one refuses the whole file; no partial list is
    // returned.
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
        // The name is checked before readRecord, so later messages can name the engine; until then
        // it is named by its position.
        if (nameValue.isUndefined())
            return refuseField(position, {QStringLiteral("name"), QStringLiteral("缺少此字段")});
        if (!nameValue.isString())
            return refuseField(position, {QStringLiteral("name"), QStringLiteral("应为字符串")});
        const QString name = nameValue.toString();
        if (!isValidName(name))
            return refuseField(
                position, {QStringLiteral("name"),
                           QStringLiteral("名称应为 1 到 32 个小写字母、数字或“-”，不以“-”开头")});
        // A name repeated within one file is refused; across files, mergeEngines lets the user's
        // definition replace the built-in one.
        if (names.contains(name))
            return refuseField(name, {QStringLiteral("name"), QStringLiteral("名称重复")});
        names.insert(name);

        EngineDefinition engine;
        engine.name = name;
        // Built-in engines keep an empty source; the others keep the file they came from.
        engine.source = source == QLatin1String(builtInDefinitionsPath) ? QString() : source;
        if (const std::optional<FieldError> error = readRecord(record, engine))
            return refuseField(name, *error);
        engines.append(std::move(engine));
    }
    return engines;
}

Result<QString> engineOrigin(const EngineDefinition& engine)
{
    // An empty setting means no override, and the definition's origin is used unchecked, as
    // parsing already checked it.
    QString setting = Settings::engineHost(engine.name);
    if (setting.isEmpty())
        return engine.origin;
    // Trailing slashes are cut, so "proxy:8080/" and "proxy:8080" give the same origin.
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
    // A valid setting replaces host and port, and its own scheme, when given, replaces the
    // definition's.
    return origin;
}
