#include "GatherKeyWord.h"
#include "HttpClient.h"

#include <QApplication>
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

} // namespace

int main(int argc, char* argv[])
{
    allowWebEngineAsRoot();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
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
        QMessageBox box(QMessageBox::Critical, QStringLiteral("关键词采集"),
                        QString::fromLocal8Bit(error.what()), QMessageBox::Ok);
        box.exec();
        return 1;
    }
}
