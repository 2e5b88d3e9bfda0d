#pragma once

#include <QString>

#include <functional>

// One line for the log panel. The engine reports to the user through this callback only,
// so it stays free of widgets.
using LogFunction = std::function<void(const QString&)>;

// Writes one developer trace line to standard output. Never fails, never throws.
void trace(const QString& line);
