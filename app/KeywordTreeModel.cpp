/*
 * Shows a KeywordTree as an item model in which each index's internal id is its node number, and
 * rows are found through the tree's root, child, row and parent queries. open() reads the whole
 * file before a model reset, so a failed read leaves the old tree shown. grow() refreshes the tree
 * and then tells views in two passes: first the count cells of earlier ancestors that changed,
 * then the inserted rows for new roots and for each parent that gained children. shownChildren and
 * shownRoots record what views have been told, and rowCount() answers from them, so row counts
 * match the inserts announced so far. Only the phrase column has children.
 */
#include "KeywordTreeModel.h"

#include <algorithm>

KeywordTreeModel::KeywordTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

Result<void> KeywordTreeModel::open(const QString& path)
{
    // The file is read before the reset begins, so on a failure the method returns before views
    // are told anything and the old tree stays.
    Result<KeywordTree> opened = KeywordTree::open(path);
    if (!opened)
        return opened.failure();
    beginResetModel();
    keywordTree = std::move(opened).value();
    // After a reset, views query everything again, so every node's full child count counts as
    // shown.
    shownChildren.assign(size_t(keywordTree.nodeCount()), 0);
    for (int node = 0; node < keywordTree.nodeCount(); ++node)
        shownChildren[size_t(node)] = std::uint32_t(keywordTree.childCount(node));
    shownRoots = keywordTree.rootCount();
    endResetModel();
    return {};
}

Result<KeywordTree::Growth> KeywordTreeModel::grow()
{
    // The loop below treats the node numbers from before up to the new node count as the nodes
    // this refresh added.
    const int before = keywordTree.nodeCount();
    const Result<KeywordTree::Growth> growth = keywordTree.refresh();
    // A failure or an empty growth returns before any signal, with shownChildren and shownRoots
    // untouched.
    if (!growth || growth->isEmpty(keywordTree))
        return growth;
    const int after = keywordTree.nodeCount();
    // New nodes start with no shown children; any children they gained in this read are announced
    // by the insert loop below.
    shownChildren.resize(size_t(after), 0);

    std::vector<int> parents;
    for (int node = before; node < after; ++node) {
        if (const int parent = keywordTree.parent(node); parent != KeywordTree::none)
            parents.push_back(parent);
    }
    std::sort(parents.begin(), parents.end());
    // Sorting and then removing duplicates leaves each parent once, in ascending order: new nodes
    // with parents 7, 3 and 7 give 3 and 7.
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());

    // The earlier nodes above the new ones count more words now. They are told first, so
    // that a view sorted by count has its rows in order again before new rows are placed
    // among them.
    std::vector<int> recounted;
    // seen stops each climb at an ancestor that is already recorded, so a node shared by many
    // branches is reported once. The climb skips new nodes (at or above before), which are
    // inserted rather than changed.
    std::vector<bool> seen(size_t(before), false);
    for (const int parent : parents) {
        for (int up = parent; up != KeywordTree::none && up < before && !seen[size_t(up)];
             up = keywordTree.parent(up)) {
            seen[size_t(up)] = true;
            recounted.push_back(up);
        }
    }
    std::sort(recounted.begin(), recounted.end());
    for (const int node : recounted) {
        const QModelIndex count = indexOfNode(node, CountColumn);
        // Only the count cell of such a node changes, and only its displayed text.
        emit dataChanged(count, count, {Qt::DisplayRole});
    }

    // New roots go after the shown ones. shownRoots is raised between begin and end so that
    // rowCount() gives the new number once the insert ends.
    if (keywordTree.rootCount() > shownRoots) {
        beginInsertRows(QModelIndex(), shownRoots, keywordTree.rootCount() - 1);
        shownRoots = keywordTree.rootCount();
        endInsertRows();
    }
    // Parents in the order of their numbers: a new node is shown (under its parent, an
    // earlier node) before its own children are.
    for (const int parent : parents) {
        // A parent showing 2 children that now has 5 gets rows 2 to 4 inserted.
        const int shown = int(shownChildren[size_t(parent)]);
        const int count = keywordTree.childCount(parent);
        if (count == shown)
            continue;
        beginInsertRows(indexOfNode(parent), shown, count - 1);
        shownChildren[size_t(parent)] = std::uint32_t(count);
        endInsertRows();
    }
    return growth;
}

QModelIndex KeywordTreeModel::indexOfNode(int node, int column) const
{
    // Any number outside the tree's range gives the invalid index, which views take as the top
    // level.
    if (node < 0 || node >= keywordTree.nodeCount())
        return {};
    // The row is the node's place among its siblings, and the internal id carries the node number
    // that nodeOf() reads back.
    return createIndex(keywordTree.row(node), column, quintptr(node));
}

QModelIndex KeywordTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    // hasIndex() checks against rowCount(), that is, against the shown rows, so no index is made
    // for a row that has not been announced yet.
    if (!hasIndex(row, column, parent))
        return {};
    const int node =
        parent.isValid() ? keywordTree.child(nodeOf(parent), row) : keywordTree.root(row);
    return createIndex(row, column, quintptr(node));
}

QModelIndex KeywordTreeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    return indexOfNode(keywordTree.parent(nodeOf(child)));
}

int KeywordTreeModel::rowCount(const QModelIndex& parent) const
{
    // The announced counts are used, not the tree's, because between a read and its inserts the
    // tree already holds more.
    if (!parent.isValid())
        return shownRoots;
    // Only the phrase column has children; the other columns report none, so views don't expand
    // from them.
    if (parent.column() != PhraseColumn)
        return 0;
    return int(shownChildren[size_t(nodeOf(parent))]);
}

int KeywordTreeModel::columnCount(const QModelIndex&) const
{
    return ColumnCount;
}

QVariant KeywordTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const int node = nodeOf(index);
    // NodeRole is answered for any column.
    if (role == NodeRole)
        return node;
    // The tooltip shows the same text as the cell.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case PhraseColumn:
        return keywordTree.phrase(node);
    case EngineColumn:
        return keywordTree.engine(node);
    case CountColumn:
        // The count is wrapped as a qlonglong so that QVariant can hold it.
        return qlonglong(keywordTree.descendantCount(node));
    default:
        return {};
    }
}

QVariant KeywordTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case PhraseColumn:
        return QStringLiteral("关键词");
    case EngineColumn:
        return QStringLiteral("搜索引擎");
    case CountColumn:
        return QStringLiteral("下级词数");
    default:
        return {};
    }
}
