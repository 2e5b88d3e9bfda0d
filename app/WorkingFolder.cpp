/*
 * Finds the kwgather folder under the user's documents folder, makes it when missing and enters
 * it. Each failing step gives a local Failure naming the folder in native separators.
 */
#include "WorkingFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace WorkingFolder {

QString documentsFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        return {};
    return QDir::cleanPath(QDir(documents).absoluteFilePath(QStringLiteral("kwgather")));
}

Result<QString> enterDocumentsFolder()
{
    const QString folder = documentsFolder();
    if (folder.isEmpty())
        return Failure::local(QStringLiteral("找不到用户的文档文件夹"));
    // The isDir check catches a path that exists but is not a folder.
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        return Failure::local(
            QStringLiteral("无法创建工作文件夹：%1").arg(QDir::toNativeSeparators(folder)));
    if (!QDir::setCurrent(folder))
        return Failure::local(
            QStringLiteral("无法进入工作文件夹：%1").arg(QDir::toNativeSeparators(folder)));
    return folder;
}

} // namespace WorkingFolder
