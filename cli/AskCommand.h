#pragma once

#include "CommandLine.h"

// kwgather-cli ask: takes the requests of the runs shared through Redis and asks them
// through this machine's exits until a stop signal; the exit status.
int askShared(const CliOptions& options);
