#include "Extraction.h"
#include "Limits.h"

#include "Charset.h"
#include "PagePattern.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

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

// The page's bytes up to 64 KiB as UTF-8: what matching on bytes decodes for the title and
// the excerpt.
QByteArray headText(QByteArrayView bytes, const ReplyText::Charset& charset)
{
    return ReplyText::toUtf8(bytes.first(std::min<qsizetype>(bytes.size(), 64 * 1024)), charset);
}

// Where the phrases are: the block's match in `subject`, or all of it for an engine without a
// block. Nothing when the time is up before the block's search, or when the block is not
// found (then the excerpt is the start of `pageText`).
std::optional<QByteArrayView> regionOf(const EngineDefinition& engine, QByteArrayView subject,
                                       QByteArrayView pageText, const std::function<bool()>& goOn,
                                       Extraction& result)
{
    QByteArrayView region = subject;
    if (engine.block) {
        if (!goOn())
            return std::nullopt;
        const std::optional<QByteArrayView> block = blockOf(*engine.block, subject);
        if (!block) {
            result.excerpt = readableStart(pageText, 200);
            return std::nullopt;
        }
        region = *block;
    }
    result.blockFound = true;
    return region;
}

// The phrases in `region`, as found: every item's group, or what the JSON path picks from
// the region read as JSON. `textOf` gives a part of the region as UTF-8.
QStringList phrasesIn(const EngineDefinition& engine, QByteArrayView region,
                      const std::function<QByteArray(QByteArrayView)>& textOf,
                      const std::function<bool()>& goOn, Extraction& result)
{
    QStringList phrases;
    if (engine.item) {
        const int group = engine.group;
        // Matches that give no phrase count too: each search may take up to the pattern's
        // match limit, so their number is what bounds the time.
        qsizetype matches = 0;
        if (goOn()) {
            engine.item->forEachMatchWhile(region, [&](const PagePattern::Groups& groups) {
                if (++matches > 2 * Limits::Engines::maxPhrases) {
                    result.truncated = true;
                    return false;
                }
                if (group < groups.size() && !groups[group].isNull()) {
                    if (phrases.size() >= Limits::Engines::maxPhrases) {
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
            return phrases;
        }
        const QJsonValue root =
            document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
        JsonPath::Collected collected = engine.json->collect(root, Limits::Engines::maxPhrases);
        phrases = std::move(collected.strings);
        result.truncated = collected.truncated;
        result.jsonDeadEnd = collected.deadEnd;
    }
    return phrases;
}

// match_on "text": the whole reply is decoded first and the patterns search the text.
QStringList phrasesOfText(const EngineDefinition& engine, const QByteArray& body,
                          const ReplyText::Charset& charset, const std::function<bool()>& goOn,
                          Extraction& result)
{
    const QByteArray page = ReplyText::toUtf8(body, charset);
    result.title = titleOf(page);
    const std::optional<QByteArrayView> region = regionOf(engine, page, page, goOn, result);
    if (!region)
        return {};
    result.excerpt = readableStart(*region, 200);
    return phrasesIn(
        engine, *region, [](QByteArrayView part) { return part.toByteArray(); }, goOn, result);
}

// match_on "bytes": the patterns search the reply's bytes as received; only the phrases
// found, and the head of the page and of the block for the title and the excerpt, are
// decoded.
QStringList phrasesOfBytes(const EngineDefinition& engine, const QByteArray& body,
                           const ReplyText::Charset& charset, const std::function<bool()>& goOn,
                           Extraction& result)
{
    const QByteArray pageHead = headText(body, charset);
    result.title = titleOf(pageHead);
    const std::optional<QByteArrayView> region = regionOf(engine, body, pageHead, goOn, result);
    if (!region)
        return {};
    result.excerpt = readableStart(engine.block ? headText(*region, charset) : pageHead, 200);
    return phrasesIn(
        engine, *region,
        [&charset](QByteArrayView part) { return ReplyText::toUtf8(part, charset); }, goOn, result);
}

} // namespace

Extraction extract(const EngineDefinition& engine, const QByteArray& body,
                   const QByteArray& contentType, const std::function<bool()>& stopped)
{
    Extraction result;
    QElapsedTimer clock;
    clock.start();
    // Asked before every search: each search is bounded on its own, so the time past the
    // budget or a stop is at most one search.
    const std::function<bool()> goOn = [&] {
        if (result.stopped || result.outOfTime)
            return false;
        if (stopped && stopped())
            result.stopped = true;
        else if (clock.elapsed() > Limits::Engines::extractionMilliseconds)
            result.outOfTime = true;
        return !result.stopped && !result.outOfTime;
    };

    const ReplyText::Charset charset =
        engine.replyCharset.value_or(ReplyText::charsetOfContentType(contentType));
    result.charset = ReplyText::charsetName(charset);
    QStringList phrases = engine.matchOn == EngineDefinition::MatchOn::Text
                              ? phrasesOfText(engine, body, charset, goOn, result)
                              : phrasesOfBytes(engine, body, charset, goOn, result);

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
