#include "AppSetup.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace AppSetup {

QStringList setUpApplication()
{
    QCoreApplication::setApplicationVersion(QStringLiteral(KWGATHER_VERSION));
    // Ties the window to its menu entry and icon where the desktop asks (Wayland).
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.kwgather.KwGather"));
    return installQtTranslations();
}

QStringList installQtTranslations()
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    QStringList missing;
    // qtbase: buttons, message boxes, file dialogs; qtwebengine: the web panel's menu.
    for (const QString& catalogue :
         {QStringLiteral("qtbase_zh_CN"), QStringLiteral("qtwebengine_zh_CN")}) {
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(catalogue, folder)) {
            QCoreApplication::installTranslator(translator);
        } else {
            delete translator;
            missing << folder + QLatin1Char('/') + catalogue + QStringLiteral(".qm");
        }
    }
    return missing;
}

} // namespace AppSetup
