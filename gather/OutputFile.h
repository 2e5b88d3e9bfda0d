#pragma once

#include <QString>

#include <cstdio>

// The run's output file: UTF-8 lines ending in CR LF, only ever appended to. One handle is
// shared by every scraper of a run; the window owns it.
class OutputFile
{
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens `path` for appending, creating it empty when nothing is there. Fails for an empty
    // path, a folder or a path under a missing folder.
    bool open(const QString& path);
    bool isOpen() const { return file != nullptr; }

    // Appends the text's UTF-8 bytes and a line end; every line feed becomes CR LF.
    bool appendLine(const QString& text);
    bool flush();
    // Closes the file, writing out what is buffered. Closing a closed file does nothing.
    bool close();

private:
    std::FILE* file = nullptr;
};
