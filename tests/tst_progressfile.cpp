#include "store/ProgressFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <map>

using namespace Qt::StringLiterals;

// Registers GatherTask with the meta-type system so it can be a QTest data column and be read with
// QFETCH.
Q_DECLARE_METATYPE(GatherTask)

// Readable failure output for QCOMPARE on records.
char* toString(const GatherTask& t)
{
    // The first arg call fills %1 to %7 from its seven strings at once. Each later single-value
    // arg then fills the lowest placeholder still open, so the numbers land in %8 to %12 in the
    // order written.
    const QString text =
        u"{keyword=[%1] include=[%2] exclude=[%3] relate=[%4] wholeWords=[%5] levelWord=%6 "
        u"fileLoc=%7 keyWordPos=%8 levelDepth=%9 levelDepthMax=%10 wholeIndex=%11 "
        u"numKeyWord=%12}"_s
            .arg(t.keyword.join(u'|'), t.include.join(u'|'), t.exclude.join(u'|'),
                 t.relate.join(u'|'), t.wholeWords.join(u'|'), t.levelWord, t.fileLoc)
            .arg(t.keyWordPos)
            .arg(t.levelDepth)
            .arg(t.levelDepthMax)
            .arg(t.wholeIndex)
            .arg(t.numKeyWord);
    // QTest takes the returned buffer and frees it after printing; QCOMPARE finds this overload
    // when two GatherTask values differ.
    return QTest::toString(text);
}

