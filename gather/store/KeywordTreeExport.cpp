/*
 * Streams a KeywordTree to a device as indented text, nested JSON or Graphviz DOT, walking each
 * top node depth first with an explicit stack of Step records instead of recursion. write() picks
 * the tops, either the one branch root or every root in order. A single enter lambda writes a
 * node's opening and pushes its Step, and the loop then either enters the next child or closes and
 * pops the node. Output gathers in a BlockWriter buffer that is written out once it reaches
 * blockBytes, so memory stays bounded whatever the tree's size.
 */
#include "KeywordTreeExport.h"

#include "KeywordTree.h"

#include <QIODevice>

#include <vector>

namespace KeywordTreeExport {

namespace {

// Output is gathered into blocks of about this size before each write.
constexpr qsizetype blockBytes = 256 * 1024;
// Graphviz refuses a quoted string longer than 16384 bytes: labels are cut well below that.
constexpr qsizetype dotPieceBytes = 8000;

class BlockWriter
{
public:
    // The slack beyond blockBytes covers what one step adds before the size is checked.
    explicit BlockWriter(QIODevice& out) : out(out) { block.reserve(blockBytes + 1024); }

    QByteArray& buffer() { return block; }
    // Writes nothing while the block is under blockBytes; otherwise gives flush()'s result, so the
    // caller checks a single bool after each step.
    bool flushIfFull() { return block.size() < blockBytes || flush(); }
    bool flush()
    {
        qsizetype done = 0;
        // A device may take only part of the block, so the loop writes the rest. A count of zero
        // or less is failure, and the block is then left uncleared.
        while (done < block.size()) {
            const qint64 wrote = out.write(block.constData() + done, block.size() - done);
            if (wrote <= 0)
                return false;
            done += qsizetype(wrote);
        }
        block.clear();
        return true;
    }

private:
    QIODevice& out;
    QByteArray block;
};

void appendJsonString(QByteArray& out, QByteArrayView text)
{
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.append('\\');
            out.append(c);
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c == '\r') {
            out.append("\\r");
        } else if (c == '\t') {
            out.append("\\t");
        } else if (u < 0x20) {
            out.append("\\u00");
            out.append(hex[u >> 4]);
            out.append(hex[u & 15]);
        } else {
            out.append(c);
        }
    }
    out.append('"');
}

// The text is valid UTF-8 (the tree reads nothing else); pieces end between characters.
void appendDotString(QByteArray& out, QByteArrayView text)
{
    out.append('"');
    qsizetype piece = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const unsigned char u = static_cast<unsigned char>(c);
        // Continuation bytes have the form 10xxxxxx, so a cut is placed only before a lead byte. A
        // piece may therefore overrun: at piece 7999 a three-byte character is written whole,
        // piece reaches 8002, and the next lead byte cuts.
        const bool startsCharacter = (u & 0xc0) != 0x80;
        if (startsCharacter && piece >= dotPieceBytes) {
            out.append("\" + \"");
            piece = 0;
        }
        if (c == '"' || c == '\\') {
            out.append('\\');
            out.append(c);
            piece += 2;
        } else if (c == '\n' || c == '\r') {
            out.append("\\n");
            piece += 2;
        } else if ((u < 0x20 && c != '\t') || u == 0x7f) {
            // C0 controls other than the tab, and DEL, become U+FFFD's three UTF-8 bytes.
            out.append("\xef\xbf\xbd");
            piece += 3;
        } else {
            out.append(c);
            ++piece;
        }
    }
    out.append('"');
}

struct Step
{
    int node;
    int nextRow; // the next child to write
    int depth;
    qint64 id; // the DOT node's number
};

} // namespace

std::optional<Format> formatNamed(const QString& name)
{
    if (name == QLatin1String("text"))
        return Format::Text;
    if (name == QLatin1String("json"))
        return Format::Json;
    if (name == QLatin1String("dot"))
        return Format::Dot;
    return std::nullopt;
}

Result<void> write(const KeywordTree& tree, QIODevice& out, Format format, Scope scope)
{
    BlockWriter writer(out);
    QByteArray& buffer = writer.buffer();
    const auto failed = [&out] { return Failure::local(out.errorString()); };

    std::vector<int> tops;
    // With a branch, depths count from its root, so maxDepth limits levels below it.
    if (scope.root != KeywordTree::none) {
        tops.push_back(scope.root);
    } else {
        tops.reserve(size_t(tree.rootCount()));
        for (int row = 0; row < tree.rootCount(); ++row)
            tops.push_back(tree.root(row));
    }

    if (format == Format::Json)
        buffer.append('[');
    else if (format == Format::Dot)
        buffer.append("digraph keywords {\n");

    qint64 nextId = 0;
    std::vector<Step> stack;
    // Writes a node as it is entered; a DOT edge from the node on top of the stack.
    const auto enter = [&](int node, int depth, bool first) {
        const QByteArrayView word = tree.phraseBytes(node);
        switch (format) {
        case Format::Text:
            buffer.append(2 * qsizetype(depth), ' ');
            buffer.append(word.data(), word.size());
            buffer.append('\n');
            break;
        case Format::Json:
            // The comma is left out before the first top (top == 0) and before a first child
            // (nextRow == 0).
            if (!first)
                buffer.append(',');
            buffer.append("{\"phrase\":");
            appendJsonString(buffer, word);
            buffer.append(",\"engine\":");
            if (tree.isWholeWord(node))
                buffer.append("null");
            else
                appendJsonString(buffer, tree.engine(node).toUtf8());
            buffer.append(",\"children\":[");
            break;
        case Format::Dot:
            buffer.append("  n" + QByteArray::number(nextId) + " [label=");
            appendDotString(buffer, word);
            buffer.append("];\n");
            // At entry the stack's top is still the parent; a top node enters on an empty stack
            // and gets no edge.
            if (!stack.empty())
                buffer.append("  n" + QByteArray::number(stack.back().id) + " -> n" +
                              QByteArray::number(nextId) + ";\n");
            break;
        }
        // Ids follow entry order, which is what makes n0, n1, … the order written.
        stack.push_back(Step{node, 0, depth, nextId++});
    };

    for (size_t top = 0; top < tops.size(); ++top) {
        enter(tops[top], 0, top == 0);
        while (!stack.empty()) {
            // The step's fields are read before enter() pushes, because push_back may move the
            // vector and leave `step` dangling.
            Step& step = stack.back();
            // A node at maxDepth is closed with its children unwritten. With maxDepth 1, roots
            // write their children and those children stop, and in JSON they show an empty
            // children list.
            const bool deeper = !scope.maxDepth || step.depth < *scope.maxDepth;
            if (deeper && step.nextRow < tree.childCount(step.node)) {
                const int child = tree.child(step.node, step.nextRow);
                const bool first = step.nextRow == 0;
                ++step.nextRow;
                enter(child, step.depth + 1, first);
            } else {
                if (format == Format::Json)
                    buffer.append("]}");
                stack.pop_back();
            }
            // On a failed flush, what was already written stays on the device.
            if (!writer.flushIfFull())
                return failed();
        }
    }

    if (format == Format::Json)
        buffer.append("]\n");
    else if (format == Format::Dot)
        buffer.append("}\n");
    if (!writer.flush())
        return failed();
    return {};
}

} // namespace KeywordTreeExport
