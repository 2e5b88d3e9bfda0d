/*
 * Turns path text into a list of key, index and each-element steps, then walks a JSON value with
 * those steps to gather strings. parse reads the text once, left to right; a flag records a dot
 * still waiting for its key, and each step records where its text ends. collect walks depth-first
 * from the root, counting the strings against the cap. When nothing comes out, it uses the deepest
 * step any element reached, with that step's end offset, to cut the path down to the part that led
 * nowhere.
 */
#include "JsonPath.h"
#include "Limits.h"

#include <QJsonArray>
#include <QJsonObject>

#include <functional>

Result<JsonPath> JsonPath::parse(const QString& text)
{
    const auto refuse = [](const QString& reason) { return Failure::invalid(reason); };
    if (text.isEmpty())
        return refuse(QStringLiteral("路径为空"));
    if (text.size() > Limits::Engines::maxJsonPathLength)
        return refuse(QStringLiteral("路径长于 %1 个字符").arg(Limits::Engines::maxJsonPathLength));

    JsonPath path;
    path.source = text;
    qsizetype at = 0;
    // True only between a dot and the step that follows it. A "[" or the end of the text in that
    // state is refused.
    bool afterDot = false;
    while (at < text.size()) {
        const QChar c = text[at];
        if (c == QLatin1Char('[')) {
            if (afterDot)
                return refuse(QStringLiteral("位置 %1：“.”后缺少键名").arg(at));
            const qsizetype close = text.indexOf(QLatin1Char(']'), at + 1);
            if (close < 0)
                return refuse(QStringLiteral("位置 %1：“[”没有对应的“]”").arg(at));
            const QString inside = text.sliced(at + 1, close - at - 1);
            Step step;
            if (inside == QLatin1String("*")) {
                step.kind = Step::Kind::Each;
            } else {
                // At most nine digits, so toLongLong cannot overflow and never gives a negative
                // value. "[]", "[-1]" and "[a]" are refused; "[12]" becomes Index 12.
                bool digitsOnly = !inside.isEmpty() && inside.size() <= 9;
                for (const QChar d : inside)
                    digitsOnly = digitsOnly && d >= QLatin1Char('0') && d <= QLatin1Char('9');
                if (!digitsOnly)
                    return refuse(QStringLiteral("位置 %1：方括号内应为下标数字或 *").arg(at));
                step.kind = Step::Kind::Index;
                step.index = inside.toLongLong();
            }
            at = close + 1;
            // Just past the "]". In "g[*].q" the Each step ends at 4, so source.left(4) is "g[*]".
            step.textEnd = at;
            path.steps.append(step);
            // After "]" only a dot, another "[" or the end may follow.
            if (at < text.size() && text[at] != QLatin1Char('.') && text[at] != QLatin1Char('['))
                return refuse(QStringLiteral("位置 %1：“]”后应为“.”、“[”或结束").arg(at));
        } else if (c == QLatin1Char('.')) {
            // A dot needs an earlier step and cannot follow another dot, so ".a" and "a..b" are
            // refused.
            if (path.steps.isEmpty() || afterDot)
                return refuse(QStringLiteral("位置 %1：“.”前缺少键名或下标").arg(at));
            afterDot = true;
            ++at;
            continue;
        } else if (c == QLatin1Char(']')) {
            return refuse(QStringLiteral("位置 %1：多余的“]”").arg(at));
        } else {
            // Only the first step may be a key without a dot; "a[0]b" is refused here.
            if (!path.steps.isEmpty() && !afterDot)
                return refuse(QStringLiteral("位置 %1：键名前应有“.”").arg(at));
            // A key runs to the next ".", "[" or "]". A "]" that ends it is then refused as a
            // stray bracket on the next pass.
            qsizetype end = at;
            while (end < text.size() && text[end] != QLatin1Char('.') &&
                   text[end] != QLatin1Char('[') && text[end] != QLatin1Char(']'))
                ++end;
            Step step;
            step.kind = Step::Kind::Key;
            step.key = text.sliced(at, end - at);
            step.textEnd = end;
            path.steps.append(step);
            at = end;
        }
        // The dot branch skips this reset through continue, so the flag survives only until the
        // next step.
        afterDot = false;
        // Checked after each append, so an over-long path fails as soon as the count passes the
        // limit.
        if (path.steps.size() > Limits::Engines::maxJsonPathSteps)
            return refuse(QStringLiteral("路径多于 %1 步").arg(Limits::Engines::maxJsonPathSteps));
    }
    if (afterDot)
        return refuse(QStringLiteral("路径以“.”结尾"));
    return path;
}

JsonPath::Collected JsonPath::collect(const QJsonValue& root, qsizetype cap) const
{
    Collected collected;
    // The number of steps that some element got through: tells where the path led nowhere.
    qsizetype deepest = 0;
    bool reachedEnd = false;

    // Depth-first, so the strings come in document order and the walk stops at the cap.
    std::function<void(const QJsonValue&, qsizetype)> walk = [&](const QJsonValue& value,
                                                                 qsizetype stepIndex) {
        // Once the cap is hit, every pending call returns at once and the walk unwinds.
        if (collected.truncated)
            return;
        // The number of steps already passed on the way to this value.
        deepest = std::max(deepest, stepIndex);
        if (stepIndex == steps.size()) {
            reachedEnd = true;
            // A non-string at the end gives nothing, but reachedEnd stays set, so the dead end
            // becomes the whole path.
            if (!value.isString())
                return;
            // Checked before appending: with cap 2 and three strings, two are kept and the third
            // only sets truncated.
            if (collected.strings.size() >= cap) {
                collected.truncated = true;
                return;
            }
            collected.strings.append(value.toString());
            return;
        }
        const Step& step = steps[stepIndex];
        switch (step.kind) {
        case Step::Kind::Key:
            if (value.isObject()) {
                const QJsonObject object = value.toObject();
                const auto found = object.constFind(step.key);
                if (found != object.constEnd())
                    walk(found.value(), stepIndex + 1);
            }
            break;
        case Step::Kind::Index:
            if (value.isArray()) {
                const QJsonArray array = value.toArray();
                // The index from parse is never negative, so only an index past the end needs a
                // check.
                if (step.index < array.size())
                    walk(array.at(step.index), stepIndex + 1);
            }
            break;
        case Step::Kind::Each:
            if (value.isArray()) {
                const QJsonArray array = value.toArray();
                for (qsizetype i = 0; i < array.size() && !collected.truncated; ++i)
                    walk(array.at(i), stepIndex + 1);
            }
            break;
        }
    };
    walk(root, 0);

    // Example: path "g[*].q" on {"g":[]}. The walk stops with deepest 1, and steps[1].textEnd is
    // 4, so the dead end is "g[*]", ending with the step no element got through.
    if (collected.strings.isEmpty() && !collected.truncated) {
        collected.deadEnd =
            reachedEnd || deepest >= steps.size() ? source : source.left(steps[deepest].textEnd);
    }
    return collected;
}
