#pragma once

#include "Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <vector>

struct __db;

// The phrases written since the start of a run: a Berkeley DB hash database whose keys are
// the phrases' UTF-8 bytes and whose values are "1". The run's worker owns it.
class SeenWordStore
{
public:
    SeenWordStore() = default;
    ~SeenWordStore();
    SeenWordStore(const SeenWordStore&) = delete;
    SeenWordStore& operator=(const SeenWordStore&) = delete;

    // Deletes any file at `path` and creates an empty hash database there. A failure's reason
    // is the system's or Berkeley DB's.
    Result<void> create(const QString& path);
    bool isOpen() const { return db != nullptr; }

    // Whether the key was put, or is one of the prior lines.
    bool contains(const QByteArray& key) const;
    // Records the key; a closed store refuses it.
    Result<void> put(const QByteArray& key);
    // Takes back a key that put() recorded; a tick that cannot commit leaves no key behind.
    // A key that is not there is taken back already.
    Result<void> remove(const QByteArray& key);

    // The lines a resumed run's output file held before the start, as lineHash values. They
    // count as seen without going into the database: putting the lines of a 1 GB file into
    // a Berkeley DB hash takes minutes, hashing and sorting them takes seconds, at 8 bytes a
    // line. The hash is keyed with a random seed per process, so no page can be made to hit
    // it on purpose; a chance hit is about one in 2^64 divided by the number of lines.
    void setPriorLines(std::vector<quint64> hashes);
    static quint64 lineHash(QByteArrayView key);
    // Closing a closed store does nothing.
    Result<void> close();

private:
    __db* db = nullptr;
    std::vector<quint64> priorLines; // sorted, each once
};
