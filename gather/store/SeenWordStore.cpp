#include "SeenWordStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>
#include <QRandomGenerator>

#include <db.h>

#include <algorithm>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#endif

SeenWordStore::~SeenWordStore()
{
    close();
}

namespace {

// Removes the file at `path` when there is one.
Result<void> removeIfThere(const QString& path)
{
    QFile file(path);
    if (file.exists() && !file.remove())
        return Failure::local(QStringLiteral("%1：%2").arg(path, file.errorString()));
    return {};
}

Failure databaseFailure(int error)
{
    return Failure::local(QString::fromLocal8Bit(db_strerror(error)));
}

DBT entry(const QByteArray& bytes)
{
    DBT dbt;
    std::memset(&dbt, 0, sizeof dbt);
    dbt.data = const_cast<char*>(bytes.constData());
    dbt.size = static_cast<u_int32_t>(bytes.size());
    return dbt;
}

} // namespace

Result<void> SeenWordStore::create(const QString& path)
{
    close();
    if (Result<void> removed = removeIfThere(path); !removed)
        return removed;
    // Berkeley DB builds a new database as "__db.<name>" beside it and renames it into place.
    // A process killed in between leaves that file behind, and every later create of the
    // same name would wait for its "other creator" and fail.
    const QFileInfo info(path);
    if (Result<void> removed =
            removeIfThere(info.dir().filePath(QStringLiteral("__db.") + info.fileName()));
        !removed)
        return removed;

    DB* handle = nullptr;
    if (const int error = db_create(&handle, nullptr, 0); error != 0)
        return databaseFailure(error);
    const QByteArray name = QFile::encodeName(path);
    if (const int error = handle->open(handle, nullptr, name.constData(), nullptr, DB_HASH,
                                       DB_CREATE | DB_EXCL, 0644);
        error != 0) {
        handle->close(handle, 0);
        return databaseFailure(error);
    }
#ifdef Q_OS_UNIX
    // Berkeley DB opens its file without close-on-exec; a program the window starts (the
    // browser) must not inherit it.
    int fd = -1;
    if (handle->fd(handle, &fd) == 0 && fd >= 0)
        fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
#endif
    db = handle;
    return {};
}

bool SeenWordStore::contains(const QByteArray& key) const
{
    if (!db)
        return false;
    DBT k = entry(key);
    if (db->exists(db, nullptr, &k, 0) == 0)
        return true;
    return !priorLines.empty() &&
           std::binary_search(priorLines.begin(), priorLines.end(), lineHash(key));
}

void SeenWordStore::setPriorLines(std::vector<quint64> hashes)
{
    std::sort(hashes.begin(), hashes.end());
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
    priorLines = std::move(hashes);
}

quint64 SeenWordStore::lineHash(QByteArrayView key)
{
    static const quint64 seed = QRandomGenerator::system()->generate64();
    // Qt's hash of 17 to 31 bytes reads the first and the last 16 of them and not the length,
    // so "red a a a a a a a a" and "red a a a a a a a a a" came out alike. The length picks
    // the seed: keys of different lengths never meet, keys of one length differ in some byte
    // that the hash reads.
    const quint64 keyed = seed ^ (static_cast<quint64>(key.size()) * 0x9E3779B97F4A7C15ULL);
    const quint64 low = qHash(key, static_cast<size_t>(keyed));
    if constexpr (sizeof(size_t) >= sizeof(quint64))
        return low;
    // A 32-bit hash would make chance hits far too likely over millions of lines.
    return (static_cast<quint64>(qHash(key, static_cast<size_t>(keyed >> 32))) << 32) | low;
}

Result<void> SeenWordStore::put(const QByteArray& key)
{
    if (!db)
        return Failure::local(QStringLiteral("store not open"));
    static const QByteArray one("1");
    DBT k = entry(key);
    DBT v = entry(one);
    if (const int error = db->put(db, nullptr, &k, &v, 0); error != 0)
        return databaseFailure(error);
    return {};
}

Result<void> SeenWordStore::remove(const QByteArray& key)
{
    if (!db)
        return Failure::local(QStringLiteral("store not open"));
    DBT k = entry(key);
    if (const int error = db->del(db, nullptr, &k, 0); error != 0 && error != DB_NOTFOUND)
        return databaseFailure(error);
    return {};
}

Result<void> SeenWordStore::close()
{
    priorLines = {};
    if (!db)
        return {};
    const int error = db->close(db, 0);
    db = nullptr;
    if (error != 0)
        return databaseFailure(error);
    return {};
}
