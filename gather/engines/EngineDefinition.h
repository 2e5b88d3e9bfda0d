#pragma once

#include "Charset.h"
#include "JsonPath.h"
#include "Limits.h"
#include "Result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class PagePattern;

// One search engine as data: where to ask, how to put the word into the request, and how to
// get the phrases out of the reply. The built-in engines come from a JSON resource compiled
// into the engine library; a user's file of the same format adds engines or replaces built-in
// ones of the same name.
//
// The file is a JSON object {"engines": [record, ...]}. A record's fields:
//
//   name           required; 1 to 32 of a-z, 0-9 and "-", not beginning with "-"; unique
//   label          required; what the window and the log show, 1 to 64 characters, no
//                  control character (line end, tab, NUL) and no line separator
//   origin         required; "http://host[:port]" or "https://host[:port]"; the setting
//                  KWGATHER_<NAME>_HOST replaces it (see engineOrigin)
//   path           required; the request target, beginning with "/", printable ASCII, holding
//                  "{query}" at least once and no "#" (a client never sends what follows it);
//                  every "{query}" is replaced by the query value
//   query_charset  "gbk" or "utf-8" (default "utf-8"): how the word is put into the target
//   reply_charset  "header" (the Content-Type charset, else UTF-8), or a charset that
//                  ReplyText knows (utf-8, gbk, gb2312, gb18030, iso-8859-1, and whatever
//                  else iconv converts: big5, windows-1251, ...); default "header"
//   user_agent     the User-Agent field; printable ASCII; default defaultUserAgent
//   match_on       "text" (default): the patterns apply to the decoded reply, as UTF-8, so a
//                  pattern may hold Chinese text; "bytes": block and item apply to the reply's
//                  bytes as received and only the phrases are decoded (baidu and soso use it:
//                  their patterns were written for bytes, and a GBK lead byte in front of
//                  `id=` would take the "i" into a character if the page were decoded first)
//   block          optional pattern: its first match limits what follows to its text, or to
//                  its first group when it has one
//   item           pattern: the phrase is its group `group` in every match inside the block
//   group          the group of `item` that holds the phrase (default 1; 0 the whole match)
//   json           path (see JsonPath): the block's text, or the whole reply, is read as JSON
//                  and the path picks the phrases. Exactly one of item and json is given.
//   drop           optional pattern (text): its matches are removed from every phrase
//   comment        optional text, ignored: a note for whoever edits the file
//
// A key may appear once per object: the JSON reader would keep the last one silently.
//
// Patterns are PCRE2, "." matches line ends; each is at most Limits::Engines::maxPatternBytes long.
// Neither the file nor a reply is trusted: the file's size, its number of engines and every
// field's length are capped, every search is bounded (see PagePattern), and so are the number
// of phrases and of matches of one reply and the time all its searches take together.
//
// An example: a suggestion service that answers JSONP,
// window.sogou.sug(["word",["a","b"],...],-1); the block keeps the array from its first "["
// to the last "]", which leaves out the ",-1);" behind it:
//
//   {"engines": [{"name": "sogou-sug", "label": "搜狗建议",
//                 "origin": "https://www.sogou.com", "path": "/suggnew/ajajjson?key={query}",
//                 "reply_charset": "header", "block": "window\\.sogou\\.sug\\((\\[.*\\])[^\\]]*$",
//                 "json": "[1][*]"}]}
struct EngineDefinition
{
    enum class QueryCharset { Gbk, Utf8 };
    enum class MatchOn { Text, Bytes };

    QString name;
    QString label;
    QString origin; // as in the record, without a trailing "/"
    QString path;
    QueryCharset queryCharset = QueryCharset::Utf8;
    // Nothing: the charset of the reply's Content-Type field, else UTF-8.
    std::optional<ReplyText::Charset> replyCharset;
    QByteArray userAgent;
    MatchOn matchOn = MatchOn::Text;
    // The patterns as written (empty when not given) and compiled: shared, never changed
    // after reading, and safe to search from several threads.
    QString blockPattern;
    QString itemPattern;
    QString dropPattern;
    std::shared_ptr<const PagePattern> block;
    std::shared_ptr<const PagePattern> item;
    std::shared_ptr<const PagePattern> drop;
    int group = 1;
    std::optional<JsonPath> json;
    QString comment;
    QString source; // empty for a built-in engine, else the file it comes from

    static constexpr char defaultUserAgent[] =
        "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.1.6) Gecko/20091201 Firefox/3.5.6";
};

// The definitions of one file's text (`source` names it in messages: its path). Refused as a
// whole, with one message naming the file, the engine and the field, when anything in it is
// not valid: "引擎定义文件无效：<source>：引擎 <name>：字段 <field>：<reason>".
Result<QList<EngineDefinition>> parseEngineDefinitions(const QByteArray& json,
                                                       const QString& source);

// The built-in definitions' resource; parseEngineDefinitions gives the engines read from it
// an empty `source`.
constexpr char builtInDefinitionsPath[] = ":/kwgather/engines.json";

// The message that refuses the definitions file `source`: "引擎定义文件无效：<source>：<reason>".
QString definitionsFileMessage(const QString& source, const QString& reason);

// Where the engine's requests go: its origin, with the setting Settings::engineHostVariable
// names applied when set: a value holding "://" replaces the whole origin, any other value (host or
// host:port) the host and port. No trailing "/". The result must pass the checks a
// definition's origin passes (no user name or password, path, query or fragment, a port from
// 1 to 65535); else refused with a message naming the setting but not its value, which may
// hold a password. loadEngines refuses a bad setting of any engine it gives.
Result<QString> engineOrigin(const EngineDefinition& engine);
