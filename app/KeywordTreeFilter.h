#pragma once

#include <QSortFilterProxyModel>

#include <vector>

class KeywordTreeModel;

// What a view of the keyword tree shows: the rows in file order ("as gathered") or by the
// number of words below them (most first; equal counts keep file order), and, with a filter
// text, only the words that contain it with all their ancestors. Rows that the model's
// growth adds are sorted and filtered as they come, so views keep expansion and selection.
class KeywordTreeFilter : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    enum class SortMode { AsGathered, ByCount };

    explicit KeywordTreeFilter(KeywordTreeModel* model, QObject* parent = nullptr);

    void setSortMode(SortMode mode);
    SortMode sortMode() const { return mode; }
    // Case-sensitive; an empty text shows every row.
    void setFilterText(const QString& text);
    const QString& filterText() const { return needle; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    KeywordTreeModel* model;
    SortMode mode = SortMode::AsGathered;
    QString needle;
    QByteArray needleBytes;
    // Per node of the tree: it matches or lies above a match. Extended when the tree grows.
    mutable std::vector<bool> marks;
};
