#include "OutputFile.h"

#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#define fsync _commit
#else
#include <unistd.h>
#endif

OutputFile::~OutputFile()
{
    close();
}

Result<void> OutputFile::open(const QString& path)
{
    close();
    if (path.isEmpty() || QFileInfo(path).isDir())
        return Failure::local(QString());
    created = !QFileInfo::exists(path);
    file.setFileName(path);
    // Unbuffered: every write goes straight to the file, so its failure is seen at once.
    // Qt opens files close-on-exec.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return Failure::local(file.errorString());
    return {};
}

Result<void> OutputFile::appendLines(const QStringList& texts)
{
    if (!file.isOpen())
        return Failure::local(QStringLiteral("file not open"));
    QByteArray bytes;
    for (const QString& text : texts) {
        QByteArray line = text.toUtf8();
        if (lineEnd == LineEnd::CrLf) {
            line.replace("\n", "\r\n");
            bytes += line;
            bytes += "\r\n";
        } else {
            bytes += line;
            bytes += '\n';
        }
    }
    const qint64 before = file.size();
    // A write that stops short (the disk filled in the middle) sets no error: writing the
    // rest once more makes the system say why.
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 wrote = file.write(bytes.constData() + done, bytes.size() - done);
        if (wrote <= 0)
            break;
        done += wrote;
    }
    if (done == bytes.size())
        return {};
    const QString reason =
        file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("short write");
    // Take back whatever part of the batch reached the file, so no half line stays.
    if (file.size() > before)
        file.resize(before);
    file.unsetError();
    return Failure::local(reason);
}

Result<void> OutputFile::truncateTo(qint64 size)
{
    if (!file.isOpen())
        return Failure::local(QStringLiteral("file not open"));
    if (file.size() <= size)
        return {};
    const bool ok = file.resize(size);
    const QString reason = file.errorString();
    file.unsetError();
    if (!ok)
        return Failure::local(reason);
    return {};
}

void failWritesPastSizeLimit()
{
#ifdef SIGXFSZ
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    sigaction(SIGXFSZ, &action, nullptr);
#endif
}

Result<void> syncToDisk(QFileDevice& file)
{
    if (!file.isOpen())
        return Failure::local(QString());
    if (::fsync(file.handle()) != 0)
        return Failure::local(QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

Result<void> OutputFile::sync()
{
    return syncToDisk(file);
}

Result<void> OutputFile::close()
{
    if (!file.isOpen())
        return {};
    file.close();
    const bool ok = file.error() == QFileDevice::NoError;
    const QString reason = file.errorString();
    file.unsetError();
    if (!ok)
        return Failure::local(reason);
    return {};
}
