#include "TreeCommand.h"

#include "Console.h"
#include "store/KeywordTree.h"
#include "store/KeywordTreeExport.h"

#include <QFile>

#include <cstdio>

#include <unistd.h>

namespace {

void errorLine(const QString& text)
{
    std::fprintf(stderr, "kwgather-cli: %s\n", text.toUtf8().constData());
}

} // namespace

int printTree(const CliOptions& options)
{
    const Result<KeywordTree> tree = KeywordTree::open(options.treeFile);
    if (!tree) {
        errorLine(tree.errorString());
        return ExitStatus::Refused;
    }
    // A run may still be writing the last line; what it finishes is not part of this tree.
    if (tree->pendingBytes() > 0)
        errorLine(QStringLiteral("%1: the last line has no line end yet and is left out")
                      .arg(options.treeFile));

    KeywordTreeExport::Scope scope;
    scope.maxDepth = options.treeDepth;
    if (options.treeRoot) {
        scope.root = tree->find(*options.treeRoot);
        if (scope.root == KeywordTree::none) {
            errorLine(QStringLiteral("tree: no word \"%1\" in %2")
                          .arg(*options.treeRoot, options.treeFile));
            return ExitStatus::Refused;
        }
    }

    // The descriptor, not the C stream: a write that fails (a full disk) fails here, not in a
    // flush at exit that nobody checks.
    QFile out;
    if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        errorLine(lostOutputMessage(out.errorString()));
        return ExitStatus::Failed;
    }
    // The command line checked the name.
    const auto format = KeywordTreeExport::formatNamed(options.treeFormat);
    const Result<void> written = KeywordTreeExport::write(*tree, out, *format, scope);
    if (!written) {
        errorLine(lostOutputMessage(written.errorString()));
        return ExitStatus::Failed;
    }
    return ExitStatus::Completed;
}