namespace {

// The build must define KWGATHER_TEST_DATA as a string literal, because it is joined to
// "/progress/" by adjacent-literal concatenation.
const QString fixtureDir = QStringLiteral(KWGATHER_TEST_DATA "/progress/");

QByteArray fixture(const QString& name)
{
    QFile file(fixtureDir + name);
    // A missing fixture aborts the whole test binary rather than failing one row, so no row can
    // quietly compare against empty bytes.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// Seeds joined with related words the way a run derives its whole words.
QStringList wholeWordsOf(const QStringList& seeds, const QStringList& related)
{
    QStringList words;
    for (const QString& seed : seeds) {
        words.append(seed);
        for (const QString& word : related)
            words.append(seed + u' ' + word);
    }
    return words;
}

// The record of example.todo.
GatherTask exampleRecord()
{
    // Its wholeIndex 1 falls inside the four whole words, and levelDepth 1 is below levelDepthMax
    // 2, so refusesPositionsNoRunCanHave accepts this record unchanged.
    GatherTask t;
    t.keyword = {u"mp3"_s, u"\u6b4c"_s};
    t.relate = {u"free"_s};
    t.exclude = {u"ad"_s};
    t.wholeWords = wholeWordsOf(t.keyword, t.relate);
    t.fileLoc = uR"(C:\kw\mp3.txt)"_s;
    t.wholeIndex = 1;
    t.keyWordPos = 1024;
    t.levelDepth = 1;
    t.levelDepthMax = 2;
    t.numKeyWord = 57;
    t.levelWord = u"mp3\u4e0b\u8f7d"_s;
    return t;
}

// The records make_fixtures.py pickles with Python.
GatherTask pythonRecord()
{
    GatherTask t;
    t.keyword = {u"mp3"_s, u"\u6b4c"_s, u"caf\u00e9"_s};
    t.include = {u"\u4e0b\u8f7d"_s};
    t.exclude = {u"ad"_s, uR"(a\b)"_s};
    t.relate = {u"free"_s, u"\U0001F600"_s};
    t.wholeWords = wholeWordsOf(t.keyword, t.relate);
    t.levelWord = u"caf\u00e9 free"_s;
    // After the path come CR LF, NUL, U+001A and U+00FF, all characters that a line-based format
    // must either escape or carry raw.
    t.fileLoc = uR"(C:\kw\out)"_s + u"\r\n"_s + QChar(0) + QChar(0x1a) + QChar(0xff) + u".txt"_s;
    t.keyWordPos = 4096;
    t.levelDepth = 2;
    t.levelDepthMax = 3;
    t.wholeIndex = 7;
    t.numKeyWord = 300;
    return t;
}

GatherTask reorderedRecord()
{
    // Its numbers sit past 32 bits and at both ends of qint64, with a negative depth, so they test
    // the format's number forms rather than any run's ranges.
    GatherTask t;
    t.keyword = {u"seed"_s};
    t.relate = {u"x"_s};
    t.wholeWords = wholeWordsOf(t.keyword, t.relate);
    t.fileLoc = u"out.txt"_s;
    t.keyWordPos = 5000000000;
    t.levelDepth = -3;
    t.levelDepthMax = 0;
    t.wholeIndex = std::numeric_limits<qint64>::max();
    t.numKeyWord = std::numeric_limits<qint64>::min();
    return t;
}

// example.todo with each (from, to) pair replaced once; a pair that no longer matches the
// fixture is a broken test, not a passing one.
QByteArray editedExample(std::initializer_list<std::pair<QByteArray, QByteArray>> edits)
{
    // Each pair replaces only its first match, and pairs apply in order to the already edited
    // bytes, so a later pair can match text that an earlier pair inserted.
    QByteArray bytes = fixture(u"example.todo"_s);
    for (const auto& [from, to] : edits) {
        const qsizetype at = bytes.indexOf(from);
        if (at < 0)
            qFatal("edit does not match example.todo: %s", from.constData());
        bytes.replace(at, from.size(), to);
    }
    return bytes;
}

// What follows a key's line, up to the next key's S opcode (or the end): its PUT, the
// value and the SETITEM.
QByteArray entry(const QByteArray& bytes, const QByteArray& key)
{
    // Only matches serializer output, because the key line is searched with CR LF after the quoted
    // key.
    const QByteArray keyLine = "S'" + key + "'\r\n";
    const qsizetype start = bytes.indexOf(keyLine);
    if (start < 0)
        return "<no key " + key + ">";
    const qsizetype from = start + keyLine.size();
    const qsizetype next = bytes.indexOf("sS'", from);
    // next + 1 keeps the s of "sS'", the SETITEM that closes this key's entry, and stops before
    // the next key. For the last key, next is -1 and mid takes everything to the end, including
    // STOP; that is why the levelWord entry ends in "s.".
    return bytes.mid(from, next < 0 ? -1 : next + 1 - from);
}

} // namespace

// QtTest runs the private slots in the order declared, and each _data slot supplies the rows for
// the slot of the same name.
class TestProgressFile : public QObject
{
    Q_OBJECT

private slots:
    void writesExampleByteForByte();
    void readsFixtures_data();
    void readsFixtures();
    void seedsInWholeWords_data();
    void seedsInWholeWords();
    void textEncoding_data();
    void textEncoding();
    void numberForms_data();
    void numberForms();
    void stoppedBeforeFirstStep();
    void roundTrips_data();
    void roundTrips();
    void refusesPositionsNoRunCanHave_data();
    void refusesPositionsNoRunCanHave();
    void refusesFilesThatAreNoFiles();
    void readsVariants_data();
    void readsVariants();
    void rejects_data();
    void rejects();
    void failedWriteKeepsOldFile();
    void replacesWholeFile();
    void hostileInputsFinish_data();
    void hostileInputsFinish();
    void runMarks_data();
    void runMarks();
};

// The run's marks ride after the twelve fields: read back as written, passed over by a reader
// of the twelve, and dropped (the task kept) when they are not in the form a run writes.
void TestProgressFile::runMarks_data()
{
    using Marks = std::optional<ProgressFile::RunMarks>;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Marks>("marks");

    // plain has no marks at all. Every other row is built from a serialization that carries marks,
    // in the order word, size, edges size, edges file, which the row names bear out.
    const QByteArray plain = ProgressFile::serialize(exampleRecord());
    const ProgressFile::RunMarks full{u"手机 铃声"_s, 1234, 567, u"/tmp/手机.edges.tsv"_s};
    const ProgressFile::RunMarks noEdges{QString(), 2048, std::nullopt, {}};
    const QByteArray withFull = ProgressFile::serialize(exampleRecord(), full);
    QTest::newRow("all three") << withFull << Marks(full);
    QTest::newRow("no edges file, no word yet")
        << ProgressFile::serialize(exampleRecord(), noEdges) << Marks(noEdges);
    QTest::newRow("a record without them") << plain << Marks();
    QByteArray negative = withFull;
    // The size 1234 is written in the long form L1234L, so swapping in I-1 gives a negative size
    // in a form the reader still parses.
    negative.replace("L1234L", "I-1");
    QTest::newRow("a size below 0") << negative << Marks();
    QByteArray wordAsNumber =
        ProgressFile::serialize(exampleRecord(), {{u"x"_s, 1234, 567, u"/e.tsv"_s}});
    // The word x is a single character and gets no PUT, so its value is followed directly by
    // SETITEM. This check makes sure the replace below touches that value and nothing else.
    QCOMPARE(wordAsNumber.count("\r\nVx\r\ns"), 1);
    wordAsNumber.replace("\r\nVx\r\ns", "\r\nI7\r\ns");
    QTest::newRow("the word as a number") << wordAsNumber << Marks();
    QByteArray edgesWithoutPath = withFull;
    // Renaming the key hides the edges path from the reader, which leaves the edges size 567 with
    // no file.
    edgesWithoutPath.replace("S'edgesFile'", "S'edgesFilx'");
    QTest::newRow("an edges size without its file") << edgesWithoutPath << Marks();
    // exampleRecord's walk stands at byte 1024 of its level: a record of 100 bytes is no run's.
    QTest::newRow("a size before the walk's position")
        << ProgressFile::serialize(exampleRecord(), {{QString(), 100, std::nullopt, {}}})
        << Marks();
}

void TestProgressFile::runMarks()
{
    QFETCH(QByteArray, bytes);
    QFETCH(std::optional<ProgressFile::RunMarks>, marks);

    // Every row must still give the task itself; only the marks come and go with the bytes.
    const std::optional<ProgressFile::Progress> progress = ProgressFile::parseProgress(bytes);
    QVERIFY(progress);
    QCOMPARE(progress->task, exampleRecord());
    QCOMPARE(progress->marks.has_value(), marks.has_value());
    if (marks)
        QVERIFY(*progress->marks == *marks);
    // The plain reader of the twelve fields gives the same task for every row, even when the marks
    // are in the wrong form.
    QCOMPARE(ProgressFile::parse(bytes), std::optional<GatherTask>(exampleRecord()));
}

void TestProgressFile::writesExampleByteForByte()
{
    const QByteArray bytes = ProgressFile::serialize(exampleRecord());
    // The size check fails first with a short message, before the full byte comparison prints two
    // long arrays.
    QCOMPARE(bytes.size(), 449);
    QCOMPARE(bytes, fixture(u"example.todo"_s));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"mp3.todo"_s);
    // Writing to disk must store exactly serialize's bytes, with nothing added before or after.
    QVERIFY(ProgressFile::writeProgressFile(path, exampleRecord()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
}

void TestProgressFile::readsFixtures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<GatherTask>("expected");

    // The LF row shows that line ends are accepted with or without CR on reading, even though
    // writing always uses CR LF.
    QTest::newRow("example, CR LF") << u"example.todo"_s << exampleRecord();
    QTest::newRow("example, bare LF") << u"example-lf.todo"_s << exampleRecord();
    QTest::newRow("Python: memo from 0, text keys, \\U")
        << u"python-memo0.todo"_s << pythonRecord();
    QTest::newRow("keys reordered, L forms")
        << u"python-reordered-long.todo"_s << reorderedRecord();
}

void TestProgressFile::readsFixtures()
{
    QFETCH(QString, name);
    QFETCH(GatherTask, expected);

    // The format alone: the reordered fixture holds numbers that no run can have.
    const std::optional<GatherTask> read = ProgressFile::parse(fixture(name));
    // Verified before dereferencing, so an empty optional fails the row instead of being read.
    QVERIFY(read);
    QCOMPARE(*read, expected);
}

void TestProgressFile::seedsInWholeWords_data()
{
    QTest::addColumn<QStringList>("seeds");
    QTest::addColumn<QByteArray>("keywordEntry");
    QTest::addColumn<QByteArray>("wholeWordsEntry");

    // Memo numbers: dict 1, keys wholeIndex 2, keyWordPos 3, keyword 4, its list 5.
    // One code point gets no memo, however many UTF-16 units it takes.
    QTest::newRow("one-character seeds written in full twice")
        << QStringList{u"a"_s, u"\U0001F600"_s, u"mp3"_s}
        << "p4\r\n(lp5\r\nVa\r\naV\\ud83d\\ude00\r\naVmp3\r\np6\r\nas"_ba
        << "p18\r\n(lp19\r\nVa\r\naVa x\r\np20\r\naV\\ud83d\\ude00\r\naV\\ud83d\\ude00 x\r\np21\r\n"
           "ag6\r\naVmp3 x\r\np22\r\nas"_ba;
    // The two equal seeds take p6 and p7, and each one's whole word fetches its own memo (g6, then
    // g7), not the first equal text. That one extra memo pushes the wholeWords list from p18 to
    // p19.
    QTest::newRow("seed typed twice refers to its own entry")
        << QStringList{u"mp3"_s, u"mp3"_s} << "p4\r\n(lp5\r\nVmp3\r\np6\r\naVmp3\r\np7\r\nas"_ba
        << "p19\r\n(lp20\r\ng6\r\naVmp3 x\r\np21\r\nag7\r\naVmp3 x\r\np22\r\nas"_ba;
}

void TestProgressFile::seedsInWholeWords()
{
    QFETCH(QStringList, seeds);
    QFETCH(QByteArray, keywordEntry);
    QFETCH(QByteArray, wholeWordsEntry);

    GatherTask record;
    record.keyword = seeds;
    // A single related word keeps the expected entries short; all other fields stay at their
    // defaults.
    record.relate = {u"x"_s};
    record.wholeWords = wholeWordsOf(seeds, record.relate);
    record.fileLoc = u"out.txt"_s;

    const QByteArray bytes = ProgressFile::serialize(record);
    QCOMPARE(entry(bytes, "keyword"), keywordEntry);
    QCOMPARE(entry(bytes, "wholeWords"), wholeWordsEntry);
    const std::optional<GatherTask> read = ProgressFile::parse(bytes);
    QVERIFY(read);
    QCOMPARE(*read, record);
}

void TestProgressFile::textEncoding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("fileLocEntry");

