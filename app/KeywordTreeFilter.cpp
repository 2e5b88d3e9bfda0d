#include "KeywordTreeFilter.h"

#include "KeywordTreeModel.h"

KeywordTreeFilter::KeywordTreeFilter(KeywordTreeModel* model, QObject* parent)
    : QSortFilterProxyModel(parent), model(model)
{
    setSourceModel(model);
    // A new file: its marks are made anew.
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { marks.clear(); });
}

void KeywordTreeFilter::setSortMode(SortMode sortMode)
{
    mode = sortMode;
    if (mode == SortMode::ByCount)
        sort(KeywordTreeModel::CountColumn, Qt::DescendingOrder);
    else
        sort(-1); // the model's own order: the file's
}

void KeywordTreeFilter::setFilterText(const QString& text)
{
    if (text == needle)
        return;
    needle = text;
    needleBytes = text.toUtf8();
    marks.clear();
    invalidateFilter();
}

bool KeywordTreeFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (needle.isEmpty())
        return true;
    const KeywordTree& tree = model->tree();
    const int node = sourceParent.isValid() ? tree.child(model->nodeOf(sourceParent), sourceRow)
                                            : tree.root(sourceRow);
    // After a growth the new nodes are searched on their own, before any row is asked about:
    // a match among them also marks earlier rows (its ancestors) that the filter hid.
    if (marks.size() < size_t(tree.nodeCount()))
        tree.markMatches(needleBytes, marks);
    return marks[size_t(node)];
}

bool KeywordTreeFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const KeywordTree& tree = model->tree();
    const qint64 a = tree.descendantCount(model->nodeOf(left));
    const qint64 b = tree.descendantCount(model->nodeOf(right));
    // A later row is "less" among equal counts, so that a descending sort keeps file order
    // for them, whatever algorithm the proxy sorts or inserts with.
    return a < b || (a == b && left.row() > right.row());
}
