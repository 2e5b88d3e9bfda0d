#include "AppSetup.h"
#include "GatherKeyWord.h"
#include "WorkingFolder.h"
#include "net/HttpClient.h"
#include "store/OutputFile.h"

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

// --help, --help-all and --version print and exit here, before the QApplication is made:
// QApplication needs a window system and aborts without one, and the options must work on any
// terminal. Returns when none of them is given.
void printInformationOptions(QCommandLineParser& parser, const QCommandLineOption& help,
                             const QCommandLineOption& version, char* argv[])
{
    const bool helpAll = parser.isSet(QStringLiteral("help-all"));
    if (!parser.isSet(help) && !parser.isSet(version) && !helpAll)
        return;
    // Only the program's name goes to the application: it names the program in the usage line
    // and the version, and Qt's own options, which it would take, are not wanted here.
    int appArgc = 1;
    if (helpAll) {
        // Qt lists the window system's options only with a QGuiApplication; the offscreen
        // platform makes one without a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(appArgc, argv);
        QCoreApplication::setApplicationVersion(QStringLiteral(KWGATHER_VERSION));
        parser.process(
            QStringList{QCoreApplication::arguments().constFirst(), QStringLiteral("--help-all")});
    }
    QCoreApplication app(appArgc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(KWGATHER_VERSION));
    if (parser.isSet(help))
        parser.showHelp();
    parser.showVersion();
}

void showStartFailure(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("关键词采集"), text, QMessageBox::Ok);
    box.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    // Other arguments are left alone, as they always were: Qt's own (-style, ...) among them.
    // The arguments are read before the application exists, so Qt's options are still among
    // them; read as long options ("-stylesheet" is one word, not -s -t -y ... -h ...), they
    // cannot pass for the window's.
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral("关键词采集: gathers search keywords."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption documentsFolder(
        QString::fromLatin1(WorkingFolder::documentsOption),
        QStringLiteral("Work in the folder kwgather under the user's documents folder (made when "
                       "missing) instead of the working directory. The menu entry passes it."));
    parser.addOption(documentsFolder);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    parser.parse(arguments);
    printInformationOptions(parser, help, version, argv);

    failWritesPastSizeLimit();
    allowWebEngineAsRoot();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (const QStringList missing = AppSetup::setUpApplication(); !missing.isEmpty()) {
        std::fprintf(stderr,
                     "kwgather: Qt's Chinese translations are missing (%s): Qt's own "
                     "texts stay in English\n",
                     qPrintable(missing.join(QStringLiteral(", "))));
    }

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
