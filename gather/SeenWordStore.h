#pragma once

#include <QByteArray>
#include <QString>

struct __db;

// The phrases written since the start of a run: a Berkeley DB hash database whose keys are
// the phrases' UTF-8 bytes and whose values are "1". The window owns it.
class SeenWordStore
{
public:
    SeenWordStore() = default;
    ~SeenWordStore();
    SeenWordStore(const SeenWordStore&) = delete;
    SeenWordStore& operator=(const SeenWordStore&) = delete;

    // Deletes any file at `path` and creates an empty hash database there.
    bool create(const QString& path);
    bool isOpen() const { return db != nullptr; }

    bool contains(const QByteArray& key) const;
    bool put(const QByteArray& key);
    // Closing a closed store does nothing.
    bool close();

private:
    __db* db = nullptr;
};
