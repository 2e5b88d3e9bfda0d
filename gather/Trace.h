#pragma once

#include <QString>

#include <functional>

// One line for the log panel. The engine reports to the user through this callback only,
// so it stays free of widgets.
using LogFunction = std::function<void(const QString&)>;

// Writes one developer trace line to standard output, or to the sink set below. Never
// fails, never throws.
void trace(const QString& line);

// Where trace() sends its lines instead of standard output: the line without its line end.
// A sink that does nothing silences the traces; an empty function brings standard output
// back. Lines from several threads reach the sink one at a time, so the sink must not call
// trace() itself. A front end that keeps standard output for its own use sets this.
using TraceSink = std::function<void(const QString& line)>;
void setTraceSink(TraceSink sink);
