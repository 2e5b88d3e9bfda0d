// The keyword tree of an edges file: what it reads and refuses, its model and filter as a
// view sees them while the file grows, and its exports.

#include "KeywordTreeFilter.h"
#include "KeywordTreeModel.h"
#include "Limits.h"
#include "TempWorkDir.h"
#include "store/KeywordTree.h"
#include "store/KeywordTreeExport.h"

#include <QBuffer>
#include <QFile>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTreeView>

namespace {

// This is the four-field header line that every edges file must start with exactly; the malformed
// rows vary it to check that it is refused.
const QByteArray kHeader("phrase\tasked\tengine\tlevel\n");

// 手机壳 comes again under 手机套: its first line counts. 电脑 配件 is asked but no line gives
// it: a whole word.
const QByteArray kFixture = kHeader + "手机壳\t手机\tbaidu\t0\n"
                                      "手机套\t手机\tsoso\t0\n"
                                      "手机壳 硅胶\t手机壳\tbaidu\t1\n"
                                      "手机壳\t手机套\tbaidu\t1\n"
                                      "电脑包\t电脑 配件\tsoso\t0\n"
                                      "手机套 防摔\t手机套\tsoso\t1\n"
                                      "手机套 卡通\t手机套\tsoso\t1\n";

// This returns false when the open fails or when fewer bytes are written than given, so callers
// can QVERIFY the append.
bool appendTo(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
}

// A model's rows, depth first: "phrase|engine|count", indented two blanks a level.
void dumpRows(const QAbstractItemModel& model, const QModelIndex& parent, int depth,
              QStringList& lines)
{
    // rowCount on an invalid parent gives the top-level rows, so the first call walks the roots.
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex phrase = model.index(row, KeywordTreeModel::PhraseColumn, parent);
        // A root with no line of its own has an empty engine field, which shows as
        // "phrase||count".
        lines.append(QString(2 * depth, QLatin1Char(' ')) + phrase.data().toString() + '|' +
                     model.index(row, KeywordTreeModel::EngineColumn, parent).data().toString() +
                     '|' +
                     model.index(row, KeywordTreeModel::CountColumn, parent).data().toString());
        // The recursion goes through the phrase-column index, since only column 0 carries children
        // in a tree model.
        dumpRows(model, phrase, depth + 1, lines);
    }
}

QStringList rowsOf(const QAbstractItemModel& model)
{
    QStringList lines;
    dumpRows(model, {}, 0, lines);
    return lines;
}

QModelIndex findRow(const QAbstractItemModel& model, const QString& phrase)
{
    // This searches from the first top-level row down through all levels for the first exact
    // display-text match; value(0) yields an invalid index when nothing matches.
    const QModelIndexList found = model.match(model.index(0, 0), Qt::DisplayRole, phrase, 1,
                                              Qt::MatchExactly | Qt::MatchRecursive);
    return found.value(0);
}

QByteArray exported(const KeywordTree& tree, KeywordTreeExport::Format format,
                    KeywordTreeExport::Scope scope = {})
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const Result<void> written = KeywordTreeExport::write(tree, buffer, format, scope);
    // On failure, the error text is returned instead of bytes, so a failed export shows its reason
    // in the QCOMPARE output.
    return written ? buffer.data() : QByteArray("failed: ") + written.errorString().toUtf8();
}

// The phrases and engines of a JSON export, depth first, as "phrase|engine" lines.
void jsonRows(const QJsonArray& nodes, QStringList& lines)
{
    for (const QJsonValue& node : nodes) {
        const QJsonObject object = node.toObject();
        // A JSON null engine is written as "<null>" so that it differs from an engine that is an
        // empty string.
        lines.append(object.value("phrase").toString() + '|' +
                     (object.value("engine").isNull() ? QStringLiteral("<null>")
                                                      : object.value("engine").toString()));
        jsonRows(object.value("children").toArray(), lines);
    }
}

} // namespace

class TestKeywordTree : public QObject
{
    Q_OBJECT

private slots:
    // Each test function gets a fresh temporary directory, so writeFixture's fixed file name never
    // carries over between tests.
    void init() { work = std::make_unique<TempWorkDir>(); }
    void cleanup() { work.reset(); }