    // fileLoc's key takes memo 7 in the example record, its value 8.
    QTest::newRow("U+00E9 is one byte") << u"caf\u00e9"_s << "p7\r\nVcaf\xe9\r\np8\r\ns"_ba;
    // Characters up to U+00FF go out as single raw bytes, so these three take three bytes and no
    // escape.
    QTest::newRow("Latin-1 controls and top")
        << u"\u0080~\u00ff"_s << "p7\r\nV\x80~\xff\r\np8\r\ns"_ba;
    QTest::newRow("backslashes") << uR"(C:\kw\\x)"_s
                                 << "p7\r\nVC:\\u005ckw\\u005c\\u005cx\r\np8\r\ns"_ba;
    QTest::newRow("backslash before u") << uR"(\u0041)"_s << "p7\r\nV\\u005cu0041\r\np8\r\ns"_ba;
    QTest::newRow("line feed escaped") << u"a\nb"_s << "p7\r\nVa\\u000ab\r\np8\r\ns"_ba;
    // Unlike a line feed, CR is written raw; the reader still finds the line end because it is the
    // last LF.
    QTest::newRow("carriage returns raw") << u"a\rb\r"_s << "p7\r\nVa\rb\r\r\np8\r\ns"_ba;
    QTest::newRow("NUL raw") << QString(QChar(0)) + u"x"_s << "p7\r\nV\0x\r\np8\r\ns"_ba;
    QTest::newRow("above U+00FF, lower-case hex")
        << u"\u0100\uabcd\uffff"_s << "p7\r\nV\\u0100\\uabcd\\uffff\r\np8\r\ns"_ba;
    QTest::newRow("above U+FFFF as surrogates")
        << u"a\U0001F600"_s << "p7\r\nVa\\ud83d\\ude00\r\np8\r\ns"_ba;
    // A text of at most one code point gets no PUT, so its entry goes straight from the key's p7
    // to SETITEM; "a" plus U+1F600 in the row above takes p8.
    QTest::newRow("single code point, no memo")
        << u"\U0001F600"_s << "p7\r\nV\\ud83d\\ude00\r\ns"_ba;
    QTest::newRow("one character, no memo") << u"x"_s << "p7\r\nVx\r\ns"_ba;
    QTest::newRow("empty, no memo") << QString() << "p7\r\nV\r\ns"_ba;
}

