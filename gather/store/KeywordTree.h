#pragma once

#include "Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class QFile;

// The tree of a harvest, read from an edges file: each phrase sits under the word it was asked
// from. Built for files of millions of lines, so there is no object per phrase: the words'
// UTF-8 bytes lie in one buffer, and a node is an index into flat arrays (where its text
// starts, its parent, its engine as an index into a small table of names, its children as a
// range of one array, the number of nodes below it).
//
// The edges file: UTF-8, LF line ends, the header line "phrase\tasked\tengine\tlevel", then
// one line a phrase: the phrase, the word that was asked, the engine's name and the level of
// the asked word (a whole number, 0 for a whole word). A tab or a backslash inside a field is
// written "\t" or "\\". The tree is read from it thus:
// - A phrase's first line counts, as in the output file; later lines with the same phrase are
//   skipped.
// - A line's parent is the node of its asked word when that word is the phrase of an earlier
//   line. Otherwise the asked word is a whole word: a root, made the first time a line asks it
//   (roots in the order they first appear). A parent is therefore always an earlier node, and
//   no file, however hostile, makes a cycle.
// - Nodes are numbered in the order they are made: a root just before the first line that
//   hangs under it, a phrase at its line. Every node's parent has a smaller number, and a
//   node's children are in file order, which is also the order of their numbers.
//
// Everything read is hostile input. A file that is not as above is refused with a Failure
// (Kind::Invalid) whose reason names the file and the line ("关系文件无效：<path>：第 N 行：
// <why>"): a missing or wrong header, a line without exactly four fields, an empty word or
// engine, an escape other than "\t" and "\\", bytes that are not UTF-8, a line longer than
// Limits::Store::maxEdgesLineBytes, a level that is not a whole number, more engines or words
// than the arrays hold. A file that cannot be read is a Failure of Kind::Local. An empty file
// is an empty tree: a run writes the header with its first phrase.
class KeywordTree
{
public:
    // A node number that is no node: the parent of a root, a word not found.
    static constexpr int none = -1;

    // What one read added: nodes [firstNode, nodeCount()) and roots [firstRoot, rootCount())
    // are new. Every new node that is not a root was appended after the children its parent
    // had before, so a view inserts rows at the end of each parent.
    struct Growth
    {
        int firstNode = 0;
        int firstRoot = 0;
        bool isEmpty(const KeywordTree& tree) const { return firstNode == tree.nodeCount(); }
    };

    // An empty tree; `name` stands for the file in failure reasons. Bytes given to append()
    // are read as the file's contents from its start.
    explicit KeywordTree(QString name = QString());
    ~KeywordTree();
    KeywordTree(KeywordTree&&) noexcept;
    KeywordTree& operator=(KeywordTree&&) noexcept;

    // Reads the edges file at `path`: every whole line (a last line without its line end is
    // left for refresh(): a run may be writing it). Refuses what is not a regular file.
    static Result<KeywordTree> open(const QString& path);

    // Reads the lines added to the file since the last read, and gives what they added. A read
    // that adds words makes the children's ranges and the counts anew, one pass over all
    // nodes (milliseconds for a million); one that adds none costs nothing more. A file that
    // is shorter than what was read, or that is no longer the file opened (a fresh run moved
    // it to its backup), fails (Kind::Local) and the tree stays as it was. A tree that was not
    // opened from a file has nothing to refresh.
    Result<Growth> refresh();

    // Reads `bytes` as the next part of the file: the lines they complete, a partial last
    // line kept for the next call. On a failure the tree is as it was before the call, and
    // the same bytes fail again.
    Result<Growth> append(QByteArrayView bytes);

    // The file's path (or the name given), and how many of its bytes were read: the ones of
    // whole lines, then those of a partial last line still waiting for its line end.
    const QString& name() const { return fileName; }
    qint64 bytesRead() const { return wholeLineBytes + qint64(partial.size()); }
    qint64 pendingBytes() const { return qint64(partial.size()); }
    // Lines read, the header's included.
    qint64 linesRead() const { return lineCount; }