    void modelRows_data();
    void modelRows();
    void filter_data();
    void filter();
    void growthShowsAncestorsOfNewMatches();
    void growthKeepsExpansionAndSelection_data();
    void growthKeepsExpansionAndSelection();
    void malformed_data();
    void malformed();
    void failedReadKeepsTheTree();
    void refreshRefusesAnotherFile_data();
    void refreshRefusesAnotherFile();
    void exports_data();
    void exports();
    void hostileWordsExport();

private:
    // The file always goes to edges.tsv in the working directory, replacing any earlier fixture.
    QString writeFixture(const QByteArray& bytes)
    {
        const QString path = work->filePath(QStringLiteral("edges.tsv"));
        writeAll(path, bytes);
        return path;
    }

    std::unique_ptr<TempWorkDir> work;
};

// The count column holds the number of descendants, not children: 手机 has 手机壳 with one child and
// 手机套 with two, so 1 + 1 + 2 + 1 = 5. Roots that are only asked have no engine.
const QStringList kRowsAsGathered{
    "手机||5",         "  手机壳|baidu|1",       "    手机壳 硅胶|baidu|0",
    "  手机套|soso|2", "    手机套 防摔|soso|0", "    手机套 卡通|soso|0",
    "电脑 配件||1",    "  电脑包|soso|0"};

void TestKeywordTree::modelRows_data()
{
    QTest::addColumn<bool>("byCount");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("as gathered") << false << kRowsAsGathered;
    // Equal counts keep file order.
    QTest::newRow("by count") << true << QStringList{"手机||5",
                                                     "  手机套|soso|2",
                                                     "    手机套 防摔|soso|0",
                                                     "    手机套 卡通|soso|0",
                                                     "  手机壳|baidu|1",
                                                     "    手机壳 硅胶|baidu|0",
                                                     "电脑 配件||1",
                                                     "  电脑包|soso|0"};
}

void TestKeywordTree::modelRows()
{
    QFETCH(bool, byCount);
    QFETCH(QStringList, rows);

    KeywordTreeModel model;
    QVERIFY(model.open(writeFixture(kFixture)));
    KeywordTreeFilter filter(&model);
    filter.setSortMode(byCount ? KeywordTreeFilter::SortMode::ByCount
                               : KeywordTreeFilter::SortMode::AsGathered);
    QCOMPARE(rowsOf(filter), rows);
    // The model alone is in file order, and every index leads back to its parent.
    QCOMPARE(rowsOf(model), kRowsAsGathered);
    // 手机套 卡通 is the second child of 手机套 in file order, hence row 1.
    const QModelIndex felt = findRow(model, QStringLiteral("手机套 卡通"));
    QCOMPARE(felt.row(), 1);
    QCOMPARE(felt.parent().data().toString(), QStringLiteral("手机套"));
    QCOMPARE(felt.parent().parent().data().toString(), QStringLiteral("手机"));
    QVERIFY(!felt.parent().parent().parent().isValid());
    // Seven lines name engines, yet each engine is listed once.
    QCOMPARE(model.tree().engineNames(), (QStringList{"baidu", "soso"}));
}

void TestKeywordTree::filter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("a phrase deep down: its ancestors show")
        << "防摔" << QStringList{"手机||5", "  手机套|soso|2", "    手机套 防摔|soso|0"};
    QTest::newRow("a phrase and its child both match")
        << "手机壳" << QStringList{"手机||5", "  手机壳|baidu|1", "    手机壳 硅胶|baidu|0"};
    // Rows are shown when their own phrase matches or a descendant matches; a matching parent does
    // not pull in non-matching children.
    QTest::newRow("a whole word: its children do not match")
        << "配件" << QStringList{"电脑 配件||1"};
    QTest::newRow("nothing") << "平板" << QStringList();
    QTest::newRow("case counts") << "BAIDU" << QStringList();
    QTest::newRow("empty: everything") << "" << kRowsAsGathered;
}