void TestProgressFile::textEncoding()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, fileLocEntry);

    GatherTask record = exampleRecord();
    // Only fileLoc changes, so the memo numbers of the example record (key 7, value 8) still hold.
    record.fileLoc = text;
    const QByteArray bytes = ProgressFile::serialize(record);
    QCOMPARE(entry(bytes, "fileLoc"), fileLocEntry);
    const std::optional<GatherTask> read = ProgressFile::parse(bytes);
    QVERIFY(read);
    QCOMPARE(read->fileLoc, text);
}

void TestProgressFile::numberForms_data()
{
    QTest::addColumn<qint64>("wholeIndex");
    QTest::addColumn<qint64>("keyWordPos");
    QTest::addColumn<qint64>("levelDepthMax");
    QTest::addColumn<QByteArray>("wholeIndexEntry");
    QTest::addColumn<QByteArray>("keyWordPosEntry");
    QTest::addColumn<QByteArray>("levelDepthMaxEntry");

    // A keyWordPos of 0 is written in the long form here, while stoppedBeforeFirstStep, with
    // wholeIndex -1, gets I0 for it.
    QTest::newRow("first step turns keyWordPos long")
        << qint64(0) << qint64(0) << qint64(2) << "p2\r\nI0\r\ns"_ba
        << "p3\r\nL0L\r\ns"_ba
        << "p13\r\nI2\r\ns"_ba;
    QTest::newRow("beyond 32 bits")
        << qint64(5) << (qint64(1) << 40) << (qint64(1) << 40) << "p2\r\nI5\r\ns"_ba
        << "p3\r\nL1099511627776L\r\ns"_ba
        << "p13\r\nI1099511627776\r\ns"_ba;
    QTest::newRow("extremes") << std::numeric_limits<qint64>::max()
                              << std::numeric_limits<qint64>::min() << qint64(-1)
                              << "p2\r\nI9223372036854775807\r\ns"_ba
                              << "p3\r\nL-9223372036854775808L\r\ns"_ba
                              << "p13\r\nI-1\r\ns"_ba;
}

void TestProgressFile::numberForms()
{
    QFETCH(qint64, wholeIndex);
    QFETCH(qint64, keyWordPos);
    QFETCH(qint64, levelDepthMax);
    QFETCH(QByteArray, wholeIndexEntry);
    QFETCH(QByteArray, keyWordPosEntry);
    QFETCH(QByteArray, levelDepthMaxEntry);

    GatherTask record = exampleRecord();
    record.wholeIndex = wholeIndex;
    record.keyWordPos = keyWordPos;
    record.levelDepthMax = levelDepthMax;
    const QByteArray bytes = ProgressFile::serialize(record);
    QCOMPARE(entry(bytes, "wholeIndex"), wholeIndexEntry);
    QCOMPARE(entry(bytes, "keyWordPos"), keyWordPosEntry);
    QCOMPARE(entry(bytes, "levelDepthMax"), levelDepthMaxEntry);
    const std::optional<GatherTask> read = ProgressFile::parse(bytes);
    QVERIFY(read);
    QCOMPARE(*read, record);
}

void TestProgressFile::stoppedBeforeFirstStep()
{
    GatherTask record = exampleRecord();
    // -1 is the wholeIndex of a run stopped before its first step; the range rows accept it.
    record.wholeIndex = -1;
    record.keyWordPos = 0;
    record.levelDepth = 0;
    record.levelWord.clear();

    const QByteArray bytes = ProgressFile::serialize(record);
    QCOMPARE(entry(bytes, "wholeIndex"), "p2\r\nI-1\r\ns"_ba);
    QCOMPARE(entry(bytes, "keyWordPos"), "p3\r\nI0\r\ns"_ba);
    QCOMPARE(entry(bytes, "levelDepth"), "p12\r\nI0\r\ns"_ba);
    // The empty levelWord is written as the byte text S'', and as the last key its entry runs on
    // through the dict's SETITEM and STOP.
    QCOMPARE(entry(bytes, "levelWord"), "p24\r\nS''\r\ns."_ba);
    const std::optional<GatherTask> read = ProgressFile::parse(bytes);
    QVERIFY(read);
    QCOMPARE(*read, record);
}

