#pragma once

#include "Result.h"

#include <QString>

#include <optional>

class KeywordTree;
class QIODevice;

// A keyword tree written out as text, JSON or Graphviz DOT, streamed to a device in blocks,
// so that a tree of millions of words needs no second copy of itself. The walk keeps its own
// stack: a chain of any depth exports without deep recursion.
namespace KeywordTreeExport {

enum class Format { Text, Json, Dot };

// The format of a name: "text", "json" or "dot"; nothing for another name.
std::optional<Format> formatNamed(const QString& name);

// What is written: the whole tree (`root` is KeywordTree::none), or the branch of the node
// `root`; with `maxDepth`, only the levels down to that many below each whole word (or below
// `root`): 0 writes the whole words (or the root) alone.
struct Scope
{
    int root = -1;
    std::optional<int> maxDepth;
};

// Writes the tree to `out`, depth first, siblings in file order:
// - Text: a line a word, UTF-8, LF line ends; a whole word (or the branch's root) at the start
//   of its line, each phrase indented two blanks per level below it.
// - JSON: a list of the roots as nested objects {"phrase":…,"engine":…,"children":[…]}, on
//   one line ending in a line feed; a whole word's engine is null.
// - DOT: "digraph keywords {", one node a word (n0, n1, … in the order written) labelled with
//   its word, one edge from each parent to each child, "}". Quotes and backslashes are
//   escaped, a line break is "\n", control characters other than the tab show as U+FFFD,
//   and a long label is cut into pieces joined by "+", which Graphviz reads back as one.
// A failed write gives the device's reason (Kind::Local).
Result<void> write(const KeywordTree& tree, QIODevice& out, Format format, Scope scope = {});

} // namespace KeywordTreeExport
