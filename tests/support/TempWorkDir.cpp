/*
 * Makes a temporary folder the working directory for an object's lifetime and restores the
 * previous one on destruction; also reads and writes whole files.
 */
#include "TempWorkDir.h"

#include <QDir>
#include <QFile>

TempWorkDir::TempWorkDir() : previous(QDir::currentPath())
{
    QDir::setCurrent(dir.path());
}

TempWorkDir::~TempWorkDir() { QDir::setCurrent(previous); }

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}
