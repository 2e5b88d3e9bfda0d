#pragma once

#include "CommandLine.h"

// The commands about engines: `engines` lists them, `probe` asks one of them one word and
// shows what a person needs to repair its definition. Each gives the exit status.
int listEngines(const CliOptions& options);
int probeEngine(const CliOptions& options);
