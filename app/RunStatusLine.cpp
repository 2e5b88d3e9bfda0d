/*
 * Turns a run's snapshot and facts into one status line and shows it. describe() builds the text
 * from the snapshot and the facts. showRun() puts that text in both the label and its tooltip.
 * paintEvent() draws the text cut at the right edge to fit the width, while text() and the tooltip
 * keep the whole line.
 */
#include "RunStatusLine.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

RunStatusLine::RunStatusLine(QWidget* parent) : QLabel(parent)
{
    setText(QStringLiteral("就绪"));
    setTextFormat(Qt::PlainText);
    // A point smaller than the form's texts, as a status bar's: the line holds a run's
    // figures without cutting them.
    QFont smaller = font();
    // A font sized in pixels reports a point size of -1, so only a positive point size is made one
    // point smaller.
    if (smaller.pointSizeF() > 0)
        smaller.setPointSizeF(smaller.pointSizeF() - 1);
    setFont(smaller);
}

QString RunStatusLine::describe(const GatherRun::Snapshot& snapshot, const RunFacts& facts)
{
    const GatherTask& task = snapshot.task;
    // The clock shows hours without padding and minutes and seconds with two digits each: 3725 s
    // shows as 1:02:05.
    const qint64 seconds = facts.elapsedMs / 1000;
    // At least 1 ms, so the rate never divides by zero. For example, 90 s is 1.5 minutes, and 300
    // words gained since the start then show as 200.0 words per minute.
    const double minutes = std::max<qint64>(facts.elapsedMs, 1) / 60000.0;
    // The whole word's place, wholeIndex + 1, is clamped to 0..count: index 2 of 5 shows as 3/5,
    // and an index past the end still shows as 5/5.
    const qint64 wholeWords = task.wholeWords.size();
    // Short enough for the strip under the log: the tooltip has the same text whole.
    QString line = QStringLiteral("采集 %1 词 · 查询 %2 · 整词 %3/%4 · 层 %5/%6 · %7 词/分 · "
                                  "%8:%9:%10")
                       .arg(task.numKeyWord)
                       .arg(snapshot.queries)
                       .arg(std::clamp<qint64>(task.wholeIndex + 1, 0, wholeWords))
                       .arg(wholeWords)
                       .arg(task.levelDepth)
                       .arg(task.levelDepthMax)
                       .arg((task.numKeyWord - facts.wordsAtStart) / minutes, 0, 'f', 1)
                       .arg(seconds / 3600)
                       .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                       .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    // A run shared through Redis shows the exits' figures as well as the askers'.
    if (facts.throughExits || facts.sharedThroughRedis)
        line += QStringLiteral(" · 出口 %1 工作 %2 暂停 · 在途 %3 词")
                    .arg(snapshot.exitsAtWork)
                    .arg(snapshot.exitsResting)
                    .arg(snapshot.wordsInFlight);
    if (facts.sharedThroughRedis)
        line += QStringLiteral(" · 询问端 %1").arg(snapshot.askersAtWork);
    return line;
}

void RunStatusLine::showRun(const GatherRun::Snapshot& snapshot, const RunFacts& facts)
{
    const QString line = describe(snapshot, facts);
    // When the line is unchanged, the text and tooltip are left untouched.
    if (line == text())
        return;
    setText(line);
    setToolTip(line);
}

void RunStatusLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    const QRect area = contentsRect();
    // Only the drawn copy is shortened, to the width of contentsRect. It is drawn with the style,
    // in the label's alignment and foreground role, and greyed when disabled.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, int(alignment()), option.palette, isEnabled(), shown,
                          foregroundRole());
}
