#include "GatherKeyWord.h"
#include "HttpClient.h"
#include "WorkingFolder.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QScreen>

#include <cstdio>
#include <exception>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Qt WebEngine refuses to start as root with its sandbox on. A normal user keeps the sandbox;
// only a root process switches it off, and says so.
void allowWebEngineAsRoot()
{
#ifdef Q_OS_UNIX
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        std::fputs("kwgather: running as root, the web panel's sandbox is switched off\n", stderr);
    }
#endif
}

void showStartFailure(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("关键词采集"), text, QMessageBox::Ok);
    box.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    allowWebEngineAsRoot();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(KWGATHER_VERSION));
    // Ties the window to its menu entry and icon where the desktop asks (Wayland).
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.kwgather.KwGather"));

    // Other arguments are left alone, as they always were: Qt's own (-style, ...) among them.
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("关键词采集: gathers search keywords."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption documentsFolder(
        QString::fromLatin1(WorkingFolder::documentsOption),
        QStringLiteral("Work in the folder kwgather under the user's documents folder (made when "
                       "missing) instead of the working directory. The menu entry passes it."));
    parser.addOption(documentsFolder);
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(help))
        parser.showHelp();
    if (parser.isSet(version))
        parser.showVersion();
    if (parser.isSet(documentsFolder)) {
        if (const Result<QString> entered = WorkingFolder::enterDocumentsFolder(); !entered) {
            showStartFailure(entered.errorString());
            return 1;
        }
    }

    // libcurl's global set-up is not thread-safe: do it here, before the run's worker and
    // the advertisement fetch start threads that use it.
    HttpClient::initialiseCurl();
    try {
        DialogGatherKeyWord window;
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QSize desktop = screen ? screen->size() : QSize(window.width(), window.height());
        window.move(DialogGatherKeyWord::placement(desktop, window.size()));
        window.show();
        return app.exec();
    } catch (const std::exception& error) {
        showStartFailure(QString::fromLocal8Bit(error.what()));
        return 1;
    }
}
