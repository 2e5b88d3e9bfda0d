// Where the window works: with --documents-folder (its menu entry's command line) in
// "kwgather" under the user's documents folder, made when missing; without it in the working
// directory it was started in.

#include "FakeEngine.h"
#include "GatherKeyWord.h"
#include "ModalAnswer.h"
#include "TempWorkDir.h"
#include "WindowTestMain.h"
#include "WorkingFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

#include <memory>

// Qt test class in which init gives each test function and each data row a fresh temporary area,
// with HOME pointed inside it so the documents folder starts out absent.
class TestWorkingFolder : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void enterDocumentsFolder_data();
    void enterDocumentsFolder();
    void windowWorksInDocumentsFolder();
    void windowProgram_data();
    void windowProgram();

private:
    // A fresh home folder for the user, with no documents folder yet.
    QString home() const { return work->filePath(QStringLiteral("home")); }

    // Owns the temporary area for one test function or row; reset in cleanup so that no row sees
    // another row's folders.
    std::unique_ptr<TempWorkDir> work;
};

void TestWorkingFolder::init()
{
    // Made anew before every test function and every data row, because QTest runs init once per
    // row.
    work = std::make_unique<TempWorkDir>();
    QVERIFY(QDir().mkpath(home()));
    // QStandardPaths reads both each time it is asked.
    qputenv("HOME", QFile::encodeName(home()));
    // XDG_CONFIG_HOME is moved as well, so no user-dirs.dirs from the real user's config is read.
    // The desktop row writes its own file there.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home() + QStringLiteral("/.config")));
}

void TestWorkingFolder::cleanup()
{
    work.reset();
}

void TestWorkingFolder::enterDocumentsFolder_data()
{
    QTest::addColumn<QByteArray>("userDirs"); // the desktop's user-dirs.dirs, if any
    QTest::addColumn<QString>("inTheWay");    // what is at Documents/kwgather beforehand
    QTest::addColumn<QString>("expected");    // the folder under home, empty for a failure

    // An empty userDirs means no desktop file exists, so the expected folder uses the plain
    // "Documents" name under home.
    QTest::newRow("made with its parents") << QByteArray() << QString() << "Documents/kwgather";
    QTest::newRow("kept as it is") << QByteArray() << "folder"
                                   << "Documents/kwgather";
    // The line names the documents folder relative to $HOME, so the expected result is home +
    // "/文档/kwgather".
    QTest::newRow("desktop's documents folder")
        << QByteArray("XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n") << QString() << "文档/kwgather";
    QTest::newRow("a file in the way") << QByteArray() << "file" << QString();
}

void TestWorkingFolder::enterDocumentsFolder()
{
    QFETCH(QByteArray, userDirs);
    QFETCH(QString, inTheWay);
    QFETCH(QString, expected);

    // Only the desktop row writes a user-dirs.dirs file; every other row depends on there being
    // none under the fresh home.
    if (!userDirs.isEmpty()) {
        QVERIFY(QDir().mkpath(home() + QStringLiteral("/.config")));
        QVERIFY(writeAll(home() + QStringLiteral("/.config/user-dirs.dirs"), userDirs));
    }
    const QString documents = home() + QStringLiteral("/Documents/kwgather");
    // An existing folder holding words.txt shows that entering keeps its content. A plain file at
    // the same path must make entering fail.
    if (inTheWay == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(documents));
        QVERIFY(writeAll(documents + QStringLiteral("/words.txt"), "phone\r\n"));
    } else if (inTheWay == QLatin1String("file")) {
        QVERIFY(QDir().mkpath(home() + QStringLiteral("/Documents")));
        QVERIFY(writeAll(documents, "not a folder"));
    }

    const QString before = QDir::currentPath();
    const Result<QString> entered = WorkingFolder::enterDocumentsFolder();
    // On failure, the error names the path in native separators, the current directory is
    // unchanged, and the file in the way is left as it was.
    if (expected.isEmpty()) {
        QVERIFY(!entered);
        QVERIFY2(entered.errorString().contains(QDir::toNativeSeparators(documents)),
                 qPrintable(entered.errorString()));
        QCOMPARE(QDir::currentPath(), before);
        QCOMPARE(readAll(documents), QByteArray("not a folder"));
        return;
    }
    QVERIFY2(entered.ok(), qPrintable(entered.errorString()));
    const QString folder = home() + QLatin1Char('/') + expected;
    // Both the returned value and documentsFolder() must give the same absolute path built from
    // home.
    QCOMPARE(*entered, folder);
    QCOMPARE(WorkingFolder::documentsFolder(), folder);
    QVERIFY(QFileInfo(folder).isDir());
    // Canonical paths are compared because currentPath may resolve symlinks in the temporary
    // location differently from the built string.
    QCOMPARE(QFileInfo(QDir::currentPath()).canonicalFilePath(),
             QFileInfo(folder).canonicalFilePath());
    // A relative name is read from the current directory, so this shows the process sits inside
    // the kept folder.
    if (inTheWay == QLatin1String("folder"))
        QCOMPARE(readAll(QStringLiteral("words.txt")), QByteArray("phone\r\n"));
}

