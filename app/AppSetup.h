#pragma once

#include <QStringList>

// What the window program sets on its application once the QApplication exists, before the
// window is built.
namespace AppSetup {

// Version, the desktop entry the window belongs to, and Qt's own texts in Chinese.
// Gives the Qt catalogues that could not be loaded (see installQtTranslations).
QStringList setUpApplication();

// Qt's own texts (standard buttons, file dialogs, the web panel's context menu) in Chinese,
// to match the window's own: Qt's zh_CN catalogues from its translations folder (Debian's
// qt6-translations-l10n), whatever the system's locale, as the window speaks nothing else.
// Gives the names of the catalogues that could not be loaded; their texts stay in English.
QStringList installQtTranslations();

} // namespace AppSetup
