/*
 * Checks the free functions that prepare and judge a gathering run: splitWords, establishTask,
 * TellIfIncludeAndExclude and characterCount. establishTask takes a GatherTask, the form values
 * (keywords, include, exclude, related words, depth), an optional loaded task to resume from and a
 * log callback. It fills the word lists and builds wholeWords from the seeds and related words. On
 * a fresh run it resets the walk position fields; on a resume it copies them from the loaded task.
 * The filter and character-count tests stand alone and need no established task.
 */
#include "GatherTask.h"

#include <QTest>

class TestGatherTask : public QObject
{
    Q_OBJECT

private slots:
    void splitsAtAnyWhiteSpace_data();
    void splitsAtAnyWhiteSpace();
    void buildsWholeWords_data();
    void buildsWholeWords();
    void logsAndTracesInOrder();
    void resumeTakesWalkPosition();
    void freshRunResetsWalkPosition();
    void filter_data();
    void filter();
    void countsCharacters();
};

void TestGatherTask::splitsAtAnyWhiteSpace_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("words");
    // A null QString splits to an empty list, not to a list holding one empty word.
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("blanks and line breaks only") << QStringLiteral(" \n \r\n\t") << QStringList();
    QTest::newRow("one line, two words") << QStringLiteral("red blue") << QStringList{"red", "blue"};
    QTest::newRow("lines with CR LF") << QStringLiteral("red\r\nblue\r\n") << QStringList{"red", "blue"};
    // U+3000, the ideographic space, separates words here just as an ASCII blank does.
    QTest::newRow("ideographic space") << QStringLiteral("红色\u3000蓝色") << QStringList{"红色", "蓝色"};
    QTest::newRow("tab and no-break space") << QStringLiteral("a\tb\u00a0c") << QStringList{"a", "b", "c"};
    QTest::newRow("case and order kept, no de-duplication")
        << QStringLiteral("  Red red  RED ") << QStringList{"Red", "red", "RED"};
}

void TestGatherTask::splitsAtAnyWhiteSpace()
{
    QFETCH(QString, text);
    QFETCH(QStringList, words);
    QCOMPARE(splitWords(text), words);
}

void TestGatherTask::buildsWholeWords_data()
{
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<QString>("related");
    QTest::addColumn<QStringList>("wholeWords");
    // Each seed is followed by the seed joined to every related word with a single blank, in
    // related-word order, before the next seed begins.
    QTest::newRow("two seeds, two related words")
        << QStringLiteral("red\nblue") << QStringLiteral("price cheap")
        << QStringList{"red", "red price", "red cheap", "blue", "blue price", "blue cheap"};
    // Seeds are split at any white space, not only at line breaks, so one line "red blue" gives
    // two seeds; with no related words, each seed appears alone.
    QTest::newRow("one line with two words") << QStringLiteral("red blue") << QString()
                                             << QStringList{"red", "blue"};
    // A repeated seed is expanded again in full, so two "red" lines with one related word give
    // four entries.
    QTest::newRow("seed typed twice") << QStringLiteral("red\nred") << QStringLiteral("x")
                                      << QStringList{"red", "red x", "red", "red x"};
    QTest::newRow("three seeds, one related: 3 x 2")
        << QStringLiteral("a\nb\nc") << QStringLiteral("r")
        << QStringList{"a", "a r", "b", "b r", "c", "c r"};
}

void TestGatherTask::buildsWholeWords()
{
    QFETCH(QString, keywords);
    QFETCH(QString, related);
    QFETCH(QStringList, wholeWords);

    GatherTask task;
    // The braced form lists keywords, include, exclude, related words and depth in that order; the
    // lambda discards the log lines.
    establishTask(task, {keywords, {}, {}, related, 4}, nullptr, [](const QString&) {});
    QCOMPARE(task.wholeWords, wholeWords);
    // The rule is that there are keyword count times (1 + related count) entries, for example 3
    // seeds and 1 related word give 3 × 2 = 6.
    QCOMPARE(task.wholeWords.size(), task.keyword.size() * (1 + task.relate.size()));
}

void TestGatherTask::logsAndTracesInOrder()
{
    QStringList log;
    GatherTask task;
    task.fileLoc = QStringLiteral("kept.txt");
    establishTask(task, {QStringLiteral("red\nblue"), QStringLiteral("car"), QStringLiteral("ad"),
                         QStringLiteral("price cheap"), 3},
                  nullptr, [&log](const QString& line) { log.append(line); });
    // Setting up the task writes exactly one log line, the start message, and nothing per word.
    QCOMPARE(log, QStringList{QStringLiteral("采集即将开始....")});
    QCOMPARE(task.keyword, (QStringList{"red", "blue"}));
    QCOMPARE(task.include, QStringList{"car"});
    QCOMPARE(task.exclude, QStringList{"ad"});
    // The related words are split at white space like the seeds, so "price cheap" becomes two
    // entries.
    QCOMPARE(task.relate, (QStringList{"price", "cheap"}));
    // establishTask leaves fileLoc as the caller set it; the form carries no file location.
    QCOMPARE(task.fileLoc, QStringLiteral("kept.txt"));
}

