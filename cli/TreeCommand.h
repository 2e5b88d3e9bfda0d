#pragma once

#include "CommandLine.h"

// `tree EDGES`: the keyword tree of an edges file, or one branch of it, as text, JSON or DOT
// on standard output. Gives the exit status: 2 for a file that cannot be read or is not an
// edges file and for a --root that names no word in it, 1 when standard output cannot take
// the tree.
int printTree(const CliOptions& options);