void TestProgressFile::roundTrips_data()
{
    QTest::addColumn<GatherTask>("record");

    // A default-constructed record must round-trip too, with its empty lists and texts.
    QTest::newRow("fresh record") << GatherTask();
    QTest::newRow("example") << exampleRecord();
    QTest::newRow("Python fixture's record") << pythonRecord();
    QTest::newRow("extreme numbers") << reorderedRecord();

    GatherTask odd;
    odd.keyword = {u"ab"_s, u"cd"_s};
    // wholeWords is not derived from the seeds here, so the reader has to take it as stored rather
    // than rebuild it.
    odd.wholeWords = {u"cd"_s, u"ab"_s, u"ab"_s}; // not in seed order
    odd.include = {QString(), u"'\"\\"_s, u"\\\\u0041\\U00000041\\"_s};
    odd.exclude = {QString(QChar(0xd800)), QString(QChar(0xdc00)) + u"z"_s}; // lone surrogates
    odd.relate = {u" \t\r\x0b\x0c"_s, u"\u3000"_s};
    odd.levelWord = u"\r"_s;
    // Text that looks like pickle opcodes and line ends, to show values are never read as
    // structure.
    odd.fileLoc = u"S'x'\r\n.(dp1\r\n"_s;
    odd.wholeIndex = 3;
    odd.keyWordPos = -7;
    QTest::newRow("odd texts") << odd;

    GatherTask many;
    // 500 seeds times three related words gives 2000 whole words, which keeps wholeIndex 1200 in
    // range.
    for (int i = 0; i < 500; ++i)
        many.keyword.append(u"seed%1"_s.arg(i));
    many.relate = {u"a"_s, u"bb"_s, u"\u6b4c\u66f2"_s};
    many.wholeWords = wholeWordsOf(many.keyword, many.relate);
    many.wholeIndex = 1200;
    many.keyWordPos = 1 << 20;
    QTest::newRow("many seeds") << many;
}

void TestProgressFile::roundTrips()
{
    QFETCH(GatherTask, record);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"task.todo"_s);
    // Goes through the file path, then reads the bytes back with parse, so both the writer and the
    // format are covered without the run checks.
    QVERIFY(ProgressFile::writeProgressFile(path, record));
    // The format alone: some of these records hold numbers that no run can have.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const std::optional<GatherTask> read = ProgressFile::parse(file.readAll());
    QVERIFY(read);
    QCOMPARE(*read, record);
}

void TestProgressFile::refusesPositionsNoRunCanHave_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<bool>("accepted");

    // The example record has four whole words, depth 2 and is on level 1.
    QTest::newRow("wholeIndex -1") << u"wholeIndex"_s << qint64(-1) << true;
    QTest::newRow("wholeIndex -3 (crashed the first tick)") << u"wholeIndex"_s << qint64(-3) << false;
    QTest::newRow("wholeIndex past the whole words") << u"wholeIndex"_s << qint64(4) << false;
    // With four whole words the last valid index is 3, so 4 is refused.
    QTest::newRow("wholeIndex at the last whole word") << u"wholeIndex"_s << qint64(3) << true;
    QTest::newRow("wholeIndex INT64_MAX") << u"wholeIndex"_s << std::numeric_limits<qint64>::max() << false;
    QTest::newRow("levelDepthMax 0") << u"levelDepthMax"_s << qint64(0) << false;
    QTest::newRow("levelDepth -1") << u"levelDepth"_s << qint64(-1) << false;
    // levelDepth must stay below levelDepthMax (2); at 2 it is refused.
    QTest::newRow("levelDepth at the depth") << u"levelDepth"_s << qint64(2) << false;
    QTest::newRow("keyWordPos -1") << u"keyWordPos"_s << qint64(-1) << false;
    // 2^50 is accepted but INT64_MAX is not, so the bound on keyWordPos lies somewhere between
    // them.
    QTest::newRow("keyWordPos past any file") << u"keyWordPos"_s << (qint64(1) << 50) << true;
    QTest::newRow("keyWordPos INT64_MAX") << u"keyWordPos"_s << std::numeric_limits<qint64>::max() << false;
    QTest::newRow("numKeyWord -1") << u"numKeyWord"_s << qint64(-1) << false;
    QTest::newRow("numKeyWord INT64_MAX") << u"numKeyWord"_s << std::numeric_limits<qint64>::max() << false;
}

void TestProgressFile::refusesPositionsNoRunCanHave()
{
    QFETCH(QString, field);
    QFETCH(qint64, value);
    QFETCH(bool, accepted);

    GatherTask record = exampleRecord();
    // Maps each row's field name to the member it sets; std::map::at throws on a misspelt name, so
    // a bad row cannot pass silently.
    const std::map<QString, qint64*> fields{{u"wholeIndex"_s, &record.wholeIndex},
                                            {u"levelDepthMax"_s, &record.levelDepthMax},
                                            {u"levelDepth"_s, &record.levelDepth},
                                            {u"keyWordPos"_s, &record.keyWordPos},
                                            {u"numKeyWord"_s, &record.numKeyWord}};
    *fields.at(field) = value;
    QTemporaryDir dir;
    const QString path = dir.filePath(u"task.todo"_s);
    QVERIFY(ProgressFile::writeProgressFile(path, record));
    // Reading from a file and parsing bytes with parseRun must agree on every row.
    QCOMPARE(ProgressFile::readProgressFile(path).ok(), accepted);
    QCOMPARE(ProgressFile::parseRun(ProgressFile::serialize(record)).has_value(), accepted);
}

void TestProgressFile::refusesFilesThatAreNoFiles()
{
    // A device or a folder chosen as a progress file is refused, not read without end.
    QVERIFY(!ProgressFile::readProgressFile(u"/dev/zero"_s));
    QVERIFY(!ProgressFile::readProgressFile(QDir::tempPath()));
}

