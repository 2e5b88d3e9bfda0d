#include "Exits.h"

#include "Limits.h"
#include "Settings.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {

// The line without its comment: from a '#' at its start or after a blank.
QStringView withoutComment(QStringView line)
{
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == QLatin1Char('#') &&
            (i == 0 || line[i - 1] == QLatin1Char(' ') || line[i - 1] == QLatin1Char('\t')))
            return line.left(i);
    }
    return line;
}

} // namespace

bool isDirectAlone(const QList<Exit>& exits)
{
    return exits.isEmpty() || (exits.size() == 1 && exits.constFirst() == Exit{});
}

QString exitsFileMessage(const QString& source, const QString& reason)
{
    return QStringLiteral("出口文件无效：%1：%2").arg(source, reason);
}

Result<QList<Exit>> parseExits(const QByteArray& text, const QString& source)
{
    const auto refuse = [&source](const QString& reason) {
        return Failure::invalid(exitsFileMessage(source, reason));
    };
    const auto refuseLine = [&refuse](qsizetype number, const QString& reason) {
        return refuse(QStringLiteral("第 %1 行：%2").arg(number).arg(reason));
    };
    if (text.size() > Limits::Exits::maxFileBytes)
        return refuse(QStringLiteral("文件大于 %1 字节").arg(Limits::Exits::maxFileBytes));

    const QByteArrayView body =
        text.startsWith("\xEF\xBB\xBF") ? QByteArrayView(text).sliced(3) : QByteArrayView(text);
    QList<Exit> exits;
    QList<qsizetype> lineOf; // the line number of each exit
    qsizetype number = 0;
    qsizetype from = 0;
    while (from < body.size()) {
        ++number;
        qsizetype end = body.indexOf('\n', from);
        if (end < 0)
            end = body.size();
        QByteArrayView bytes = body.sliced(from, end - from);
        from = end + 1;
        if (bytes.endsWith('\r'))
            bytes.chop(1);
        if (bytes.size() > Limits::Exits::maxLineBytes)
            return refuseLine(number,
                              QStringLiteral("长于 %1 字节").arg(Limits::Exits::maxLineBytes));
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString line = decoder.decode(bytes);
        if (decoder.hasError())
            return refuseLine(number, QStringLiteral("不是 UTF-8 文本"));
        const QStringView exitText = withoutComment(line).trimmed();
        if (exitText.isEmpty())
            continue;
        Result<Exit> exit = Exit::parse(exitText);
        if (!exit)
            return refuseLine(number, exit.errorString());
        if (const qsizetype same = exits.indexOf(*exit); same >= 0)
            return refuseLine(number, QStringLiteral("与第 %1 行是同一个出口").arg(lineOf[same]));
        if (exits.size() == Limits::Exits::maxExits)
            return refuseLine(number,
                              QStringLiteral("出口多于 %1 个").arg(Limits::Exits::maxExits));
        exits.append(std::move(exit).value());
        lineOf.append(number);
    }
    if (exits.isEmpty())
        return refuse(QStringLiteral("没有出口（每行写一个：direct、source 地址或代理地址）"));
    return exits;
}

QString exitsFilePath(const QString& commandLineOption)
{
    return Settings::userFilePath(commandLineOption, Settings::exitsFile(),
                                  QStringLiteral("exits.txt"));
}

Result<QList<Exit>> loadExitsFile(const QString& path, bool mustExist)
{
    const QFileInfo info(path);
    if (!info.exists() && !mustExist)
        return QList<Exit>{Exit{}};
    // A FIFO would block the read, and a device could be endless.
    if (info.exists() && !info.isFile())
        return Failure::invalid(exitsFileMessage(path, QStringLiteral("不是普通文件")));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure::local(exitsFileMessage(path, file.errorString()));
    // One byte more than allowed tells a file that is too large without reading all of it.
    const QByteArray text = file.read(Limits::Exits::maxFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return Failure::local(exitsFileMessage(path, file.errorString()));
    return parseExits(text, path);
}

Result<QList<Exit>> loadExits(const QString& commandLineOption)
{
    const bool named = !commandLineOption.isEmpty() || !Settings::exitsFile().isEmpty();
    return loadExitsFile(exitsFilePath(commandLineOption), named);
}
