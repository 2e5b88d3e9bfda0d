/*
 * Derives the paths of a run's side files from its output path, decides whether a start may go
 * ahead, and prepares or trims files on disk. A fresh start removes the old progress record and
 * moves earlier outputs to ".bak"; a resume cuts files back to the sizes a record accounts for,
 * keeping the cut tail in ".cut". open() opens the output file and creates a seen-word store under
 * the working directory's "tmp" folder, named by a hash of the first seed. refillStore() then
 * reads the output file's lines into that store as hashes, so words already written count as seen.
 */
#include "RunFiles.h"

#include "OutputFile.h"
#include "ProgressFile.h"
#include "SeenWordStore.h"
#include "Trace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace RunFiles {

namespace {

// The output path up to the last "." of its file name; the whole path when the name has none
// but a leading one. The files beside the output file are named from it.
QString outputStem(const QString& outputPath)
{
    // lastIndexOf gives -1 when there is no separator, so nameStart is 0 for a bare name. A dot
    // must lie after nameStart: "/a/b.c/out" keeps the whole path because its dot belongs to a
    // folder, ".hidden" stays whole, and "/a/out.txt" gives "/a/out".
    const qsizetype nameStart = std::max(outputPath.lastIndexOf(QLatin1Char('/')),
                                         outputPath.lastIndexOf(QDir::separator())) +
                                1;
    const qsizetype dot = outputPath.lastIndexOf(QLatin1Char('.'));
    return dot > nameStart ? outputPath.left(dot) : outputPath;
}

} // namespace

QString progressFilePath(const QString& outputPath)
{
    return outputStem(outputPath) + QStringLiteral(".todo");
}

QString edgesFilePath(const QString& outputPath)
{
    return outputStem(outputPath) + QStringLiteral(".edges.tsv");
}

QString resumeEdgesFilePath(const std::optional<ProgressFile::RunMarks>& marks,
                            const QString& outputPath)
{
    // The record's own edges path wins over the one derived from the output path.
    if (marks && !marks->edgesFile.isEmpty())
        return marks->edgesFile;
    return edgesFilePath(outputPath);
}

Result<void> outputPathRefusal(const QString& outputPath)
{
    if (isOwnProgressFile(outputPath))
        return Failure::refused(
            QStringLiteral("文件存放位置不能以 .todo 结尾：进度文件会覆盖采集到的关键词"));
    const QFileInfo info(outputPath);
    // A path that does not exist yet passes, since the run creates it.
    if (info.exists() && !info.isFile())
        return Failure::refused(QStringLiteral("文件存放位置不是普通文件：%1").arg(outputPath));
    return {};
}

namespace {

// The refusal of a start whose backup of `outputPath` cannot be made.
Failure backupRefusal(const QString& outputPath)
{
    return Failure::refused(
        QStringLiteral("无法把原有的输出文件移到备份 %1，采集没有开始")
            .arg(QDir::toNativeSeparators(outputPath + QStringLiteral(".bak"))));
}

} // namespace

Result<void> rotateBackup(const QString& outputPath)
{
    const QFileInfo info(outputPath);
    if (!info.isFile())
        return {};
    // An empty output is removed rather than backed up, so an existing ".bak" survives.
    if (info.size() == 0) {
        if (!QFile::remove(outputPath))
            return backupRefusal(outputPath);
        return {};
    }
    const QString backup = outputPath + QStringLiteral(".bak");
    // Any old backup is removed first, because QFile::rename does not replace an existing file.
    if ((QFileInfo::exists(backup) && !QFile::remove(backup)) || !QFile::rename(outputPath, backup))
        return backupRefusal(outputPath);
    return {};
}