void TestKeywordTree::filter()
{
    QFETCH(QString, text);
    QFETCH(QStringList, rows);

    KeywordTreeModel model;
    QVERIFY(model.open(writeFixture(kFixture)));
    KeywordTreeFilter filter(&model);
    // A first filter is set and then replaced, so the check covers rows that an earlier filter hid
    // or showed being reconsidered.
    filter.setFilterText(QStringLiteral("手机"));
    filter.setFilterText(text);
    QCOMPARE(rowsOf(filter), rows);
}

// A filter that matched nothing: the lines a growth adds match, and their ancestors (earlier
// rows that the filter hid) show with them.
void TestKeywordTree::growthShowsAncestorsOfNewMatches()
{
    const QString path = writeFixture(kFixture);
    KeywordTreeModel model;
    QVERIFY(model.open(path));
    KeywordTreeFilter filter(&model);
    filter.setSortMode(KeywordTreeFilter::SortMode::ByCount);
    // With nothing matching, the view has no rows, and expandAll has nothing to expand yet.
    filter.setFilterText(QStringLiteral("车载"));
    QTreeView view;
    view.setModel(&filter);
    view.expandAll();
    QCOMPARE(rowsOf(filter), QStringList());

    QVERIFY(appendTo(path, "手机套 车载\t手机套\tsoso\t1\n"
                           "手机壳 硅胶 车载\t手机壳 硅胶\tbaidu\t2\n"));
    QVERIFY(model.grow());
    // Each appended line adds one descendant to every ancestor: 手机 goes from 5 to 7 and 手机壳 硅胶
    // from 0 to 1. By-count order now puts 手机套 (3) ahead of 手机壳 (2).
    QCOMPARE(rowsOf(filter), (QStringList{"手机||7", "  手机套|soso|3", "    手机套 车载|soso|0",
                                          "  手机壳|baidu|2", "    手机壳 硅胶|baidu|1",
                                          "      手机壳 硅胶 车载|baidu|0"}));
}

void TestKeywordTree::growthKeepsExpansionAndSelection_data()
{
    QTest::addColumn<QString>("view");

    QTest::newRow("the model") << "model";
    QTest::newRow("sorted by count") << "by count";
    QTest::newRow("filtered") << "filtered";
}

