#include "OutputFile.h"

#include <QFile>
#include <QFileInfo>

OutputFile::~OutputFile() { close(); }

bool OutputFile::open(const QString& path)
{
    close();
    if (path.isEmpty() || QFileInfo(path).isDir())
        return false;
    // "ab" creates a missing file and sends every write to the end of the file.
    file = std::fopen(QFile::encodeName(path).constData(), "ab");
    return file != nullptr;
}

bool OutputFile::appendLine(const QString& text)
{
    if (!file)
        return false;
    QByteArray bytes = text.toUtf8();
    bytes.replace("\n", "\r\n");
    bytes.append("\r\n");
    return std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file) ==
           static_cast<size_t>(bytes.size());
}

bool OutputFile::flush() { return file && std::fflush(file) == 0; }

bool OutputFile::close()
{
    if (!file)
        return true;
    const bool ok = std::fclose(file) == 0;
    file = nullptr;
    return ok;
}