bool isSameFile(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    // canonicalFilePath is empty for a file that does not exist, so the emptiness test keeps two
    // different missing paths from matching through two empty strings.
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

namespace {

// Why a run could not create or append to `path`, or an empty text.
QString unwritableReason(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists()) {
        if (!info.isFile())
            return QStringLiteral("不是普通文件");
        if (!info.isWritable())
            return QStringLiteral("文件不可写");
    }
    // The folder is only checked, never created, so a missing folder is reported here.
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        return QStringLiteral("所在目录不存在");
    if (!folder.isWritable())
        return QStringLiteral("所在目录不可写");
    return {};
}

} // namespace

Result<void> startFilesRefusal(const QString& outputPath, const QString& edgesPath, bool fresh)
{
    const QString progress = progressFilePath(outputPath);
    // A ".bak" that exists but is not a regular file would make rotateBackup's remove fail after
    // other files had already moved, so it is refused up front.
    if (fresh) {
        // What rotateBackup would have to replace, checked before anything moves.
        for (const QString& path : {outputPath, edgesPath}) {
            const QFileInfo backup(path + QStringLiteral(".bak"));
            if (!path.isEmpty() && QFileInfo(path).isFile() && backup.exists() && !backup.isFile())
                return backupRefusal(path);
        }
    }
    if (!edgesPath.isEmpty()) {
        QString reason;
        // Writability is asked last: a clash with the output or progress file is reported even
        // when both are writable.
        if (isSameFile(edgesPath, outputPath))
            reason = QStringLiteral("与输出文件相同");
        else if (isSameFile(edgesPath, progress))
            reason = QStringLiteral("与进度文件相同");
        else if (unwritableReason(outputPath).isEmpty())
            // An output file that cannot be written fails its own open, which says so: the
            // edges file beside it (in the same missing folder, say) does not speak first.
            reason = unwritableReason(edgesPath);
        if (!reason.isEmpty())
            return Failure::refused(QStringLiteral("无法写入来源文件 %1：%2，采集没有开始")
                                        .arg(QDir::toNativeSeparators(edgesPath), reason));
    }
    // A missing or unreadable progress file refuses nothing; only a readable record naming another
    // output does.
    if (const Result<GatherTask> record = ProgressFile::readProgressFile(progress)) {
        // The window's field may end in a line break, which the record keeps.
        const QString recorded = withoutTrailingSpace(record->fileLoc);
        if (!isSameFile(recorded, withoutTrailingSpace(outputPath)))
            return Failure::refused(
                QStringLiteral("进度文件 %1 记录着另一个输出文件 %2 未完成的采集，%3 不能与它共用"
                               "进度文件：请换一个输出文件名，采集没有开始")
                    .arg(QDir::toNativeSeparators(progress), QDir::toNativeSeparators(recorded),
                         QDir::toNativeSeparators(outputPath)));
    }
    return {};
}

Result<void> clearForFreshStart(const QString& outputPath, const QString& edgesPath)
{
    const QString progress = progressFilePath(outputPath);
    // The progress file goes first; if it cannot be removed, the output is not moved.
    if (QFileInfo(progress).isFile() && !QFile::remove(progress))
        return Failure::refused(QStringLiteral("无法删除原有的进度文件 %1，采集没有开始")
                                    .arg(QDir::toNativeSeparators(progress)));
    if (Result<void> moved = rotateBackup(outputPath); !moved)
        return moved;
    // A fresh run's edges file starts with it: the earlier one goes to its backup too.
    if (!edgesPath.isEmpty())
        return rotateBackup(edgesPath);
    return {};
}

void removeStaleProgressTemps(const QString& progressPath)
{
    const QFileInfo progress(progressPath);
    // Temporary saves are named "<progress name>.kwgather-" plus six letters and digits.
    const QString prefix = progress.fileName() + QStringLiteral(".kwgather-");
    const QDir folder = progress.absoluteDir();
    // Compared by hand: the file name may hold the wildcard characters of a name filter.
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::Hidden)) {
        const QString name = entry.fileName();
        // The name must be exactly the prefix plus six characters.
        if (name.size() != prefix.size() + 6 || !name.startsWith(prefix))
            continue;
        const QStringView suffix = QStringView(name).mid(prefix.size());
        const bool tempName = std::all_of(suffix.begin(), suffix.end(), [](QChar c) {
            // Letters are limited to ASCII; digits are whatever QChar::isDigit accepts.
            return c.isDigit() || (c.unicode() < 0x80 && c.isLetter());
        });
        if (tempName && QFile::remove(entry.absoluteFilePath()))
            trace(QStringLiteral("removed %1, left by an interrupted save")
                      .arg(entry.absoluteFilePath()));
    }
}

