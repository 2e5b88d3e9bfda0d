#pragma once

#include "Result.h"
#include "store/KeywordTree.h"

#include <QAbstractItemModel>

#include <cstdint>
#include <vector>

// The keyword tree of an edges file as an item model: a row a word, whole words at the top,
// each phrase under the word it was asked from, in file order. Columns: the word, the engine
// that gave it (empty for a whole word), and the number of words below it. Sorting and
// filtering are KeywordTreeFilter's.
//
// The model grows while a run writes the file: grow() reads the lines added since and inserts
// their rows (new rows always come after a parent's earlier ones), then tells which counts
// changed, so that views keep what is expanded and selected. It needs QtCore and QtGui only.
class KeywordTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Column { PhraseColumn, EngineColumn, CountColumn, ColumnCount };
    // The node number of a row (an int), for filters and views that look into the tree.
    static constexpr int NodeRole = Qt::UserRole + 1;

    explicit KeywordTreeModel(QObject* parent = nullptr);

    // Shows the tree of the edges file at `path` (a reset: a new file). On a failure the
    // model keeps what it showed.
    Result<void> open(const QString& path);
    // Reads what the file gained since the last read and inserts its rows. On a failure
    // (a malformed line, a file cut or replaced) nothing changes.
    Result<KeywordTree::Growth> grow();

    const KeywordTree& tree() const { return keywordTree; }
    // The node of a valid index of this model, and a node's index.
    int nodeOf(const QModelIndex& index) const { return int(index.internalId()); }
    QModelIndex indexOfNode(int node, int column = PhraseColumn) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    KeywordTree keywordTree;
    // The rows announced to views: a parent's children and the roots. Between a read and the
    // end of its inserts the tree already holds more than views have been told.
    std::vector<std::uint32_t> shownChildren;
    int shownRoots = 0;
};