// The default output path, both file dialogs and a run's files all land in the folder.
void TestWorkingFolder::windowWorksInDocumentsFolder()
{
    FakeEngine engine;
    // Sends the window's searches to the fake engine, which answers "red" with two phrases.
    qputenv("KWGATHER_BAIDU_HOST", engine.host().toUtf8());
    engine.setPhrases(QStringLiteral("red"),
                      {QStringLiteral("red car"), QStringLiteral("red wine")});

    // Entered before the window is built, since the default output path is checked right after
    // construction.
    const Result<QString> entered = WorkingFolder::enterDocumentsFolder();
    QVERIFY2(entered.ok(), qPrintable(entered.errorString()));
    const QString folder = *entered;

    DialogGatherKeyWord window;
    window.textEditKeyWord->setPlainText(QStringLiteral("red"));
    const QString output = folder + QStringLiteral("/red.txt");
    QCOMPARE(window.textEditSaveFilePos->toPlainText(), QDir::toNativeSeparators(output));

    // Each button must open a file dialog that starts in the folder; the helper records whether a
    // dialog appeared and its starting directory.
    for (QToolButton* button : {window.tbnOpenFiledialog, window.toolButtonLoadTask}) {
        auto dialog = chooseInNextFileDialog(QString());
        button->click();
        QVERIFY2(dialog->shown, qPrintable(button->objectName()));
        QCOMPARE(QDir(dialog->directory), QDir(folder));
    }

    // A depth of 1 and an interval of 0 keep the run short.
    window.spinBoxGatherDepth->setValue(1);
    window.spinBoxGatherInteval->setValue(0);
    window.toolButtonStartGather->click();
    // runState returning to 0 is taken as the run having finished; the wait allows up to 60
    // seconds.
    QTRY_COMPARE_WITH_TIMEOUT(DialogGatherKeyWord::runState, 0, 60000);
    // The phrases are written one per line with CRLF endings, into the folder's red.txt.
    QCOMPARE(readAll(output), QByteArray("red car\r\nred wine\r\n"));
    // The run also leaves a tmp folder inside the working folder.
    QVERIFY(QFileInfo(folder + QStringLiteral("/tmp")).isDir());
}

void TestWorkingFolder::windowProgram_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("inDocuments");

    QTest::newRow("menu entry") << QStringList{QStringLiteral("--documents-folder")} << true;
    QTest::newRow("terminal") << QStringList() << false;
}

// The real program, started as its menu entry or a terminal starts it: once the window is
// built (it asks for its advertisement then), its working directory is where it works.
void TestWorkingFolder::windowProgram()
{
#ifndef Q_OS_LINUX
    QSKIP("reads the process's working directory from /proc");
#endif
    QFETCH(QStringList, arguments);
    QFETCH(bool, inDocuments);

    // Here the fake engine serves as the advertisement host; its first request marks that the
    // window has been built.
    FakeEngine adServer;
    const QString started = work->filePath(QStringLiteral("started-here"));
    QVERIFY(QDir().mkpath(started));

    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KWGATHER_AD_HOST"), adServer.host());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    window.setProcessEnvironment(environment);
    // Started in its own folder so the terminal row can tell that folder apart from the documents
    // folder.
    window.setWorkingDirectory(started);
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window.start(QStringLiteral(KWGATHER_WINDOW), arguments);
    QVERIFY(window.waitForStarted());
    // Kills and reaps the window on any exit from the test, including a failed check that returns
    // early.
    const auto stop = qScopeGuard([&] {
        window.kill();
        window.waitForFinished();
    });

    QTRY_VERIFY_WITH_TIMEOUT(!adServer.requests().isEmpty(), 60000);
    // The window must still be running, so its working directory can be read.
    QCOMPARE(window.state(), QProcess::Running);
    // /proc/<pid>/cwd is a symlink to the process's current directory.
    const QString cwd =
        QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(window.processId()));
    const QString documents = home() + QStringLiteral("/Documents/kwgather");
    QCOMPARE(QFileInfo(cwd).canonicalFilePath(),
             QFileInfo(inDocuments ? documents : started).canonicalFilePath());
    // Without the option, the documents folder must not be created at all.
    QCOMPARE(QFileInfo(documents).isDir(), inDocuments);
}

// Supplies the test program's main for this class.
KWGATHER_WINDOW_TEST_MAIN(TestWorkingFolder)
#include "tst_workingfolder.moc"