    int nodeCount() const { return int(parents.size()); }
    int rootCount() const { return int(roots.size()); }
    int root(int row) const { return roots[size_t(row)]; }

    // The node's parent, or `none` for a whole word.
    int parent(int node) const { return parents[size_t(node)]; }
    bool isWholeWord(int node) const { return parents[size_t(node)] == none; }
    int childCount(int node) const
    {
        return int(childStart[size_t(node) + 1] - childStart[size_t(node)]);
    }
    int child(int node, int row) const { return int(children[childStart[size_t(node)] + row]); }
    // The node's row: among its parent's children, or among the roots for a whole word.
    int row(int node) const { return int(rows[size_t(node)]); }
    // How many nodes lie below the node: its children, theirs, and so on.
    qint64 descendantCount(int node) const { return below[size_t(node)]; }

    // The node's word: its UTF-8 bytes (valid only until the tree next grows), and as text.
    QByteArrayView phraseBytes(int node) const
    {
        const size_t start = textStart[size_t(node)];
        return QByteArrayView(text.data() + start,
                              qsizetype(textStart[size_t(node) + 1] - start - 1));
    }
    QString phrase(int node) const { return QString::fromUtf8(phraseBytes(node)); }
    // The name of the engine that gave the phrase; empty for a whole word.
    QString engine(int node) const;
    // The engines' names, in the order the file first names them.
    const QStringList& engineNames() const { return engines; }

    // The node whose word is `word`: a phrase or a whole word, the earlier of the two when it
    // is both; `none` when there is none.
    int find(const QString& word) const;

    // Marks the nodes whose word contains `needle` (case-sensitive, as UTF-8 bytes), and all
    // their ancestors. `marks` covers the nodes already filtered with this needle: it is
    // extended to nodeCount(), so that the nodes a read added can be filtered on their own.
    // An empty needle marks every node.
    void markMatches(QByteArrayView needle, std::vector<bool>& marks) const;
    std::vector<bool> matches(const QString& needle) const;

private:
    struct Slot
    {
        std::uint32_t node;
        std::uint32_t hash;
    };
    // Open addressing over node numbers: words are found by their bytes in `text`, with no
    // copy of them.
    struct WordIndex
    {
        std::vector<Slot> table;
        size_t used = 0;
        int find(const KeywordTree& tree, QByteArrayView word, std::uint32_t hash) const;
        void insert(int node, std::uint32_t hash);
        void clear()
        {
            table.clear();
            used = 0;
        }
    };
    struct Mark
    {
        size_t nodes, roots, text, engines;
        qint64 wholeLineBytes, lineCount;
        QByteArray partial;
    };

    std::uint32_t hashOf(QByteArrayView word) const;
    Result<void> readLines(QByteArrayView bytes);
    Result<void> readLine(QByteArrayView line);
    int addNode(QByteArrayView word, int parent, std::uint16_t engine);
    void rebuildLinks();
    void rollBack(const Mark& mark);
    Failure lineFailure(const QString& reason) const;
    Result<void> checkSameFile() const;

    QString fileName;
    std::unique_ptr<QFile> file;
    std::uint64_t device = 0, inode = 0;

    // The words, each followed by a line feed (which no word holds), so that a search over
    // the buffer finds no match across two words; textStart has one entry more than nodes.
    std::vector<char> text;
    std::vector<std::uint32_t> textStart;
    std::vector<int> parents;
    std::vector<std::uint16_t> engineOf;
    std::vector<int> roots;
    // Children as ranges of one array (childStart has one entry more than nodes).
    std::vector<std::uint32_t> childStart;
    std::vector<std::uint32_t> children;
    std::vector<std::uint32_t> rows;
    std::vector<std::uint32_t> below;

    QStringList engines;
    QHash<QByteArray, std::uint16_t> engineIds;
    QByteArray lastEngine;
    std::uint16_t lastEngineId = 0;
    WordIndex phraseIndex;
    WordIndex rootIndex;
    size_t hashSeed = 0;

    QByteArray partial; // the start of a line that has no line end yet
    QByteArray scratch; // an unescaped field
    qint64 wholeLineBytes = 0;
    qint64 lineCount = 0;
};
