#include "OutputFile.h"

#include <QFileInfo>

OutputFile::~OutputFile() { close(); }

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
        line.replace("\n", "\r\n");
        bytes += line;
        bytes += "\r\n";
    }
    const qint64 before = file.size();
    if (file.write(bytes) == bytes.size())
        return true;
    lastError = file.errorString();
    // Take back whatever part of the batch reached the file, so no half line stays.
    if (file.size() > before)
        file.resize(before);
    file.unsetError();
    return false;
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
