#pragma once

#include "Result.h"

#include <QString>

// Where the window works. Started from a terminal, or by scripts/run in the source checkout,
// it keeps the working directory it was given. Started from its menu entry, whose working
// directory is whatever the desktop chose, it works in a folder of the user's own instead:
// the entry passes --documents-folder, and the default output file, its backup, the progress
// file, the store folder tmp/ and the file dialogs all follow the working directory there.
namespace WorkingFolder {

// The window's option that asks for the documents folder.
inline constexpr char documentsOption[] = "documents-folder";

// "kwgather" under the user's documents folder (QStandardPaths::DocumentsLocation, which
// follows the desktop's XDG_DOCUMENTS_DIR); empty when no documents folder is known.
QString documentsFolder();

// Makes documentsFolder() when it is missing (its parents too) and makes it the process's
// working directory. Gives the folder's absolute path, or the reason it could not be made or
// entered; the working directory is unchanged then.
Result<QString> enterDocumentsFolder();

} // namespace WorkingFolder
