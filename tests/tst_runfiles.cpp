// The run's files as a start opens them: the output file and the seen-word store, on real
// files in a temporary working folder.

#include "Limits.h"
#include "TempWorkDir.h"
#include "store/OutputFile.h"
#include "store/RunFiles.h"
#include "store/SeenWordStore.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

class TstRunFiles : public QObject
{
    Q_OBJECT

private slots:
    // A resume cuts the output file back to its record's size; the cut-off bytes are kept
    // beside it, and a size that is not a line's end, or past the file's end, cuts nothing.
    void cutBack_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QByteArray>("left");
        QTest::addColumn<QByteArray>("kept"); // null: no .cut file

        const QByteArray lines("red car\r\nred wine\r\nred car price\r\n");
        QTest::newRow("past the record") << qint64(9) << QByteArray("red car\r\n")
                                         << QByteArray("red wine\r\nred car price\r\n");
        QTest::newRow("everything") << qint64(0) << QByteArray("") << lines;
        QTest::newRow("inside a line") << qint64(5) << lines << QByteArray();
        QTest::newRow("the whole file") << qint64(lines.size()) << lines << QByteArray();
        QTest::newRow("past the end") << qint64(lines.size() + 10) << lines << QByteArray();
    }

    void cutBack()
    {
        QFETCH(qint64, size);
        QFETCH(QByteArray, left);
        QFETCH(QByteArray, kept);

        TempWorkDir dir;
        const QString path = dir.filePath(QStringLiteral("words.txt"));
        QVERIFY(writeAll(path, "red car\r\nred wine\r\nred car price\r\n"));
        OutputFile output;
        QVERIFY(output.open(path));
        const Result<RunFiles::Cut> cut = RunFiles::cutBack(output, path, size);
        QVERIFY(cut);
        output.close();
        QCOMPARE(readAll(path), left);
        QCOMPARE(cut->bytes, qint64(kept.size()));
        QCOMPARE(QFileInfo::exists(path + QStringLiteral(".cut")), !kept.isNull());
        if (!kept.isNull()) {
            QCOMPARE(readAll(path + QStringLiteral(".cut")), kept);
            QCOMPARE(cut->keptIn, path + QStringLiteral(".cut"));
        }
        QCOMPARE(cut->notAtLineEnd, size == 5);
    }

    // What a kill during the progress file's replace leaves is removed at the next start, and
    // nothing else: the name holds a name filter's wildcards, which must not count.
    void staleProgressTemps()
    {
        TempWorkDir dir;
        const QStringList left{"w[1]*.todo.kwgather-Ab12cD", "w[1]*.todo.kwgather-000000"};
        const QStringList kept{"w[1]*.todo",
                               "w[1]*.todo.bak",
                               "w[1]*.todo.backup",
                               "w[1]*.todo.kwgather-abc-ef",
                               "w[1]*.todo.kwgather-abcdefg",
                               "wx1y.todo.kwgather-Ab12cD",
                               "w[1]*.txt.kwgather-Ab12cD"};
        for (const QString& name : left + kept)
            QVERIFY(writeAll(dir.filePath(name), "x"));
        RunFiles::removeStaleProgressTemps(dir.filePath(QStringLiteral("w[1]*.todo")));
        QStringList expected = kept;
        expected.sort();
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), expected);
    }

    void outputFileBytes_data()
    {
        QTest::addColumn<QByteArray>("existing"); // null: no file before the open
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QByteArray>("bytes");

        QTest::newRow("created empty") << QByteArray() << QStringList() << QByteArray("");
        QTest::newRow("utf-8, crlf, no bom")
            << QByteArray() << QStringList{QStringLiteral("手机"), QStringLiteral("phone")}
            << QByteArray("\xE6\x89\x8B\xE6\x9C\xBA\r\nphone\r\n");
        QTest::newRow("line feed inside a phrase")
            << QByteArray() << QStringList{QStringLiteral("上\n下"), QStringLiteral("\n")}
            << QByteArray("\xE4\xB8\x8A\r\n\xE4\xB8\x8B\r\n\r\n\r\n");
        QTest::newRow("empty phrase") << QByteArray() << QStringList{QString()}
                                      << QByteArray("\r\n");
        QTest::newRow("appended after existing content")
            << QByteArray("old\r\nlast without end") << QStringList{QStringLiteral("new")}
            << QByteArray("old\r\nlast without endnew\r\n");
        QTest::newRow("existing file kept as it is")
            << QByteArray("old\n") << QStringList() << QByteArray("old\n");
    }

    void outputFileBytes()
    {
        QFETCH(QByteArray, existing);
        QFETCH(QStringList, lines);
        QFETCH(QByteArray, bytes);

        TempWorkDir dir;
        const QString path = dir.filePath(QStringLiteral("words.txt"));
        if (!existing.isNull())
            QVERIFY(writeAll(path, existing));

        OutputFile output;
        SeenWordStore store;
        QVERIFY(RunFiles::open(path, QStringLiteral("种子"), output, store));
        QVERIFY(output.isOpen());
        QVERIFY(store.isOpen());
        QVERIFY(QFileInfo::exists(path)); // there before anything is written
        for (const QString& line : lines)
            QVERIFY(output.appendLine(line));
        QVERIFY(output.close());
        QCOMPARE(readAll(path), bytes);
    }

    // A failed open leaves both closed.
    void openFailures_data()
    {
        QTest::addColumn<QString>("outputName"); // relative to the working folder; "" stays empty
        QTest::addColumn<bool>("tmpIsFile");

        QTest::newRow("empty path") << QString() << false;
        QTest::newRow("a folder") << "folder" << false;
        QTest::newRow("under a missing folder") << "missing/words.txt" << false;
        QTest::newRow("tmp is a file") << "words.txt" << true;
    }

    void openFailures()
    {
        QFETCH(QString, outputName);
        QFETCH(bool, tmpIsFile);

        TempWorkDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        if (tmpIsFile)
            QVERIFY(writeAll(dir.filePath(QStringLiteral("tmp")), "not a folder"));
        const QString path = outputName.isEmpty() ? QString() : dir.filePath(outputName);

        OutputFile output;
        SeenWordStore store;
        QVERIFY(!RunFiles::open(path, QStringLiteral("种子"), output, store));
        QVERIFY(!output.isOpen());
        QVERIFY(!store.isOpen());
        if (tmpIsFile) {
            // The output file made on the way is removed again; "tmp" is untouched.
            QVERIFY(!QFileInfo::exists(path));
            QCOMPARE(readAll(dir.filePath(QStringLiteral("tmp"))), QByteArray("not a folder"));
        }
    }

    // The store path: <working folder>/tmp/<FNV-1a 64 of the seed's UTF-8, signed>.db, the
    // same on every start.
    void storeName()
    {
        TempWorkDir dir;
        const QString wd = QDir::currentPath();
        QCOMPARE(RunFiles::storeNameHash(QString()), qint64(0xcbf29ce484222325ull));
        QCOMPARE(RunFiles::storeNameHash(QStringLiteral("a")), qint64(0xaf63dc4c8601ec8cull));
        QCOMPARE(RunFiles::seenWordStorePath(wd, QStringLiteral("a")),
                 wd + QStringLiteral("/tmp/-5808556873153909620.db"));
        QVERIFY(RunFiles::seenWordStorePath(wd, QStringLiteral("种子")) !=
                RunFiles::seenWordStorePath(wd, QStringLiteral("种子2")));

        OutputFile output;
        SeenWordStore store;
        QVERIFY(RunFiles::open(dir.filePath(QStringLiteral("w.txt")), QStringLiteral("种子"),
                               output, store));
        QVERIFY(QFileInfo(RunFiles::seenWordStorePath(wd, QStringLiteral("种子"))).isFile());
    }

    // Every open starts an empty store for its seed and leaves other seeds' stores alone.
    void storeFreshAtEveryOpen()
    {
        TempWorkDir dir;
        const QString path = dir.filePath(QStringLiteral("w.txt"));
        const QString wd = QDir::currentPath();
        OutputFile output;
        SeenWordStore store;

        QVERIFY(RunFiles::open(path, QStringLiteral("其他"), output, store));
        QVERIFY(store.put("other key"));
        QVERIFY(store.close());
        QVERIFY(output.close());
        const QString otherStore = RunFiles::seenWordStorePath(wd, QStringLiteral("其他"));
        const QByteArray otherBytes = readAll(otherStore);
        QVERIFY(!otherBytes.isEmpty());
        QVERIFY(writeAll(dir.filePath(QStringLiteral("tmp/unrelated.db")), "keep me"));

        QVERIFY(RunFiles::open(path, QStringLiteral("种子"), output, store));
        QVERIFY(store.put("seen"));
        QVERIFY(store.contains("seen"));
        QVERIFY(store.close());
        QVERIFY(output.close());

        QVERIFY(RunFiles::open(path, QStringLiteral("种子"), output, store));
        QVERIFY(!store.contains("seen"));
        QVERIFY(store.close());

        QCOMPARE(readAll(otherStore), otherBytes);
        QCOMPARE(readAll(dir.filePath(QStringLiteral("tmp/unrelated.db"))), QByteArray("keep me"));
    }

    // A start killed while Berkeley DB built the store leaves its half-made file behind; the
    // next start with the same seed still gets a fresh store.
    void storeAfterAKilledCreate()
    {
        TempWorkDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("tmp"))));
        const QString path = dir.filePath(QStringLiteral("tmp/s.db"));
        QVERIFY(writeAll(dir.filePath(QStringLiteral("tmp/__db.s.db")), QByteArray(12288, '\0')));
        SeenWordStore store;
        QVERIFY(store.create(path));
        QVERIFY(store.put("red"));
        QVERIFY(store.contains("red"));
        QVERIFY(store.close());
    }

    void storeKeys()
    {
        TempWorkDir dir;
        SeenWordStore store;
        QVERIFY(store.create(dir.filePath(QStringLiteral("keys.db"))));

        QVERIFY(!store.contains(QByteArray("")));
        QVERIFY(store.put(QByteArray("")));
        QVERIFY(store.contains(QByteArray("")));

        const QByteArray chinese = QStringLiteral("手机").toUtf8();
        QVERIFY(store.put(chinese));
        QVERIFY(store.put(QByteArray("a\0b", 3)));
        QVERIFY(store.put(QByteArray("Abc")));

        QVERIFY(store.contains(chinese));
        QVERIFY(!store.contains(chinese.left(3)));
        QVERIFY(!store.contains(chinese + ' '));
        QVERIFY(store.contains(QByteArray("a\0b", 3)));
        QVERIFY(!store.contains(QByteArray("a")));
        QVERIFY(store.contains(QByteArray("Abc")));
        QVERIFY(!store.contains(QByteArray("abc")));
        QVERIFY(!store.contains(QByteArray("Abc\0", 4)));
    }

    // The files named after the output path: the progress file and the default edges file.
    void progressFilePath_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("progress");
        QTest::addColumn<bool>("own");
        QTest::addColumn<QString>("edges");

        QTest::newRow("extension replaced") << "a/b.txt"
                                            << "a/b.todo" << false << "a/b.edges.tsv";
        QTest::newRow("last dot in a folder name")
            << "/home/a.b/kw/words"
            << "/home/a.b/kw/words.todo" << false << "/home/a.b/kw/words.edges.tsv";
        QTest::newRow("no dot: appended") << "abc"
                                          << "abc.todo" << false << "abc.edges.tsv";
        QTest::newRow("leading dot only") << "kw/.words"
                                          << "kw/.words.todo" << false << "kw/.words.edges.tsv";
        QTest::newRow("dot in folder and name") << "a.b/c.txt"
                                                << "a.b/c.todo" << false << "a.b/c.edges.tsv";
        QTest::newRow("two dots") << "x.tar.gz"
                                  << "x.tar.todo" << false << "x.tar.edges.tsv";
        QTest::newRow("own progress file") << "x.todo"
                                           << "x.todo" << true << "x.edges.tsv";
        QTest::newRow("an edges file as output") << "x.edges.tsv"
                                                 << "x.edges.todo" << false << "x.edges.edges.tsv";
    }

    void progressFilePath()
    {
        QFETCH(QString, output);
        QFETCH(QString, progress);
        QFETCH(bool, own);
        QFETCH(QString, edges);

        QCOMPARE(RunFiles::progressFilePath(output), progress);
        QCOMPARE(RunFiles::isOwnProgressFile(output), own);
        QCOMPARE(RunFiles::edgesFilePath(output), edges);
        // No output path is its own edges file, its progress file or another's edges file.
        QVERIFY(edges != output && edges != progress);
    }

    // A resume goes on with the edges file its record names; a record without one (an older
    // one, or a run that wrote none) gets the default one of the output path.
    void resumeEdgesFilePath_data()
    {
        QTest::addColumn<std::optional<ProgressFile::RunMarks>>("marks");
        QTest::addColumn<QString>("edges");

        QTest::newRow("no marks") << std::optional<ProgressFile::RunMarks>()
                                  << "/kw/words.edges.tsv";
        QTest::newRow("marks without an edges file")
            << std::optional(ProgressFile::RunMarks{QStringLiteral("red car"), 20, {}, {}})
            << "/kw/words.edges.tsv";
        QTest::newRow("the run's own edges file")
            << std::optional(
                   ProgressFile::RunMarks{QStringLiteral("red car"), 20, 40, "/other/tree.tsv"})
            << "/other/tree.tsv";
    }

    void resumeEdgesFilePath()
    {
        QFETCH(std::optional<ProgressFile::RunMarks>, marks);
        QFETCH(QString, edges);

        QCOMPARE(RunFiles::resumeEdgesFilePath(marks, QStringLiteral("/kw/words.txt")), edges);
    }

    // A full disk: the batch fails as a whole and leaves no byte of it in the file.
    void fullDiskWritesNothing()
    {
        OutputFile output;
        QVERIFY(output.open(QStringLiteral("/dev/full")));
        const Result<void> written =
            output.appendLines({QStringLiteral("一"), QStringLiteral("二")});
        QVERIFY(!written);
        QVERIFY(!written.errorString().isEmpty());
        QVERIFY(output.close());

        // A batch larger than any buffer on a real file goes whole, as one line per text.
        TempWorkDir dir;
        const QString path = dir.filePath(QStringLiteral("w.txt"));
        QVERIFY(output.open(path));
        const QStringList many(20000, QStringLiteral("phrase"));
        QVERIFY(output.appendLines(many));
        QCOMPARE(QFileInfo(path).size(), qint64(20000 * 8));
    }

    void outputPathRefusal_data()
    {
        QTest::addColumn<QString>("path"); // "@" stands for the working folder
        QTest::addColumn<bool>("refused");

        QTest::newRow("missing file") << "@/new.txt" << false;
        QTest::newRow("regular file") << "@/old.txt" << false;
        QTest::newRow("folder") << "@/folder" << true;
        QTest::newRow("fifo") << "@/fifo" << true;
        QTest::newRow("/dev/null") << "/dev/null" << true;
        QTest::newRow("/dev/full") << "/dev/full" << true;
        QTest::newRow("own progress file") << "@/x.todo" << true;
    }

    void outputPathRefusal()
    {
        QFETCH(QString, path);
        QFETCH(bool, refused);

        TempWorkDir dir;
        QVERIFY(writeAll(dir.filePath(QStringLiteral("old.txt")), "kept\r\n"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        QCOMPARE(mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600), 0);
        path.replace(QLatin1Char('@'), dir.path());
        const QString refusal = RunFiles::outputPathRefusal(path).errorString();
        QCOMPARE(!refusal.isEmpty(), refused);
        if (refused && !path.endsWith(QStringLiteral(".todo")))
            QCOMPARE(refusal, QStringLiteral("文件存放位置不是普通文件：") + path);
    }

    void rotateBackup_data()
    {
        QTest::addColumn<QByteArray>("output"); // null: no output file
        QTest::addColumn<QByteArray>("backup"); // null: no backup
        QTest::addColumn<QByteArray>("backupAfter");

        QTest::newRow("output moves over the backup") << QByteArray("new") << QByteArray("old")
                                                       << QByteArray("new");
        QTest::newRow("empty output keeps the backup") << QByteArray("") << QByteArray("old")
                                                        << QByteArray("old");
        QTest::newRow("no output keeps the backup") << QByteArray() << QByteArray("old")
                                                     << QByteArray("old");
    }

    void rotateBackup()
    {
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, backup);
        QFETCH(QByteArray, backupAfter);

        TempWorkDir dir;
        const QString path = dir.filePath(QStringLiteral("w.txt"));
        if (!output.isNull())
            QVERIFY(writeAll(path, output));
        if (!backup.isNull())
            QVERIFY(writeAll(path + QStringLiteral(".bak"), backup));
        QVERIFY(RunFiles::rotateBackup(path));
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(readAll(path + QStringLiteral(".bak")), backupAfter);
    }

    // A resumed run's store holds every line of the output file, keyed as the tick put it:
    // the line's bytes without its CR LF, blanks and all.
    void refillStore()
    {
        TempWorkDir dir;
        const QString path = dir.filePath(QStringLiteral("w.txt"));
        QVERIFY(writeAll(path, "red car\r\n\r\nred car \r\n\xE6\x89\x8B\xE6\x9C\xBA \t\r\nred car\r\nno line end"));
        SeenWordStore store;
        QVERIFY(store.create(dir.filePath(QStringLiteral("seen.db"))));
        const Result<qint64> lines = RunFiles::refillStore(path, store);
        QVERIFY(lines.ok());
        QCOMPARE(*lines, qint64(6));
        QVERIFY(store.contains("red car"));
        QVERIFY(store.contains("red car "));
        QVERIFY(store.contains("\xE6\x89\x8B\xE6\x9C\xBA \t"));
        QVERIFY(!store.contains("\xE6\x89\x8B\xE6\x9C\xBA"));
        QVERIFY(store.contains("no line end"));
        QVERIFY(store.contains(""));

        const Result<qint64> missing =
            RunFiles::refillStore(dir.filePath(QStringLiteral("missing.txt")), store);
        QVERIFY(missing.ok());
        QCOMPARE(*missing, qint64(0));
        const Result<qint64> stopped = RunFiles::refillStore(path, store, [] { return true; });
        QCOMPARE(stopped.failure().kind, Failure::Kind::Aborted);
    }

    // Lines that only a longer phrase extends are told apart from it, whatever their length:
    // Qt's own hash of 17 to 31 bytes reads only the first and the last 16, without the length.
    void refillKeepsLongerPhrasesNew()
    {
        TempWorkDir dir;
        const QString path = dir.filePath(QStringLiteral("w.txt"));
        // "red a", "red a a a", ...: every other length; the ones between are new.
        QByteArray lines;
        QByteArrayList longer;
        QByteArray line("red a");
        while (line.size() < 48) {
            lines += line + "\r\n";
            longer << line + " a" << line + " b";
            line += " a a";
        }
        QVERIFY(writeAll(path, lines));
        SeenWordStore store;
        QVERIFY(store.create(dir.filePath(QStringLiteral("seen.db"))));
        QVERIFY(RunFiles::refillStore(path, store).ok());
        for (const QByteArray& phrase : std::as_const(longer))
            QVERIFY2(!store.contains(phrase), phrase.constData());
    }

    // A line no tick wrote (longer than any phrase) makes the refill fail instead of going
    // on without it; so does a file that cannot be read, with the system's reason.
    void refillStoreRefuses()
    {
        TempWorkDir dir;
        const QString path = dir.filePath(QStringLiteral("w.txt"));
        const QByteArray longLine(Limits::Store::maxRefillLineBytes + 1, 'x');
        QVERIFY(writeAll(path, "red car\r\n" + longLine + "\r\nblue\r\n"));
        SeenWordStore store;
        QVERIFY(store.create(dir.filePath(QStringLiteral("seen.db"))));
        const Result<qint64> tooLong = RunFiles::refillStore(path, store);
        QVERIFY(!tooLong.ok());
        QVERIFY2(tooLong.errorString().contains(QStringLiteral("第 2 行")),
                 qPrintable(tooLong.errorString()));

        const Result<qint64> folder = RunFiles::refillStore(dir.path(), store);
        QVERIFY(!folder.ok());
        QCOMPARE(folder.failure().kind, Failure::Kind::Local);
        QVERIFY(!folder.errorString().isEmpty());
    }

    // A program the window starts (the browser) inherits neither the output file nor the
    // store.
    void runFilesCloseOnExec()
    {
        TempWorkDir dir;
        OutputFile output;
        SeenWordStore store;
        QVERIFY(RunFiles::open(dir.filePath(QStringLiteral("w.txt")), QStringLiteral("种子"),
                               output, store));
        int checked = 0;
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString& name : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = QFile::symLinkTarget(fds.filePath(name));
            if (!target.startsWith(QDir(dir.path()).canonicalPath()))
                continue;
            QVERIFY2(fcntl(name.toInt(), F_GETFD) & FD_CLOEXEC, qPrintable(target));
            ++checked;
        }
        QVERIFY(checked >= 2);
    }

    void closingTwiceIsHarmless()
    {
        TempWorkDir dir;
        OutputFile output;
        SeenWordStore store;
        QVERIFY(RunFiles::open(dir.filePath(QStringLiteral("w.txt")), QStringLiteral("种子"),
                               output, store));
        QVERIFY(output.appendLine(QStringLiteral("一")));
        QVERIFY(output.close());
        QVERIFY(output.close());
        QVERIFY(store.close());
        QVERIFY(store.close());
        QVERIFY(!output.appendLine(QStringLiteral("二")));
        QVERIFY(!store.put("k"));
        QVERIFY(!store.contains("k"));
        QCOMPARE(readAll(dir.filePath(QStringLiteral("w.txt"))), QByteArray("\xE4\xB8\x80\r\n"));
    }
};

QTEST_MAIN(TstRunFiles)
#include "tst_runfiles.moc"