// Moves the bytes past `size` into "<path>.cut" and truncates the file to `size`. If the file is
// no longer than `size`, nothing changes. If the byte before `size` is not a line end,
// notAtLineEnd is set and nothing changes. Example: a 1000-byte file cut to 900 keeps 100 bytes in
// ".cut", and bytes is 100.
Result<Cut> cutBack(OutputFile& file, const QString& path, qint64 size)
{
    Cut cut;
    const qint64 fileSize = file.size();
    if (fileSize <= size)
        return cut;
    QFile reader(path);
    if (!reader.open(QIODevice::ReadOnly))
        return Failure::local(QStringLiteral("%1：%2").arg(path, reader.errorString()));
    // Size 0 skips the check and moves the whole file.
    if (size > 0 && (!reader.seek(size - 1) || reader.read(1) != "\n")) {
        cut.notAtLineEnd = true;
        return cut;
    }
    if (!reader.seek(size))
        return Failure::local(QStringLiteral("%1：%2").arg(path, reader.errorString()));
    cut.keptIn = path + QStringLiteral(".cut");
    // The tail is committed to ".cut" before the truncation, so the cut bytes exist on disk before
    // they leave the file.
    QSaveFile kept(cut.keptIn);
    if (!kept.open(QIODevice::WriteOnly))
        return Failure::local(QStringLiteral("%1：%2").arg(cut.keptIn, kept.errorString()));
    while (!reader.atEnd()) {
        const QByteArray block = reader.read(Limits::Store::cutBlockBytes);
        // An empty read before atEnd means a read error; cancelWriting leaves no partial ".cut".
        if (block.isEmpty() || kept.write(block) != block.size()) {
            const QString reason = block.isEmpty() ? reader.errorString() : kept.errorString();
            kept.cancelWriting();
            return Failure::local(QStringLiteral("%1：%2").arg(cut.keptIn, reason));
        }
    }
    if (!kept.commit())
        return Failure::local(QStringLiteral("%1：%2").arg(cut.keptIn, kept.errorString()));
    if (const Result<void> truncated = file.truncateTo(size); !truncated)
        return Failure::local(QStringLiteral("%1：%2").arg(path, truncated.errorString()));
    cut.bytes = fileSize - size;
    return cut;
}

bool isOwnProgressFile(const QString& outputPath)
{
    return progressFilePath(outputPath) == outputPath;
}

qint64 storeNameHash(const QString& text)
{
    // 64-bit FNV-1a over the UTF-8 bytes. The signed cast can make the value negative, so the file
    // name may begin with "-".
    quint64 hash = 14695981039346656037ull;
    for (const char byte : text.toUtf8()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ull;
    }
    return static_cast<qint64>(hash);
}

QString seenWordStorePath(const QString& workingDirectory, const QString& firstSeed)
{
    // The same first seed always maps to the same store file, for example "<cwd>/tmp/<number>.db".
    return workingDirectory + QLatin1Char('/') + QStringLiteral("tmp/") +
           QString::number(storeNameHash(firstSeed)) + QStringLiteral(".db");
}

