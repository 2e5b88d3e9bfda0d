#pragma once

#include "Exit.h"
#include "Result.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The exits a run may ask through: a user's exits file, or `direct` alone.
//
// An exits file is UTF-8 text with one exit per line as Exit::parse reads it. A '#' at the
// start of a line or after a blank starts a comment that runs to the line's end; blank lines
// are skipped; CR LF line ends and a leading byte order mark are taken too. It holds 1 to
// Limits::Exits::maxExits exits, no two the same, in at most Limits::Exits::maxFileBytes
// bytes, each line at most Limits::Exits::maxLineBytes bytes long.

// Whether `exits` asks as a run without an exits file does: none, or `direct` alone.
bool isDirectAlone(const QList<Exit>& exits);

// The message that refuses an exits file: "出口文件无效：<source>：<reason>".
QString exitsFileMessage(const QString& source, const QString& reason);

// The exits of an exits file's `text`, in the file's order; `source` names the file in the
// refusal. A file that is not valid is refused as a whole (Failure::Kind::Invalid), naming
// the line ("第 N 行：...") when one line is at fault. No refusal shows a password.
Result<QList<Exit>> parseExits(const QByteArray& text, const QString& source);

// The user's exits file: `commandLineOption` when given, else KWGATHER_EXITS when set, else
// "kwgather/exits.txt" in the user's configuration folder.
QString exitsFilePath(const QString& commandLineOption);

// The exits of the user's file (see exitsFilePath). The default file missing means the one
// exit `direct`; a file named by the option or the setting must exist.
Result<QList<Exit>> loadExits(const QString& commandLineOption);

// The same for a given file. A file that is not a regular file (a folder, a FIFO, a device)
// is refused without being read.
Result<QList<Exit>> loadExitsFile(const QString& path, bool mustExist);