// The file grows in three steps, the last line first without its line end; after each
// growth the view shows what a fresh open of the file shows, without a reset, with the rows
// it had expanded still expanded and its selection kept.
void TestKeywordTree::growthKeepsExpansionAndSelection()
{
    QFETCH(QString, view);

    const QString path = writeFixture(kHeader + "手机壳\t手机\tbaidu\t0\n"
                                                "手机套\t手机\tsoso\t0\n"
                                                "手机壳 硅胶\t手机壳\tbaidu\t1\n");
    KeywordTreeModel model;
    QVERIFY(model.open(path));
    KeywordTreeFilter filter(&model);
    // The same settings are applied to the live filter and to each fresh filter below, so that the
    // two can be compared row for row.
    const auto configure = [&view](KeywordTreeFilter& shown) {
        if (view == QLatin1String("by count"))
            shown.setSortMode(KeywordTreeFilter::SortMode::ByCount);
        if (view == QLatin1String("filtered"))
            shown.setFilterText(QStringLiteral("手机"));
    };
    configure(filter);
    // Either the bare model or the filter is viewed, depending on the data row; both are used
    // through QAbstractItemModel.
    QAbstractItemModel& shown =
        view == QLatin1String("model") ? static_cast<QAbstractItemModel&>(model) : filter;

    QTreeView tree;
    tree.setModel(&shown);
    tree.expand(findRow(shown, QStringLiteral("手机")));
    tree.expand(findRow(shown, QStringLiteral("手机壳")));
    // Selecting a grandchild means the selection must survive rows being inserted above and beside
    // it.
    tree.selectionModel()->setCurrentIndex(findRow(shown, QStringLiteral("手机壳 硅胶")),
                                           QItemSelectionModel::ClearAndSelect |
                                               QItemSelectionModel::Rows);
    // Resets are watched on the viewed model, while layout changes and inserts are watched on the
    // source model: growth must arrive as row inserts only.
    QSignalSpy resets(&shown, &QAbstractItemModel::modelReset);
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);

    // The first step ends mid-line ("ba"), and the second completes it, so the tree must hold an
    // unfinished line as pending bytes and add its row only once its line end arrives. The first
    // step also repeats 手机壳 under 手机套, which must not add a node.
    const QList<QByteArray> steps{"手机壳\t手机套\tbaidu\t1\n"
                                  "电脑包\t电脑 配件\tsoso\t0\n"
                                  "手机套 防摔\t手机套\tsoso\t1\n"
                                  "手机套 卡通\t手机套\tsoso\t1\n"
                                  "手机壳 透明\t手机壳\tba",
                                  "idu\t1\n",
                                  "手机 支架\t手机\tbaidu\t0\n"
                                  "手机 支架 车载\t手机 支架\tbaidu\t1\n"};
    for (const QByteArray& step : steps) {
        QVERIFY(appendTo(path, step));
        const Result<KeywordTree::Growth> grown = model.grow();
        QVERIFY2(grown, qPrintable(grown.errorString()));

        // A fresh open of the same bytes serves as the reference, so it must treat the unfinished
        // trailing line the same way the grown model does.
        KeywordTreeModel fresh;
        QVERIFY(fresh.open(path));
        KeywordTreeFilter freshFilter(&fresh);
        configure(freshFilter);
        QCOMPARE(rowsOf(shown),
                 view == QLatin1String("model") ? rowsOf(fresh) : rowsOf(freshFilter));
        QVERIFY(tree.isExpanded(findRow(shown, QStringLiteral("手机"))));
        QVERIFY(tree.isExpanded(findRow(shown, QStringLiteral("手机壳"))));
        QCOMPARE(tree.selectionModel()->selectedRows().size(), 1);
        QCOMPARE(tree.selectionModel()->selectedRows().value(0).data().toString(),
                 QStringLiteral("手机壳 硅胶"));
    }
    QCOMPARE(resets.size(), 0);
    QCOMPARE(layouts.size(), 0);
    // Each of the three steps adds at least one row, so at least three insert signals arrive.
    QVERIFY(inserts.size() >= 3);
    // The last step ends with a line end, so nothing may remain buffered.
    QCOMPARE(model.tree().pendingBytes(), 0);
}

void TestKeywordTree::malformed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("reason");

    const QByteArray good = kHeader + "手机壳\t手机\tbaidu\t0\n";
    QTest::newRow("no header") << QByteArray("手机壳\t手机\tbaidu\t0\n") << 1 << "标题行";
    QTest::newRow("header of three fields")
        << QByteArray("phrase\tasked\tengine\n") << 1 << "标题行";
    QTest::newRow("header with CR LF")
        << QByteArray("phrase\tasked\tengine\tlevel\r\n") << 1 << "标题行";
    QTest::newRow("byte order mark")
        << QByteArray("\xef\xbb\xbfphrase\tasked\tengine\tlevel\n") << 1 << "标题行";
    QTest::newRow("three fields") << good + "手机套\t手机\t0\n" << 3 << "实有 3 个";
    QTest::newRow("five fields") << good + "手机套\t手机\tsoso\t0\t1\n" << 3 << "实有 5 个";
    QTest::newRow("an escape other than tab and backslash") << good + "手机\\n套\t手机\tsoso\t0\n"
                                                            << 3 << "词中有无效的转义";
    QTest::newRow("a backslash at a field's end") << good + "手机套\t手机\\\tsoso\t0\n"
                                                  << 3 << "所问的词中有无效的转义";
    QTest::newRow("not UTF-8") << good + "\xca\xd6\xbb\xfa\t手机\tsoso\t0\n" << 3 << "不是 UTF-8";
    QTest::newRow("an empty phrase") << good + "\t手机\tsoso\t0\n" << 3 << "词为空";
    QTest::newRow("an empty engine") << good + "手机套\t手机\t\t0\n" << 3 << "引擎名为空";
    QTest::newRow("a level that is no number") << good + "手机套\t手机\tsoso\tone\n"
                                               << 3 << "层级不是整数";
    QTest::newRow("a negative level") << good + "手机套\t手机\tsoso\t-1\n" << 3 << "层级不是整数";
    QTest::newRow("an empty level") << good + "手机套\t手机\tsoso\t\n" << 3 << "层级不是整数";
    // This is a 19-digit value; levels are limited to 18 digits.
    QTest::newRow("a level past 18 digits") << good + "手机套\t手机\tsoso\t1000000000000000000\n"
                                            << 3 << "层级不是整数";
    // With CR LF, the CR stays in the last field, so the level is rejected as no integer rather
    // than the line as a whole.
    QTest::newRow("CR LF line ends") << good + "手机套\t手机\tsoso\t0\r\n" << 3 << "层级不是整数";
    // A phrase of exactly maxEdgesLineBytes bytes, plus the other fields, puts the line over the
    // cap.
    const QByteArray longPhrase(Limits::Store::maxEdgesLineBytes, 'a');
    QTest::newRow("a line over the cap") << good + longPhrase + "\t手机\tsoso\t0\n" << 3 << "长于";
    // With no line end, two caps' worth of bytes is still refused, so pending bytes cannot grow
    // without limit while waiting for a newline.
    QTest::newRow("a line over the cap without its line end")
        << good + longPhrase + longPhrase << 3 << "长于";
}

