#pragma once

#include "EngineDefinition.h"
#include "Result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The engines a run may ask: the built-in definitions, a user's file merged over them, and
// the look-ups by name.

// The built-in engines, in their fixed order: baidu, soso, then the others.
Result<QList<EngineDefinition>> builtInEngines();

// `base` with `added` merged in: a definition of `added` replaces the one of the same name in
// place; the others follow, in their order.
QList<EngineDefinition> mergeEngines(QList<EngineDefinition> base,
                                     const QList<EngineDefinition>& added);

// The user's definitions file: `commandLineOption` when given, else KWGATHER_ENGINES when
// set, else "kwgather/engines.json" in the user's configuration folder.
QString definitionsFilePath(const QString& commandLineOption);

// The built-in engines with the user's file merged in (see definitionsFilePath). A file that
// does not exist is no error when it is the default one, and an error when it was named
// explicitly (by the option or the setting). Refused as well when an engine's host setting
// is not valid (see engineOrigin).
Result<QList<EngineDefinition>> loadEngines(const QString& commandLineOption);

// The same for a given file.
Result<QList<EngineDefinition>> loadEnginesFile(const QString& path, bool mustExist);

// The definitions as the text of a definitions file that reads back to the same definitions
// (for showing them, or for starting a user's file from the built-ins).
QByteArray engineDefinitionsJson(const QList<EngineDefinition>& engines);

// The engine of that name, or nothing.
std::optional<EngineDefinition> findEngine(const QList<EngineDefinition>& engines,
                                           const QString& name);