void TestGatherTask::resumeTakesWalkPosition()
{
    GatherTask loaded;
    // The saved levelWord has a trailing blank and CR, and the resume trims them to "red wine".
    loaded.levelWord = QStringLiteral("red wine \r");
    loaded.keyWordPos = 9;
    loaded.levelDepth = 1;
    loaded.levelDepthMax = 7;
    loaded.wholeIndex = 0;
    loaded.numKeyWord = 3;
    // The stale wholeWords must be replaced by the list built from the form, not kept from the
    // loaded task.
    loaded.wholeWords = {QStringLiteral("stale")};

    GatherTask task;
    // A depth of 99 is passed to show that a resume takes levelDepthMax from the loaded task (7),
    // not from the form.
    establishTask(task, {QStringLiteral("red blue"), {}, {}, {}, 99}, &loaded, [](const QString&) {});
    QCOMPARE(task.levelWord, QStringLiteral("red wine"));
    QCOMPARE(task.keyWordPos, 9);
    QCOMPARE(task.levelDepth, 1);
    QCOMPARE(task.levelDepthMax, 7); // the spin box is not consulted on a resume
    QCOMPARE(task.wholeIndex, 0);
    QCOMPARE(task.numKeyWord, 3);
    QCOMPARE(task.wholeWords, (QStringList{"red", "blue"})); // always rebuilt from the form
}

void TestGatherTask::freshRunResetsWalkPosition()
{
    // Every walk field is set to a nonzero value first, so each QCOMPARE below proves a reset
    // rather than an untouched default.
    GatherTask task;
    task.levelWord = QStringLiteral("old");
    task.keyWordPos = 50;
    task.levelDepth = 2;
    task.wholeIndex = 4;
    task.numKeyWord = 70;
    establishTask(task, {QStringLiteral("red"), {}, {}, {}, 5}, nullptr, [](const QString&) {});
    QCOMPARE(task.levelWord, QString());
    QCOMPARE(task.keyWordPos, 0);
    QCOMPARE(task.levelDepth, 0);
    QCOMPARE(task.levelDepthMax, 5);
    // A fresh run sets wholeIndex to -1, while a resume keeps the saved index, which may be 0.
    QCOMPARE(task.wholeIndex, -1);
    QCOMPARE(task.numKeyWord, 0);
}

void TestGatherTask::filter_data()
{
    QTest::addColumn<QStringList>("include");
    QTest::addColumn<QStringList>("exclude");
    QTest::addColumn<QString>("phrase");
    QTest::addColumn<int>("kept");
    QTest::newRow("both lists empty") << QStringList() << QStringList() << "anything" << 1;
    // An empty phrase passes when there are no include words and no exclude word occurs in it.
    QTest::newRow("empty phrase, no include words") << QStringList() << QStringList{"x"} << "" << 1;
    QTest::newRow("every include word present")
        << QStringList{"phone", "red"} << QStringList() << "red phone case" << 1;
    QTest::newRow("an include word missing")
        << QStringList{"phone", "red"} << QStringList() << "red case" << 0;
    QTest::newRow("phrase equal to an include word") << QStringList{"red"} << QStringList() << "red" << 1;
    // Exclusion wins: a word in both lists that occurs in the phrase rejects it.
    QTest::newRow("word in both lists") << QStringList{"red"} << QStringList{"red"} << "red car" << 0;
    QTest::newRow("case sensitive include") << QStringList{"abc"} << QStringList() << "ABC shop" << 0;
    QTest::newRow("case sensitive exclude") << QStringList() << QStringList{"abc"} << "ABC shop" << 1;
    // Matching is by plain substring, so "红" counts as present inside "大红袍".
    QTest::newRow("substring, no word boundary") << QStringList{"红"} << QStringList() << "大红袍" << 1;
    QTest::newRow("exclude word present") << QStringList() << QStringList{"ad", "spam"} << "free spam" << 0;
}

void TestGatherTask::filter()
{
    QFETCH(QStringList, include);
    QFETCH(QStringList, exclude);
    QFETCH(QString, phrase);
    QFETCH(int, kept);
    GatherTask task;
    task.include = include;
    task.exclude = exclude;
    // The result is an int, 1 for keep and 0 for drop, not a bool.
    QCOMPARE(TellIfIncludeAndExclude(task, phrase), kept);
}

void TestGatherTask::countsCharacters()
{
    QCOMPARE(characterCount(QString()), 0);
    QCOMPARE(characterCount(QStringLiteral("歌")), 1);
    QCOMPARE(characterCount(QStringLiteral("ab")), 2);
    // U+20000 lies outside the BMP, so QString::size() would give 2; characterCount counts code
    // points.
    QCOMPARE(characterCount(QString::fromUcs4(U"\U00020000")), 1); // one character, two UTF-16 units
}

QTEST_GUILESS_MAIN(TestGatherTask)
#include "tst_gathertask.moc"
