/*
 * Loads a tab-separated file of phrase, asked word, engine and level lines into a tree held in
 * flat arrays: each phrase becomes a node under the node of the word it was asked for, and an
 * asked word not yet seen as a phrase becomes a root with a reserved engine id. open reads the
 * whole file, and refresh later reads only what was added, after checking by device and inode that
 * the path still names the same file; append takes bytes handed in directly. Each batch of lines
 * either goes in whole or is undone by rollBack to the mark taken before it. Whenever nodes were
 * added, rebuildLinks derives child ranges, rows and subtree sizes, and markMatches searches the
 * packed text for a substring, marking each hit with its ancestors.
 */
#include "KeywordTree.h"

#include "Limits.h"

#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include <sys/stat.h>

namespace {

// Engine id given to roots; engine() turns it into an empty string, while real engine names get
// dense ids from 0.
constexpr std::uint16_t wholeWordEngine = 0xffff;
// Marks a free slot of a word index; node numbers stay below it because readLine caps nodes at
// half of int's range.
constexpr std::uint32_t emptySlot = 0xffffffffu;
// The exact first line the file must have; readLine compares byte for byte, so a trailing carriage
// return or an extra column fails it.
const QByteArrayView header("phrase\tasked\tengine\tlevel");

// The file's device and inode, to tell whether a path still names the file read.
bool identityOf(int fd, std::uint64_t& device, std::uint64_t& inode)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return false;
    device = std::uint64_t(info.st_dev);
    inode = std::uint64_t(info.st_ino);
    return true;
}

// A field's text: "\t" and "\\" taken back to the tab and the backslash. False for any other
// escape, or a backslash at the field's end.
bool unescapeInto(QByteArrayView field, QByteArray& out)
{
    // out is reused across calls, so it is cleared first; the bytes a, backslash, t, b come out as
    // a, tab, b.
    out.clear();
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c != '\\') {
            out.append(c);
            continue;
        }
        if (++i == field.size())
            return false;
        if (field[i] == 't')
            out.append('\t');
        else if (field[i] == '\\')
            out.append('\\');
        else
            return false;
    }
    return true;
}

} // namespace

KeywordTree::KeywordTree(QString name)
    : fileName(std::move(name)), hashSeed(QHashSeed::globalSeed())
{
    // Starting with one 0 lets node n's text run from textStart[n] up to textStart[n + 1], with
    // its line feed last; childStart likewise holds the single entry of an empty prefix sum.
    textStart.push_back(0);
    childStart.push_back(0);
}

KeywordTree::~KeywordTree() = default;
KeywordTree::KeywordTree(KeywordTree&&) noexcept = default;
KeywordTree& KeywordTree::operator=(KeywordTree&&) noexcept = default;

// Both indexes use this one function and seed, so find hashes a word once and probes both with it.
std::uint32_t KeywordTree::hashOf(QByteArrayView word) const
{
    return std::uint32_t(qHash(word, hashSeed));
}

int KeywordTree::WordIndex::find(const KeywordTree& tree, QByteArrayView word,
                                 std::uint32_t hash) const
{
    if (table.empty())
        return none;
    // The table size is always a power of two (64, then doubled), so masking the hash picks a slot
    // and wraps the probe.
    const size_t mask = table.size() - 1;
    // Linear probing; because the table is at most half full, an empty slot is always reached and
    // the loop ends.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = table[i];
        if (slot.node == emptySlot)
            return none;
        // The stored hash is compared first, so the node's bytes are compared mostly on real
        // matches.
        if (slot.hash == hash && tree.phraseBytes(int(slot.node)) == word)
            return int(slot.node);
    }
}

void KeywordTree::WordIndex::insert(int node, std::uint32_t hash)
{
    // At most half full, so that a probe ends soon.
    if ((used + 1) * 2 > table.size()) {
        // Growth comes when one more entry would pass half the table: with 64 slots the 33rd
        // insert ((32 + 1) * 2 = 66 > 64) moves every entry to 128 slots, re-probed by its stored
        // hash.
        std::vector<Slot> old = std::move(table);
        table.assign(std::max<size_t>(64, old.size() * 2), Slot{emptySlot, 0});
        const size_t mask = table.size() - 1;
        for (const Slot& slot : old) {
            if (slot.node == emptySlot)
                continue;
            size_t i = slot.hash & mask;
            while (table[i].node != emptySlot)
                i = (i + 1) & mask;
            table[i] = slot;
        }
    }
    const size_t mask = table.size() - 1;
    size_t i = hash & mask;
    while (table[i].node != emptySlot)
        i = (i + 1) & mask;
    table[i] = Slot{std::uint32_t(node), hash};
    ++used;
}