void TestProgressFile::readsVariants_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<GatherTask>("expected");

    const GatherTask example = exampleRecord();
    // Copies the example and applies one change, so each row states only how its expected record
    // differs.
    auto with = [&](auto change) {
        GatherTask t = example;
        change(t);
        return t;
    };

    QTest::newRow("white space around numbers")
        << editedExample({{"I57", "I 57\t"}, {"L1024L", "L 1024 L "}}) << example;
    QTest::newRow("L without suffix, I for L, L for I")
        << editedExample({{"L1024L", "I1024"}, {"I57", "L57"}, {"I2\r\n", "L2L\r\n"}}) << example;
    // I01 and I00 are Python's True and False; they read as 1 and 0, here on the I1 just before
    // the keyWordPos key and on numKeyWord.
    QTest::newRow("Python's True and False")
        << editedExample({{"I1\r\nsS'keyWordPos'", "I01\r\nsS'keyWordPos'"}, {"I57", "I00"}})
        << with([](GatherTask& t) { t.numKeyWord = 0; });
    QTest::newRow("text keys, double quotes")
        << editedExample({{"S'wholeIndex'", "VwholeIndex"}, {"S'levelDepth'", "S\"levelDepth\" "}})
        << example;
    QTest::newRow("texts on S with escapes")
        << editedExample({{"VC:\\u005ckw\\u005cmp3.txt", "S'C:\\\\kw\\x5cmp3.txt'"},
                          {"Vmp3\\u4e0b\\u8f7d", R"(S'a\x41\n\r\t\'\"\q\\')"}})
        << with([](GatherTask& t) { t.levelWord = u"aA\n\r\t'\"\\q\\"_s; });
    // Hex digits may be upper or lower case, \U takes eight digits, and an escaped surrogate pair
    // joins into one code point, so exclude becomes U+1F600 twice.
    QTest::newRow("hex case, \\U, surrogate escapes")
        << editedExample({{"Vmp3\\u4e0b\\u8f7d", "Vmp3\\u4E0B\\U00008F7d"},
                          {"Vad\r\n", "V\\ud83d\\ude00\\U0001F600\r\n"}})
        << with([](GatherTask& t) { t.exclude = {u"\U0001F600\U0001F600"_s}; });
    QTest::newRow("backslash runs")
        << editedExample({{"Vmp3\\u4e0b\\u8f7d", R"(V\\u0041\\\u0041\x\)"}})
        << with([](GatherTask& t) { t.levelWord = uR"(\\u0041\\A\x\)"_s; });
    QTest::newRow("GET of a text, PUT replaced by a later one")
        << editedExample({{"p22\r\n", "p6\r\n"},
                          {"aV\\u6b4c free\r\np23\r\n", "ag6\r\n"},
                          {"Vmp3\\u4e0b\\u8f7d", "g17"}})
        << with([](GatherTask& t) {
               t.wholeWords[3] = u"mp3 free"_s;
               t.levelWord = u"ad"_s;
           });
    QTest::newRow("items between mark and LIST")
        << editedExample({{"(lp19\r\n", "(Vin\r\nVout\r\nlp19\r\n"}}) << with([](GatherTask& t) {
               t.include = {u"in"_s, u"out"_s};
           });
    QTest::newRow("items between mark and DICT")
        << editedExample(
               {{"(dp1", "(S'numKeyWord'\r\nI9\r\ndp1"}, {"S'numKeyWord'\r\np14\r\nI57\r\ns", ""}})
        << with([](GatherTask& t) { t.numKeyWord = 9; });
    QTest::newRow("append through a memoised list")
        << editedExample({{"s.", "sS'other'\r\ng19\r\nVzz\r\nas."}})
        << with([](GatherTask& t) { t.include = {u"zz"_s}; });
    QTest::newRow("later SETITEM replaces, unknown keys ignored")
        << editedExample(
               {{"s.", "sS'numKeyWord'\r\nI58\r\nsI3\r\n((llsVx\r\n(dp0\r\nsVy\r\ng0\r\ns."}})
        << with([](GatherTask& t) { t.numKeyWord = 58; });
    // Anything after STOP is not read.
    QTest::newRow("bytes after STOP") << fixture(u"example.todo"_s) + "\x00garbage"_ba << example;
}

void TestProgressFile::readsVariants()
{
    QFETCH(QByteArray, bytes);
    QFETCH(GatherTask, expected);

    const std::optional<GatherTask> read = ProgressFile::parse(bytes);
    QVERIFY(read);
    QCOMPARE(*read, expected);
}

