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

bool OutputFile::open(const QString& path)
{
    close();
    lastError.clear();
    if (path.isEmpty() || QFileInfo(path).isDir())
        return false;
    created = !QFileInfo::exists(path);
    file.setFileName(path);
    // Unbuffered: every write goes straight to the file, so its failure is seen at once.
    // Qt opens files close-on-exec.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        lastError = file.errorString();
        return false;
    }
    return true;
}

bool OutputFile::appendLines(const QStringList& texts)
{
    if (!file.isOpen()) {
        lastError = QStringLiteral("file not open");
        return false;
    }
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
        return true;
    lastError =
        file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("short write");
    // Take back whatever part of the batch reached the file, so no half line stays.
    if (file.size() > before)
        file.resize(before);
    file.unsetError();
    return false;
}

bool OutputFile::truncateTo(qint64 size)
{
    if (!file.isOpen() || file.size() <= size)
        return file.isOpen();
    const bool ok = file.resize(size);
    if (!ok)
        lastError = file.errorString();
    file.unsetError();
    return ok;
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

bool syncToDisk(QFileDevice& file, QString& reason)
{
    if (!file.isOpen())
        return false;
    if (::fsync(file.handle()) == 0)
        return true;
    reason = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool OutputFile::sync()
{
    return syncToDisk(file, lastError);
}

bool OutputFile::close()
{
    if (!file.isOpen())
        return true;
    file.close();
    const bool ok = file.error() == QFileDevice::NoError;
    file.unsetError();
    return ok;
}
