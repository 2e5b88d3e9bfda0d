#pragma once

#include <QString>
#include <QTemporaryDir>

// A fresh temporary folder made the process's working directory for the object's lifetime:
// the program anchors its store folder, default paths and icon there.
class TempWorkDir
{
public:
    TempWorkDir();
    ~TempWorkDir();
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;

    QString path() const { return dir.path(); }
    QString filePath(const QString& name) const { return dir.filePath(name); }

private:
    QTemporaryDir dir;
    QString previous;
};

// Whole contents of a file, or an empty array when it cannot be read.
QByteArray readAll(const QString& path);
// Creates or replaces a file with the given bytes.
bool writeAll(const QString& path, const QByteArray& bytes);