void TestProgressFile::rejects_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray example = fixture(u"example.todo"_s);
    QTest::newRow("empty") << QByteArray();
    // Each row must make parse return no value; rows from editedExample differ from a valid file
    // by exactly the edits shown.
    QTest::newRow("unknown opcode") << editedExample({{"s.", "sX."}});
    QTest::newRow("line end where an opcode belongs") << editedExample({{"s.", "s\r\n."}});
    QTest::newRow("no STOP") << example.chopped(1);
    QTest::newRow("argument line without line end") << "(dp1"_ba;
    QTest::newRow("truncated inside a line") << example.left(example.indexOf("mp3.txt"));
    QTest::newRow("two values at STOP") << editedExample({{"s.", "sI1\r\n."}});
    QTest::newRow("open mark at STOP") << editedExample({{"s.", "s(."}});
    QTest::newRow("STOP value not a dict") << "(lp1\r\n."_ba;
    // The example's memos stop at 25 (levelWord's value), so 26 names nothing.
    QTest::newRow("GET of unknown memo") << editedExample({{"g6", "g26"}});
    QTest::newRow("GET of negative memo") << editedExample({{"g6", "g-6"}});
    // A PUT must have a value on the stack to record.
    QTest::newRow("PUT with nothing to record") << "p0\r\n(dp1\r\n."_ba;
    QTest::newRow("PUT without number") << editedExample({{"p6\r\n", "p\r\n"}});
    QTest::newRow("short \\u escape") << editedExample({{"aV\\u6b4c\r\n", "aV\\u6b4\r\n"}});
    QTest::newRow("short \\U escape") << editedExample({{"Vad\r\n", "V\\U0001f60\r\n"}});
    QTest::newRow("non-hex in escape") << editedExample({{"aV\\u6b4c\r\n", "aV\\u6b4g\r\n"}});
    QTest::newRow("\\U beyond U+10FFFF") << editedExample({{"Vad\r\n", "V\\U00110000\r\n"}});
    QTest::newRow("S without closing quote") << editedExample({{"S'wholeIndex'", "S'wholeIndex"}});
    QTest::newRow("S with mixed quotes") << editedExample({{"S'wholeIndex'", "S'wholeIndex\""}});
    QTest::newRow("S lone quote") << editedExample({{"S'wholeIndex'", "S'"}});
    QTest::newRow("S short \\x") << editedExample({{"S'wholeIndex'", "S'whole\\x4'"}});
    QTest::newRow("S trailing backslash") << editedExample({{"Vmp3\\u4e0b\\u8f7d", "S'a\\'"}});
    QTest::newRow("I overflow") << editedExample({{"I57", "I9223372036854775808"}});
    QTest::newRow("L underflow") << editedExample({{"L1024L", "L-9223372036854775809L"}});
    QTest::newRow("I with L suffix") << editedExample({{"I57", "I57L"}});
    QTest::newRow("L with two suffixes") << editedExample({{"L1024L", "L1024LL"}});
    QTest::newRow("I not a number") << editedExample({{"I57", "I5x7"}});
    QTest::newRow("I empty") << editedExample({{"I57", "I"}});
    QTest::newRow("I sign only") << editedExample({{"I57", "I-"}});
    QTest::newRow("missing key") << editedExample({{"S'numKeyWord'\r\np14\r\nI57\r\ns", ""}});
    QTest::newRow("number as text") << editedExample({{"I57", "V57"}});
    // Removes levelWord's value and its PUT together, so memo 25 never exists.
    QTest::newRow("text as number") << editedExample({{"Vmp3\\u4e0b\\u8f7d\r\np25", "I5"}});
    QTest::newRow("text as list") << editedExample({{"VC:\\u005ckw\\u005cmp3.txt\r\n", "(l"}});
    QTest::newRow("list as text") << editedExample(
        {{"(lp5\r\nVmp3\r\np6\r\naV\\u6b4c\r\na", "Vmp3\r\np6\r\n"}});
    QTest::newRow("number in a list") << editedExample({{"Vfree\r\n", "I5\r\n"}});
    QTest::newRow("list in a list") << editedExample({{"Vad\r\n", "(l"}});
    // Memo 10 is relate's list itself, so appending it would make the list contain itself.
    QTest::newRow("list appended into itself") << editedExample({{"Vfree\r\np11", "g10"}});
    QTest::newRow("dict as levelWord") << editedExample({{"Vmp3\\u4e0b\\u8f7d\r\n", "(d"}});
    QTest::newRow("LIST without mark") << editedExample({{"(lp19", "lp19"}});
    QTest::newRow("DICT with odd items") << editedExample({{"(dp1", "(I1\r\ndp1"}});
    // A list cannot be a dict key.
    QTest::newRow("list as dict key") << editedExample({{"s.", "s(lp0\r\nI1\r\ns."}});
    QTest::newRow("APPEND onto a dict") << editedExample({{"s.", "sI1\r\na."}});
    QTest::newRow("SETITEM onto a list")
        << editedExample({{"(lp19\r\n", "(lp19\r\nI1\r\nI2\r\ns"}});
    // A SETITEM must not take its key and value from across an open mark.
    QTest::newRow("SETITEM across a mark") << editedExample({{"I57\r\ns", "(I57\r\ns"}});
}

void TestProgressFile::rejects()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!ProgressFile::parse(bytes));
}

void TestProgressFile::failedWriteKeepsOldFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"task.todo"_s);
    QVERIFY(ProgressFile::writeProgressFile(path, exampleRecord()));
    // The fixture equals what was just written, so it stands for the file's contents before the
    // failing writes.
    const QByteArray before = fixture(u"example.todo"_s);

    // Into a folder that does not exist: fails, creates nothing.
    QVERIFY(!ProgressFile::writeProgressFile(dir.filePath(u"missing/task.todo"_s), GatherTask()));
    // The failed write must not create the missing parent folder as a side effect.
    QVERIFY(!QFileInfo::exists(dir.filePath(u"missing"_s)));
    QVERIFY(!ProgressFile::readProgressFile(dir.filePath(u"missing/task.todo"_s)));

    // Onto a folder's name: fails, the folder and its contents stay.
    const QString folder = dir.filePath(u"folder.todo"_s);
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(ProgressFile::writeProgressFile(folder + u"/inner.todo"_s, exampleRecord()));
    // Writing onto a folder's name must fail without removing the folder or what is inside it.
    QVERIFY(!ProgressFile::writeProgressFile(folder, GatherTask()));
    const Result<GatherTask> inner = ProgressFile::readProgressFile(folder + u"/inner.todo"_s);
    QVERIFY(inner);
    QCOMPARE(*inner, exampleRecord());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{u"task.todo"_s});
}