void TestKeywordTree::malformed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, line);
    QFETCH(QString, reason);

    const QString path = writeFixture(bytes);
    const Result<KeywordTree> tree = KeywordTree::open(path);
    QVERIFY(!tree);
    QCOMPARE(tree.failure().kind, Failure::Kind::Invalid);
    const QString message = tree.errorString();
    QVERIFY2(message.startsWith(QStringLiteral("关系文件无效：%1：第 %2 行：").arg(path).arg(line)),
             qPrintable(message));
    QVERIFY2(message.contains(reason), qPrintable(message));

    // The same bytes given in small pieces fail the same way.
    KeywordTree pieces(path);
    // The loop starts from a successful Growth so that its condition holds on entry; it stops at
    // the first failing append.
    Result<KeywordTree::Growth> last = KeywordTree::Growth{};
    // Feeding 7-byte pieces splits lines and multibyte UTF-8 characters at arbitrary points, and
    // the message must still match the one-shot open.
    for (qsizetype at = 0; at < bytes.size() && last; at += 7)
        last =
            pieces.append(QByteArrayView(bytes).sliced(at, qMin<qsizetype>(7, bytes.size() - at)));
    QVERIFY(!last);
    QCOMPARE(last.errorString(), message);
}

// A bad line that a running write adds: the read fails, the tree and the model stay as they
// were, and the next read fails again rather than skipping the line.
void TestKeywordTree::failedReadKeepsTheTree()
{
    const QString path = writeFixture(kFixture);
    KeywordTreeModel model;
    QVERIFY(model.open(path));
    const QStringList before = rowsOf(model);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);

    QVERIFY(appendTo(path, "平板\t电脑\tbaidu\t0\n平板壳\t平板\tbaidu\n"));
    // A second attempt must fail at the same line, so a failed read must not consume the bytes it
    // rejected.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Result<KeywordTree::Growth> grown = model.grow();
        QVERIFY(!grown);
        QVERIFY2(grown.errorString().contains(QStringLiteral("第 10 行")),
                 qPrintable(grown.errorString()));
        // The fixture yields 8 nodes: 手机, 手机壳, 手机套, 手机壳 硅胶, 手机套 防摔, 手机套 卡通, 电脑 配件 and 电脑包.
        QCOMPARE(model.tree().nodeCount(), 8);
        QCOMPARE(model.tree().find(QStringLiteral("电脑")), KeywordTree::none);
        QCOMPARE(rowsOf(model), before);
    }
    QCOMPARE(inserts.size(), 0);
}

