#pragma once

#include "CommandLine.h"
#include "engines/EngineDefinition.h"

#include <QList>

#include <optional>

// The commands about engines: `engines` lists them, `probe` asks one of them one word and
// shows what a person needs to repair its definition. Each gives the exit status.
int listEngines(const CliOptions& options);

// The engines of the built-in definitions with the user's file merged in; nothing, after the
// reason on standard error, when that file is not valid (every command refuses the same way).
std::optional<QList<EngineDefinition>> definedEngines(const QString& definitionsFile);

int probeEngine(const CliOptions& options);
