#pragma once

#include <QString>

class OutputFile;
class SeenWordStore;

namespace RunFiles {

// The progress file of an output path: the path up to its last ".", then ".todo". Without
// any "." the last character is dropped instead, so writing and deleting agree.
QString progressFilePath(const QString& outputPath);

// An output path that is its own progress file: a save would overwrite the gathered words.
bool isOwnProgressFile(const QString& outputPath);

// A signed 64-bit FNV-1a hash of the text's UTF-8 bytes: the same on every start, so a start
// replaces the store of an earlier start with the same first seed keyword.
qint64 storeNameHash(const QString& text);

// <working directory>/tmp/<hash>.db
QString seenWordStorePath(const QString& workingDirectory, const QString& firstSeed);

// Opens the output file for appending (creating it when missing), then creates the store
// folder if needed and a fresh, empty store. Traces the store path as a start does. On
// failure both are left closed; an output file created on the way stays, empty.
bool open(const QString& outputPath, const QString& firstSeed, OutputFile& output,
          SeenWordStore& store);

} // namespace RunFiles