Result<void> open(const QString& outputPath, const QString& firstSeed, OutputFile& output,
                  SeenWordStore& store)
{
    // The process's locale is the user's: QCoreApplication sets it once in main() (setlocale
    // is process-wide, so it has no place on the run's thread).
    const QString workingDirectory = QDir::currentPath();

    const QString folder = workingDirectory + QStringLiteral("/tmp");
    const QFileInfo folderInfo(folder);
    // The result of mkdir is not checked here; the isDir test after the output's open catches a
    // folder that is still missing.
    if (!folderInfo.exists())
        QDir().mkdir(folder);

    const QString storePath = seenWordStorePath(workingDirectory, firstSeed);
    trace(storePath);

    if (QFileInfo::exists(outputPath))
        trace(storePath);
    if (const Result<void> opened = output.open(outputPath); !opened) {
        // An open that fails with no error text gets "not a writable file" instead.
        return Failure::local(QStringLiteral("%1：%2").arg(
            outputPath, opened.errorString().isEmpty() ? QStringLiteral("不是可写的文件")
                                                       : opened.errorString()));
    }
    const bool folderMissing = !QFileInfo(folder).isDir();
    // The output is closed, and removed only when this open created it, so an existing output file
    // is left in place.
    if (folderMissing || !store.create(storePath)) {
        const bool created = output.createdByOpen();
        output.close();
        if (created)
            QFile::remove(outputPath);
        return Failure::local(folderMissing ? QStringLiteral("无法创建目录：%1").arg(folder)
                                            : QStringLiteral("无法创建去重库：%1").arg(storePath));
    }
    return {};
}

Result<qint64> refillStore(const QString& outputPath, SeenWordStore& store,
                           const std::function<bool()>& stop)
{
    using Limits::Store::maxRefillLineBytes;
    constexpr qint64 blockSize = Limits::Store::refillBlockBytes;

    QFile file(outputPath);
    if (!file.exists())
        return qint64(0);
    if (!file.open(QIODevice::ReadOnly))
        return Failure::local(file.errorString());

    std::vector<quint64> hashes;
    hashes.reserve(static_cast<size_t>(file.size() / 24));
    QByteArray carry; // the start of a line that runs into the next block
    qint64 lineNumber = 0;
    // Each line's key as the tick put it: the line without its CR LF, nothing else removed.
    const auto put = [&](QByteArrayView line) {
        ++lineNumber;
        // Only one CR is removed, the one of a CR LF line end, to match how the tick keyed the
        // line.
        if (line.endsWith('\r'))
            line.chop(1);
        hashes.push_back(SeenWordStore::lineHash(line));
    };
    const auto tooLong = [&] {
        return Failure::local(QStringLiteral("第 %1 行超过 %2 字节，不是本程序写下的词")
                                  .arg(lineNumber + 1)
                                  .arg(maxRefillLineBytes));
    };

    QByteArray block(blockSize, Qt::Uninitialized);
    for (;;) {
        if (stop && stop())
            return Failure::aborted();
        const qint64 got = file.read(block.data(), blockSize);
        if (got < 0)
            return Failure::local(file.errorString());
        if (got == 0)
            break;
        const QByteArrayView data(block.constData(), got);
        qsizetype start = 0;
        for (;;) {
            const qsizetype lf = data.indexOf('\n', start);
            if (lf < 0)
                break;
            const QByteArrayView piece = data.sliced(start, lf - start);
            // The length test counts the carried start as well, so a line split across blocks is
            // bounded too. Memory stays within maxRefillLineBytes plus one block.
            if (carry.size() + piece.size() > maxRefillLineBytes)
                return tooLong();
            if (carry.isEmpty()) {
                put(piece);
            } else {
                carry += piece;
                put(carry);
                carry.clear();
            }
            start = lf + 1;
        }
        // The bytes after the last LF start the next block's first line.
        const QByteArrayView rest = data.sliced(start);
        if (carry.size() + rest.size() > maxRefillLineBytes)
            return tooLong();
        carry += rest;
    }
    // A last line without its line end is no line the tick wrote; it counts all the same.
    if (!carry.isEmpty())
        put(carry);
    // The count includes a final line that has no line end.
    const auto count = static_cast<qint64>(hashes.size());
    store.setPriorLines(std::move(hashes));
    return count;
}

} // namespace RunFiles
