/*
 * Derives a run's file paths from the output path and the first seed, then opens the output file
 * and the seen-word store together, so that a start gets both or neither; the store lives in the
 * working directory's tmp folder.
 */
#include "RunFiles.h"

#include "OutputFile.h"
#include "SeenWordStore.h"
#include "Trace.h"

#include <QDir>
#include <QFileInfo>

#include <clocale>

namespace RunFiles {

QString progressFilePath(const QString& outputPath)
{
    const qsizetype dot = outputPath.lastIndexOf(QLatin1Char('.'));
    const QString base = dot >= 0 ? outputPath.left(dot) : outputPath.chopped(outputPath.isEmpty() ? 0 : 1);
    return base + QStringLiteral(".todo");
}

bool isOwnProgressFile(const QString& outputPath)
{
    return progressFilePath(outputPath) == outputPath;
}

qint64 storeNameHash(const QString& text)
{
    // These are FNV-1a's 64-bit offset basis and prime; the signed cast can make the result
    // negative, so a store's file name may begin with a minus sign.
    quint64 hash = 14695981039346656037ull;
    for (const char byte : text.toUtf8()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ull;
    }
    return static_cast<qint64>(hash);
}

QString seenWordStorePath(const QString& workingDirectory, const QString& firstSeed)
{
    return workingDirectory + QLatin1Char('/') + QStringLiteral("tmp/") +
           QString::number(storeNameHash(firstSeed)) + QStringLiteral(".db");
}

bool open(const QString& outputPath, const QString& firstSeed, OutputFile& output,
          SeenWordStore& store)
{
    const QString workingDirectory = QDir::currentPath();
    std::setlocale(LC_ALL, "");

    const QString folder = workingDirectory + QStringLiteral("/tmp");
    const QFileInfo folderInfo(folder);
    if (!folderInfo.exists())
        QDir().mkdir(folder);

    const QString storePath = seenWordStorePath(workingDirectory, firstSeed);
    trace(storePath);

    if (QFileInfo::exists(outputPath))
        trace(storePath);
    if (!output.open(outputPath))
        return false;

    // A failed mkdir above shows up here; the output file was opened first, so it is closed again
    // to leave both closed.
    if (!QFileInfo(folder).isDir() || !store.create(storePath)) {
        output.close();
        return false;
    }
    return true;
}

} // namespace RunFiles