void TestKeywordTree::refreshRefusesAnotherFile_data()
{
    QTest::addColumn<bool>("replace");

    QTest::newRow("cut") << false;
    QTest::newRow("replaced by a fresh run") << true;
}

void TestKeywordTree::refreshRefusesAnotherFile()
{
    QFETCH(bool, replace);

    const QString path = writeFixture(kFixture);
    Result<KeywordTree> tree = KeywordTree::open(path);
    QVERIFY(tree);
    if (replace) {
        // The old file is moved aside and a longer file is written under the same path, so only
        // the file's identity, not its size, reveals the change.
        QVERIFY(QFile::rename(path, path + QStringLiteral(".bak")));
        QVERIFY(writeAll(path, kFixture + "手机膜\t手机\tbaidu\t0\n"));
    } else {
        // Cutting 10 bytes makes the file shorter than what the tree has already read.
        QVERIFY(QFile::resize(path, kFixture.size() - 10));
    }
    const Result<KeywordTree::Growth> grown = tree.value().refresh();
    QVERIFY(!grown);
    // Both cases are Local failures that name the path, unlike the Invalid kind used for bad
    // content, and the tree keeps its 8 nodes.
    QCOMPARE(grown.failure().kind, Failure::Kind::Local);
    QVERIFY2(grown.errorString().startsWith(path), qPrintable(grown.errorString()));
    QCOMPARE(tree->nodeCount(), 8);
}

void TestKeywordTree::exports_data()
{
    using Format = KeywordTreeExport::Format;
    QTest::addColumn<Format>("format");
    QTest::addColumn<QString>("root");
    QTest::addColumn<int>("depth");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("text") << Format::Text << QString() << -1
                          << QByteArray("手机\n"
                                        "  手机壳\n"
                                        "    手机壳 硅胶\n"
                                        "  手机套\n"
                                        "    手机套 防摔\n"
                                        "    手机套 卡通\n"
                                        "电脑 配件\n"
                                        "  电脑包\n");
    // Scoping to a branch makes the chosen phrase the top line at indent zero.
    QTest::newRow("text of a phrase's branch") << Format::Text << "手机套" << -1
                                               << QByteArray("手机套\n"
                                                             "  手机套 防摔\n"
                                                             "  手机套 卡通\n");
    // maxDepth 1 keeps each root and its children but drops the grandchildren.
    QTest::newRow("text, one level") << Format::Text << QString() << 1
                                     << QByteArray("手机\n"
                                                   "  手机壳\n"
                                                   "  手机套\n"
                                                   "电脑 配件\n"
                                                   "  电脑包\n");
    QTest::newRow("json")
        << Format::Json << QString() << -1
        << QByteArray(R"([{"phrase":"手机","engine":null,"children":[{"phrase":"手机壳","engine":)"
                      R"("baidu","children":[{"phrase":"手机壳 硅胶","engine":"baidu","children":)"
                      R"([]}]},{"phrase":"手机套","engine":"soso","children":[{"phrase":"手机套 )"
                      R"(防摔","engine":"soso","children":[]},{"phrase":"手机套 卡通","engine":)"
                      R"("soso","children":[]}]}]},{"phrase":"电脑 配件","engine":null,)"
                      R"("children":[{"phrase":"电脑包","engine":"soso","children":[]}]}])"
                      "\n");
    // maxDepth 0 exports the root alone, with an empty children array.
    QTest::newRow("json of a whole word, no level below")
        << Format::Json << "电脑 配件" << 0
        << QByteArray(R"([{"phrase":"电脑 配件","engine":null,"children":[]}])"
                      "\n");
    // DOT nodes are numbered n0, n1, … in the order they are written, and each edge follows the
    // node it points to.
    QTest::newRow("dot") << Format::Dot << "手机" << 1
                         << QByteArray("digraph keywords {\n"
                                       "  n0 [label=\"手机\"];\n"
                                       "  n1 [label=\"手机壳\"];\n"
                                       "  n0 -> n1;\n"
                                       "  n2 [label=\"手机套\"];\n"
                                       "  n0 -> n2;\n"
                                       "}\n");
}