// The tree is returned only after the whole file has been read; any failure on the way gives a
// Failure naming the path instead.
Result<KeywordTree> KeywordTree::open(const QString& path)
{
    KeywordTree tree(path);
    const QFileInfo info(path);
    if (!info.exists())
        return Failure::local(QStringLiteral("%1：文件不存在").arg(path));
    if (!info.isFile())
        return Failure::local(QStringLiteral("%1：不是普通文件").arg(path));
    // The file stays open inside the tree for later refresh calls; it is read unbuffered because
    // refresh reads in its own large blocks.
    tree.file = std::make_unique<QFile>(path);
    if (!tree.file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return Failure::local(QStringLiteral("%1：%2").arg(path, tree.file->errorString()));
    // Device and inode of the open handle are kept, so that checkSameFile can tell a moved or
    // replaced file from the one read.
    if (!identityOf(tree.file->handle(), tree.device, tree.inode))
        return Failure::local(QStringLiteral("%1：%2").arg(path, tree.file->errorString()));
    const Result<Growth> read = tree.refresh();
    if (!read)
        return read.failure();
    return tree;
}

Result<void> KeywordTree::checkSameFile() const
{
    struct stat info;
    // The path is looked up afresh, not the open handle, so a rename or a new file at the path
    // shows as a different device or inode.
    if (::stat(QFile::encodeName(fileName).constData(), &info) != 0 ||
        std::uint64_t(info.st_dev) != device || std::uint64_t(info.st_ino) != inode)
        return Failure::local(QStringLiteral("%1：文件已被移走或替换").arg(fileName));
    // A file now shorter than what has been read was truncated; reading on from bytesRead would
    // start in the middle of a line.
    if (qint64(info.st_size) < bytesRead())
        return Failure::local(QStringLiteral("%1：文件比已读的部分短，已被截短").arg(fileName));
    return {};
}

Result<KeywordTree::Growth> KeywordTree::refresh()
{
    // The counts before reading are returned, so the caller can tell the new nodes: those from
    // firstNode on.
    const Growth growth{nodeCount(), rootCount()};
    // A tree that open did not make has no file, so nothing is read and no growth is reported.
    if (!file)
        return growth;
    if (const Result<void> same = checkSameFile(); !same)
        return same.failure();
    // Everything a batch of lines can change is recorded, so a failure anywhere leaves the tree as
    // it was and a later refresh starts again from the same byte.
    const Mark mark{parents.size(), roots.size(), text.size(), size_t(engines.size()),
                    wholeLineBytes, lineCount,    partial};
    if (!file->seek(bytesRead()))
        return Failure::local(QStringLiteral("%1：%2").arg(fileName, file->errorString()));
    QByteArray block(qsizetype(Limits::Store::edgesBlockBytes), Qt::Uninitialized);
    for (;;) {
        const qint64 got = file->read(block.data(), block.size());
        if (got < 0) {
            const QString reason = file->errorString();
            rollBack(mark);
            return Failure::local(QStringLiteral("%1：%2").arg(fileName, reason));
        }
        if (got == 0)
            break;
        // Blocks are fed in file order; a line split across two blocks is carried in partial.
        if (const Result<void> read = readLines(QByteArrayView(block.constData(), got)); !read) {
            rollBack(mark);
            return read.failure();
        }
    }
    // Links are derived only when nodes were added; a batch of only duplicate lines leaves them as
    // they were.
    if (nodeCount() != growth.firstNode)
        rebuildLinks();
    return growth;
}

Result<KeywordTree::Growth> KeywordTree::append(QByteArrayView bytes)
{
    const Growth growth{nodeCount(), rootCount()};
    const Mark mark{parents.size(), roots.size(), text.size(), size_t(engines.size()),
                    wholeLineBytes, lineCount,    partial};
    if (const Result<void> read = readLines(bytes); !read) {
        rollBack(mark);
        return read.failure();
    }
    if (nodeCount() != growth.firstNode)
        rebuildLinks();
    return growth;
}

// lineCount is the number of the line being read, counting the header as 1, since every path
// raises it before failing.
Failure KeywordTree::lineFailure(const QString& reason) const
{
    return Failure::invalid(
        QStringLiteral("关系文件无效：%1：第 %2 行：%3").arg(fileName).arg(lineCount).arg(reason));
}

Result<void> KeywordTree::readLines(QByteArrayView bytes)
{
    const auto tooLong = [this] {
        return lineFailure(QStringLiteral("长于 %1 字节").arg(Limits::Store::maxEdgesLineBytes));
    };
    qsizetype at = 0;
    // The line that the bytes before these began.
    if (!partial.isEmpty()) {
        const qsizetype end = bytes.indexOf('\n');
        if (end < 0) {
            // The limit is checked on the whole line so far, not on this call's bytes alone, so a
            // long line split over many blocks still fails.
            if (partial.size() + bytes.size() > Limits::Store::maxEdgesLineBytes) {
                ++lineCount;
                return tooLong();
            }
            partial.append(bytes.data(), bytes.size());
            return {};
        }
        if (partial.size() + end > Limits::Store::maxEdgesLineBytes) {
            ++lineCount;
            return tooLong();
        }
        partial.append(bytes.data(), end);
        // partial is left empty once its line is handed on.
        const QByteArray line = std::exchange(partial, QByteArray());
        if (const Result<void> read = readLine(line); !read)
            return read;
        // wholeLineBytes counts only complete lines, each with its line feed: a 20-byte line adds
        // 21.
        wholeLineBytes += line.size() + 1;
        at = end + 1;
    }
    while (at < bytes.size()) {
        const char* start = bytes.data() + at;
        const size_t left = size_t(bytes.size() - at);
        const char* end = static_cast<const char*>(std::memchr(start, '\n', left));
        // A tail with no line feed is kept for the next call, so a last line with no line feed
        // after it is not read until one follows.
        if (!end) {
            if (qsizetype(left) > Limits::Store::maxEdgesLineBytes) {
                ++lineCount;
                return tooLong();
            }
            partial = QByteArray(start, qsizetype(left));
            return {};
        }
        const qsizetype length = end - start;
        if (length > Limits::Store::maxEdgesLineBytes) {
            ++lineCount;
            return tooLong();
        }
        if (const Result<void> read = readLine(QByteArrayView(start, length)); !read)
            return read;
        wholeLineBytes += length + 1;
        at += length + 1;
    }
    return {};
}

Result<void> KeywordTree::readLine(QByteArrayView line)
{
    ++lineCount;
    // The first line must be the header and adds no node.
    if (lineCount == 1) {
        if (line != header)
            return lineFailure(QStringLiteral("第一行不是标题行 phrase\\tasked\\tengine\\tlevel"));
        return {};
    }
    if (!line.isValidUtf8())
        return lineFailure(QStringLiteral("不是 UTF-8 文本"));

    QByteArrayView fields[4];
    qsizetype count = 0;
    qsizetype from = 0;
    // All fields are counted, even past the fourth, so the message gives the real number; only the
    // first four are kept.
    for (;;) {
        const qsizetype tab = line.indexOf('\t', from);
        const qsizetype to = tab < 0 ? line.size() : tab;
        if (count < 4)
            fields[count] = line.sliced(from, to - from);
        ++count;
        if (tab < 0)
            break;
        from = tab + 1;
    }
    if (count != 4)
        return lineFailure(QStringLiteral("应有 4 个以制表符分隔的字段，实有 %1 个").arg(count));

    const QByteArrayView level = fields[3];
    // The level must be 1 to 18 decimal digits, so it always fits a signed 64-bit integer; its
    // value is not stored here.
    if (level.isEmpty() || level.size() > 18 ||
        !std::all_of(level.begin(), level.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return lineFailure(
            QStringLiteral("层级不是整数：%1")
                .arg(QString::fromUtf8(level.first(std::min<qsizetype>(40, level.size())))));

    // Fields without a backslash are taken as they stand; the rest are unescaped first.
    QByteArray phraseText, askedText;
    QByteArrayView phrase = fields[0], asked = fields[1], engineName = fields[2];
    const char* names[3] = {"词", "所问的词", "引擎名"};
    QByteArrayView* views[3] = {&phrase, &asked, &engineName};
    QByteArray* keep[3] = {&phraseText, &askedText, &scratch};
    // The engine name is unescaped into the scratch member; phrase and asked word get local
    // buffers that last to the end of this call.
    for (int i = 0; i < 3; ++i) {
        if (views[i]->contains('\\')) {
            if (!unescapeInto(*views[i], *keep[i]))
                return lineFailure(QStringLiteral("%1中有无效的转义（只有 \\t 和 \\\\）")
                                       .arg(QString::fromUtf8(names[i])));
            *views[i] = *keep[i];
        }
        if (views[i]->isEmpty())
            return lineFailure(QStringLiteral("%1为空").arg(QString::fromUtf8(names[i])));
    }

    // A phrase's first line counts.
    const std::uint32_t phraseHash = hashOf(phrase);
    // A phrase already present makes the whole line ignored, before its engine is registered or
    // any limit checked. A word present only as a root is not found here, so it can still become a
    // phrase node.
    if (phraseIndex.find(*this, phrase, phraseHash) != none)
        return {};

    std::uint16_t engineId;
    if (!engines.isEmpty() && engineName == QByteArrayView(lastEngine)) {
        engineId = lastEngineId;
    } else if (const auto known = engineIds.constFind(engineName.toByteArray());
               known != engineIds.cend()) {
        engineId = known.value();
    } else {
        if (engines.size() >= Limits::Store::maxTreeEngines)
            return lineFailure(
                QStringLiteral("引擎名多于 %1 个").arg(Limits::Store::maxTreeEngines));
        // A new name takes the next id, so ids are dense from 0 and index engines directly.
        engineId = std::uint16_t(engines.size());
        engines.append(QString::fromUtf8(engineName));
        engineIds.insert(engineName.toByteArray(), engineId);
    }
    // Lines of one tick name the same engine: the last one is checked first.
    if (engineId != lastEngineId || lastEngine.isEmpty()) {
        // The cache is renewed when the id changes, or when rollBack has emptied it.
        lastEngine = engineName.toByteArray();
        lastEngineId = engineId;
    }

    // Two nodes at most: the whole word and the phrase.
    if (qint64(text.size()) + phrase.size() + asked.size() + 2 > Limits::Store::maxTreeTextBytes ||
        parents.size() + 2 > size_t(std::numeric_limits<int>::max() / 2))
        return lineFailure(QStringLiteral("词太多，超出了词树能容纳的数量"));

    // The limits above assume a new root and a new phrase, whether or not a root is added. The
    // asked word is looked up as a phrase first, then as a root, so once a word exists as both,
    // lines asking it go under the phrase node.
    const std::uint32_t askedHash = hashOf(asked);
    int parent = phraseIndex.find(*this, asked, askedHash);
    if (parent == none) {
        parent = rootIndex.find(*this, asked, askedHash);
        if (parent == none) {
            // Example: the line b, a, E, 1 in an empty tree makes root a as node 0 and phrase b as
            // node 1 under it; a later line c, b, E, 2 puts c under node 1.
            parent = addNode(asked, none, wholeWordEngine);
            roots.push_back(parent);
            rootIndex.insert(parent, askedHash);
        }
    }
    // The parent always exists before its child, so every parent has a lower number; rebuildLinks
    // relies on this.
    const int node = addNode(phrase, parent, engineId);
    phraseIndex.insert(node, phraseHash);
    return {};
}

int KeywordTree::addNode(QByteArrayView word, int parent, std::uint16_t engine)
{
    // Each word is followed by a line feed in text, so no match can span two words.
    text.insert(text.end(), word.begin(), word.end());
    text.push_back('\n');
    textStart.push_back(std::uint32_t(text.size()));
    parents.push_back(parent);
    engineOf.push_back(engine);
    return int(parents.size()) - 1;
}

void KeywordTree::rebuildLinks()
{
    const size_t count = parents.size();
    // Children by counting: a parent's range holds its children in the order of their
    // numbers, which is file order.
    childStart.assign(count + 1, 0);
    // childStart becomes a prefix sum. Example: with nodes 1 and 2 under node 0, counting gives
    // 0,2,0,0 and summing gives 0,2,2,2, so node 0's children fill places 0 to 1.
    for (size_t node = 0; node < count; ++node) {
        if (parents[node] != none)
            ++childStart[size_t(parents[node]) + 1];
    }
    for (size_t node = 0; node < count; ++node)
        childStart[node + 1] += childStart[node];
    // Every node but a root has exactly one parent, so children holds one entry per non-root.
    children.resize(count - roots.size());
    rows.resize(count);
    // filled is each parent's next free place; nodes go in number order, so siblings keep file
    // order and rows[node] is the node's place among its siblings.
    std::vector<std::uint32_t> filled(childStart.begin(), childStart.end() - 1);
    for (size_t node = 0; node < count; ++node) {
        const int parent = parents[node];
        if (parent == none)
            continue;
        const std::uint32_t at = filled[size_t(parent)]++;
        children[at] = std::uint32_t(node);
        rows[node] = at - childStart[size_t(parent)];
    }
    // A root's row is its place in roots instead.
    for (size_t row = 0; row < roots.size(); ++row)
        rows[size_t(roots[row])] = std::uint32_t(row);
    // A parent is always an earlier node: one pass from the end adds every subtree up.
    below.assign(count, 0);
    // below[n] becomes the number of n's descendants: visiting from the highest number, each node
    // is complete before it is added to its parent.
    for (size_t node = count; node-- > 0;) {
        if (parents[node] != none)
            below[size_t(parents[node])] += below[node] + 1;
    }
}

void KeywordTree::rollBack(const Mark& mark)
{
    parents.resize(mark.nodes);
    engineOf.resize(mark.nodes);
    textStart.resize(mark.nodes + 1);
    text.resize(mark.text);
    roots.resize(mark.roots);
    // Engines added in the batch are dropped from the end together with their ids.
    while (size_t(engines.size()) > mark.engines)
        engineIds.remove(engines.takeLast().toUtf8());
    // The cache may name a dropped engine; an empty cache never matches, because engine names are
    // never empty.
    lastEngine.clear();
    wholeLineBytes = mark.wholeLineBytes;
    lineCount = mark.lineCount;
    partial = mark.partial;
    // The indexes are made again from the nodes that stay.
    phraseIndex.clear();
    rootIndex.clear();
    // The indexes cannot drop entries, so they are cleared and refilled from the nodes that stay:
    // roots into rootIndex, the rest into phraseIndex.
    for (size_t node = 0; node < parents.size(); ++node) {
        const QByteArrayView word = phraseBytes(int(node));
        (parents[node] == none ? rootIndex : phraseIndex).insert(int(node), hashOf(word));
    }
    rebuildLinks();
}

QString KeywordTree::engine(int node) const
{
    const std::uint16_t id = engineOf[size_t(node)];
    return id == wholeWordEngine ? QString() : engines.at(id);
}

int KeywordTree::find(const QString& word) const
{
    const QByteArray bytes = word.toUtf8();
    const std::uint32_t hash = hashOf(bytes);
    const int phrase = phraseIndex.find(*this, bytes, hash);
    const int whole = rootIndex.find(*this, bytes, hash);
    // A word can be both a root and a later phrase; then the lower number, the node added first,
    // is returned. When only one index holds it, max takes the one found.
    if (phrase == none || whole == none)
        return std::max(phrase, whole);
    return std::min(phrase, whole);
}

void KeywordTree::markMatches(QByteArrayView needle, std::vector<bool>& marks) const
{
    // marks may already hold results for the first nodes; only the nodes after them are searched,
    // so a caller can keep marks and call again after growth.
    const size_t from = std::min(marks.size(), parents.size());
    marks.resize(parents.size(), false);
    // An empty needle matches every new node.
    if (needle.isEmpty()) {
        std::fill(marks.begin() + qsizetype(from), marks.end(), true);
        return;
    }
    // No word holds a line feed, so such a needle matches nothing (and no match of another
    // needle can run across the line feed between two words).
    if (needle.contains('\n'))
        return;
    // The search runs over the packed text of all the new nodes at once, not node by node.
    const char* base = text.data();
    size_t at = textStart[from];
    const size_t end = text.size();
    while (at < end) {
        const void* hit = ::memmem(base + at, end - at, needle.data(), size_t(needle.size()));
        if (!hit)
            break;
        const std::uint32_t offset = std::uint32_t(static_cast<const char*>(hit) - base);
        // The node whose text holds the match: the last one that starts at or before it.
        const auto next =
            std::upper_bound(textStart.begin() + qsizetype(from), textStart.end(), offset);
        // Example: with starts 0, 4, 9 and a hit at offset 5, upper_bound points at 9 and the node
        // is 1.
        const size_t node = size_t(next - textStart.begin()) - 1;
        // Climbing stops at a node already marked: this loop marks a node only along with all its
        // ancestors, so the rest above it is marked.
        for (int up = int(node); up != none && !marks[size_t(up)]; up = parents[size_t(up)])
            marks[size_t(up)] = true;
        // One hit is enough for a node, so the search goes on from the next node's start.
        at = textStart[node + 1];
    }
}

std::vector<bool> KeywordTree::matches(const QString& needle) const
{
    std::vector<bool> marks;
    markMatches(needle.toUtf8(), marks);
    return marks;
}
