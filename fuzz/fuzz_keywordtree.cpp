// libFuzzer target for the keyword tree's reading of an edges file. Whatever it accepts is a
// tree: every parent an earlier node, rows and children that agree, counts that add up; read
// in two pieces it is the same tree (or the same refusal); its JSON export parses, with one
// object a node; its text export has one line a node; a word's own bytes as a filter mark it
// and all its ancestors.
#include "FuzzCheck.h"
#include "store/KeywordTree.h"
#include "store/KeywordTreeExport.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QByteArray exported(const KeywordTree& tree, KeywordTreeExport::Format format)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    FUZZ_CHECK(KeywordTreeExport::write(tree, buffer, format));
    return buffer.data();
}

qint64 countObjects(const QJsonArray& nodes)
{
    qint64 count = 0;
    for (const QJsonValue& node : nodes)
        count += 1 + countObjects(node.toObject().value(QLatin1String("children")).toArray());
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzInput(data, size);
    KeywordTree tree(QStringLiteral("edges.tsv"));
    const Result<KeywordTree::Growth> whole = tree.append(bytes);

    // The same bytes in two pieces, cut where the first byte says.
    const qsizetype cut = size ? qsizetype(data[0]) % (bytes.size() + 1) : 0;
    KeywordTree pieces(QStringLiteral("edges.tsv"));
    Result<KeywordTree::Growth> read = pieces.append(QByteArrayView(bytes).first(cut));
    if (read)
        read = pieces.append(QByteArrayView(bytes).sliced(cut));
    FUZZ_CHECK(bool(read) == bool(whole));
    if (!whole) {
        FUZZ_CHECK(read.errorString() == whole.errorString());
        FUZZ_CHECK(whole.errorString().contains(QStringLiteral("edges.tsv：第 ")));
        // A refused read leaves the tree empty, as it was.
        FUZZ_CHECK(tree.nodeCount() == 0 && tree.rootCount() == 0 && tree.bytesRead() == 0);
        return 0;
    }
    FUZZ_CHECK(pieces.nodeCount() == tree.nodeCount());
    FUZZ_CHECK(tree.bytesRead() == bytes.size());

    const int nodes = tree.nodeCount();
    qint64 fromRoots = 0;
    for (int row = 0; row < tree.rootCount(); ++row) {
        const int root = tree.root(row);
        FUZZ_CHECK(tree.isWholeWord(root) && tree.row(root) == row);
        FUZZ_CHECK(row == 0 || tree.root(row - 1) < root);
        FUZZ_CHECK(tree.engine(root).isEmpty());
        fromRoots += tree.descendantCount(root) + 1;
    }
    FUZZ_CHECK(fromRoots == nodes);
    for (int node = 0; node < nodes; ++node) {
        const int parent = tree.parent(node);
        FUZZ_CHECK(parent == KeywordTree::none || (parent >= 0 && parent < node));
        FUZZ_CHECK(tree.phrase(node) == pieces.phrase(node));
        FUZZ_CHECK(tree.parent(node) == pieces.parent(node));
        FUZZ_CHECK(!tree.phraseBytes(node).isEmpty());
        qint64 below = 0;
        for (int row = 0; row < tree.childCount(node); ++row) {
            const int child = tree.child(node, row);
            FUZZ_CHECK(tree.parent(child) == node && tree.row(child) == row);
            FUZZ_CHECK(row == 0 || tree.child(node, row - 1) < child);
            FUZZ_CHECK(!tree.engine(child).isEmpty());
            below += tree.descendantCount(child) + 1;
        }
        FUZZ_CHECK(below == tree.descendantCount(node));
        // Found by its word: itself, or the whole word of the same text before it.
        const int found = tree.find(tree.phrase(node));
        FUZZ_CHECK(found == node || (found < node && tree.phrase(found) == tree.phrase(node)));
    }

    QJsonParseError error;
    const QJsonDocument json =
        QJsonDocument::fromJson(exported(tree, KeywordTreeExport::Format::Json), &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError && json.isArray());
    FUZZ_CHECK(json.array().size() == tree.rootCount());
    FUZZ_CHECK(countObjects(json.array()) == nodes);
    FUZZ_CHECK(exported(tree, KeywordTreeExport::Format::Text).count('\n') == nodes);
    FUZZ_CHECK(exported(tree, KeywordTreeExport::Format::Dot).endsWith("}\n"));

    if (nodes > 0) {
        const int last = nodes - 1;
        std::vector<bool> marks;
        tree.markMatches(tree.phraseBytes(last), marks);
        FUZZ_CHECK(int(marks.size()) == nodes);
        for (int up = last; up != KeywordTree::none; up = tree.parent(up))
            FUZZ_CHECK(marks[size_t(up)]);
    }
    return 0;
}