void TestKeywordTree::exports()
{
    QFETCH(KeywordTreeExport::Format, format);
    QFETCH(QString, root);
    QFETCH(int, depth);
    QFETCH(QByteArray, expected);

    const Result<KeywordTree> tree = KeywordTree::open(writeFixture(kFixture));
    QVERIFY(tree);
    KeywordTreeExport::Scope scope;
    // Without a root, the scope covers every top-level phrase; a depth below 0 leaves maxDepth at
    // its default.
    if (!root.isEmpty())
        scope.root = tree->find(root);
    if (depth >= 0)
        scope.maxDepth = depth;
    QCOMPARE(exported(*tree, format, scope), expected);
}

// Words with quotes, backslashes, a tab, a carriage return, control characters and a label
// longer than Graphviz takes in one quoted string: the JSON reads back to the same words,
// and Graphviz reads the DOT back without an error, with every node and edge.
void TestKeywordTree::hostileWordsExport()
{
    // The long word is 6000 ASCII bytes plus 4000 three-byte UTF-8 characters, 18000 bytes in all.
    const QByteArray longWord = QByteArray(6000, 'x') + QByteArray("长").repeated(4000);
    // In the C++ source, "\\\\" is two backslashes in the file, an escaped backslash that reads
    // back as one, and "\\t" is the file's tab escape. The six nodes are "\root", say "hi", the
    // tabbed word, the control-character word, the long word and "\".
    const QByteArray bytes = kHeader +
                             "say \"hi\"\t\\\\root\tbaidu\t0\n"
                             "tab\\there\tsay \"hi\"\tsoso\t1\n"
                             "cr\rand\x01nul\x7f\tsay \"hi\"\t\"engine\"\t1\n" +
                             longWord + "\ttab\\there\tbaidu\t2\n" + "\\\\\t\\\\root\tbaidu\t0\n";
    const Result<KeywordTree> tree = KeywordTree::open(writeFixture(bytes));
    QVERIFY2(tree, qPrintable(tree.errorString()));
    QCOMPARE(tree->nodeCount(), 6);

    QJsonParseError error;
    const QJsonDocument json =
        QJsonDocument::fromJson(exported(*tree, KeywordTreeExport::Format::Json), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QStringList rows;
    jsonRows(json.array(), rows);
    // JSON order is depth first with siblings in file order, so the long word (a child of the
    // tabbed word) comes before the control-character word (a later child of say "hi").
    QCOMPARE(rows, (QStringList{"\\root|<null>", "say \"hi\"|baidu", "tab\there|soso",
                                QString::fromUtf8(longWord) + "|baidu",
                                QStringLiteral("cr\rand\x01nul\x7f|\"engine\""), "\\|baidu"}));

    const QString dot = QStandardPaths::findExecutable(QStringLiteral("dot"));
    if (dot.isEmpty())
        QSKIP("Graphviz's dot is not installed (scripts/install-deps installs it)");
    QProcess graphviz;
    // -Tplain makes dot print one "node" line per node and one "edge" line per edge, which the
    // counts below rely on.
    graphviz.start(dot, {QStringLiteral("-Tplain")});
    QVERIFY(graphviz.waitForStarted());
    graphviz.write(exported(*tree, KeywordTreeExport::Format::Dot));
    // Closing stdin lets dot see the end of its input and finish.
    graphviz.closeWriteChannel();
    QVERIFY(graphviz.waitForFinished(60'000));
    const QByteArray err = graphviz.readAllStandardError();
    QVERIFY2(graphviz.exitStatus() == QProcess::NormalExit && graphviz.exitCode() == 0,
             err.constData());
    const QList<QByteArray> plain = graphviz.readAllStandardOutput().split('\n');
    const auto count = [&plain](const char* kind) {
        return std::count_if(plain.begin(), plain.end(),
                             [kind](const QByteArray& line) { return line.startsWith(kind); });
    };
    QCOMPARE(count("node "), 6);
    // Six nodes under one root give five edges.
    QCOMPARE(count("edge "), 5);
}

QTEST_MAIN(TestKeywordTree)
#include "tst_keywordtree.moc"