void TestProgressFile::replacesWholeFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"task.todo"_s);
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // The old content is longer than the 449 bytes written later, so any leftover tail would show
    // up in the comparison.
    QCOMPARE(old.write(QByteArray(4096, 'x')), qint64(4096));
    old.close();

    const QFileDevice::Permissions chosen =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    QVERIFY(old.setPermissions(chosen));

    QVERIFY(ProgressFile::writeProgressFile(path, exampleRecord()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), fixture(u"example.todo"_s));
    // Replacing must leave only the one file in the folder, with nothing left over from a
    // temporary write.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{u"task.todo"_s});
    // The replaced file's permissions stay; a new file is readable by all, as before.
    const QFileDevice::Permissions modeBits(0x7077); // owner, group, others; not "user"
    QCOMPARE(QFileInfo(path).permissions() & modeBits, chosen);
    const QString fresh = dir.filePath(u"fresh.todo"_s);
    QVERIFY(ProgressFile::writeProgressFile(fresh, exampleRecord()));
    QVERIFY(QFileInfo(fresh).permissions().testFlag(QFileDevice::ReadOther));
}

void TestProgressFile::hostileInputsFinish_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");

    const int million = 1'000'000;
    const int count = 100'000;
    const QByteArray bigMemo = "1234567890123456789012345678901234567890";

    // Every one of these rows must finish in reasonable time and give the expected result; the
    // mark-only row is refused.
    QTest::newRow("1e6 open marks") << QByteArray(million, '(') + '.' << false;
    // A million marks closed by a million LISTs nest lists as keyword's value; this is refused,
    // like any list in a list.
    QTest::newRow("1e6 nested lists")
        << "(dp1\r\nS'keyword'\r\n" + QByteArray(million, '(') + QByteArray(million, 'l') + "s."
        << false;
    // Memo numbers may go past 64 bits and are compared by value, so "000" plus the same digits
    // fetches the memo that the long PUT stored.
    QTest::newRow("40-digit memo numbers")
        << editedExample({{"p6\r\n", "p" + bigMemo + "\r\n"}, {"g6", "g000" + bigMemo}}) << true;
    QTest::newRow("GET of 40-digit unknown memo")
        << editedExample({{"g6", "g" + bigMemo}}) << false;
    // The dict's own memo becomes the value of key k, which makes the dict refer to itself.
    QTest::newRow("dict holding itself") << "(dp0\r\nS'k'\r\ng0\r\ns."_ba << false;

    // A 100k-element list, then 100k GETs of it: into one list, and as the value of
    // wholeWords set over and over.
    QByteArray list = "(lp900\r\n" + QByteArray("Vw\r\na").repeated(count);
    QTest::newRow("100k GETs of a 100k list into a list")
        << editedExample({{"s.", "sS'other'\r\n" + list + '(' +
                                     QByteArray("g900\r\n").repeated(count) + "las."}})
        << true;
    QTest::newRow("100k GETs of a 100k list as wholeWords")
        << editedExample(
               {{"s.", "sS'other'\r\n" + list + "s" +
                           QByteArray("S'wholeWords'\r\ng900\r\ns").repeated(count) + '.'}})
        << true;
    QTest::newRow("100k GETs of a 100k list in keyword")
        << editedExample({{"(lp5\r\n", '(' + list + QByteArray("g900\r\n").repeated(count) + 'l'}})
        << false;

    const QByteArray tenMB(10 * million, 'a');
    QTest::newRow("10 MB text") << editedExample({{"Vmp3\\u4e0b\\u8f7d", 'V' + tenMB}}) << true;
    QTest::newRow("10 MB of backslashes")
        << editedExample(
               {{"Vmp3\\u4e0b\\u8f7d", "V" + QByteArray(10 * million + 1, '\\') + "u0041"}})
        << true;
    QTest::newRow("10 MB S text") << editedExample({{"Vmp3\\u4e0b\\u8f7d", "S'" + tenMB + '\''}})
                                  << true;
    QTest::newRow("10 MB of digits")
        << editedExample({{"I57", 'I' + QByteArray(10 * million, '7')}}) << false;
    QTest::newRow("10 MB memo number")
        << editedExample({{"p6\r\n", 'p' + QByteArray(10 * million, '9') + "\r\n"},
                          {"g6", 'g' + QByteArray(10 * million, '9')}})
        << true;
    // The last argument line has no line end, so the input is refused.
    QTest::newRow("10 MB without line end") << "(dp1\r\nV" + tenMB << false;
}

void TestProgressFile::hostileInputsFinish()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    QCOMPARE(ProgressFile::parse(bytes).has_value(), accepted);
}

// Provides main with a QCoreApplication; the moc include is needed because the Q_OBJECT class is
// declared in this source file.
QTEST_GUILESS_MAIN(TestProgressFile)
#include "tst_progressfile.moc"
