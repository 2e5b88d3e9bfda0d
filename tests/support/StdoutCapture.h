#pragma once

#include "TempWorkDir.h"

#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Standard output of the process, sent into a file while the object lives so that a test can
// read what the program traced; when the object ends, what was caught goes on to the real
// standard output, so the test log loses nothing (a failure message printed meanwhile either).
class StdoutCapture
{
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        saved = ::dup(STDOUT_FILENO);
        const int fd = ::open(path().toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~StdoutCapture()
    {
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        const QByteArray caught = readAll(path());
        std::fwrite(caught.constData(), 1, static_cast<size_t>(caught.size()), stdout);
        std::fflush(stdout);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written so far.
    QString text() const
    {
        std::fflush(stdout);
        return QString::fromUtf8(readAll(path()));
    }

private:
    QString path() const { return dir.filePath(QStringLiteral("stdout")); }

    QTemporaryDir dir;
    int saved = -1;
};
