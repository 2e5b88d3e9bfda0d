// The keyword tree window: opened from the main window over the current output's edges file,
// its filter, its growth under a running run, copying and every export, pictures drawn by
// Graphviz's dot (when it is installed), and the run's status line beside the log.

#include "FakeEngine.h"
#include "GatherKeyWord.h"
#include "KeywordTreeFilter.h"
#include "KeywordTreeModel.h"
#include "KeywordTreeWindow.h"
#include "ModalAnswer.h"
#include "TempWorkDir.h"
#include "WindowTestMain.h"
#include "WorkedExample.h"
#include "store/KeywordTree.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

namespace {

// red and blue as a run of the worked example writes them, cut after red's level.
const QByteArray redLevels = "phrase\tasked\tengine\tlevel\n"
                             "red car\tred\tbaidu\t0\n"
                             "red wine\tred\tbaidu\t0\n"
                             "red car price\tred car\tbaidu\t1\n"
                             "red wine glass\tred wine\tbaidu\t1\n";
const QByteArray blueLevel = "blue sky\tblue\tsoso\t0\n";

// The row of the filtered view whose word is `word`, searched depth first.
QModelIndex rowOf(const QAbstractItemModel& model, const QString& word,
                  const QModelIndex& parent = {})
{
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (index.data().toString() == word)
            return index;
        if (const QModelIndex below = rowOf(model, word, index); below.isValid())
            return below;
    }
    // An invalid index means the word is nowhere in the filtered model; `select` turns that into a
    // test failure naming the word.
    return {};
}

// The words of the filtered view, depth first, indented two blanks a level.
QString shown(const QAbstractItemModel& model, const QModelIndex& parent = {}, int depth = 0)
{
    // For example, a root "red" with one child "red car" gives "red\n  red car\n". Each row ends
    // in a newline, so an empty model gives an empty string.
    QString text;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        // `depth * 2` blanks: none for a root, two for its children, four for theirs.
        text += QString(depth * 2, QLatin1Char(' ')) + index.data().toString() + QLatin1Char('\n');
        text += shown(model, index, depth + 1);
    }
    return text;
}

} // namespace

// Each test starts from a fresh temporary directory and main window made by `init`, and `cleanup`
// destroys them afterwards. So no edges file, window or run state carries from one test to the
// next.
class TestTreeWindow : public QObject
{
    Q_OBJECT

private slots:
    // The edges path is the output's base name with ".edges.tsv", here "words.txt" beside
    // "words.edges.tsv". The tests expect the main window to find the file at exactly that path.
    void init();
    void cleanup();

    void opensOverTheCurrentOutputsEdgesFile();
    void opensAChosenFileWithoutARun();
    void filterShowsMatchesWithTheirAncestors();
    void sortByCount();
    void copiesSelectionAndBranch();
    void exports_data();
    void exports();
    void pictures_data();
    void pictures();
    void pictureRefusedAboveItsSize_data();
    void pictureRefusedAboveItsSize();
    void pictureEntriesNameTheMissingPackage();
    void growsUnderARunKeepingExpansionAndSelection();
    void rereadsAFileReplacedOrCut();
    void growthKeepsTheTopRow();
    void closingTheMainWindowEndsTheProgram();

private:
    // Opens the tree window over `edges` through the main window's button, the output path
    // in the form being `output`.
    KeywordTreeWindow* openFromButton(const QString& output);
    void select(KeywordTreeWindow* tree, const QStringList& words);

    std::unique_ptr<TempWorkDir> work;
    std::unique_ptr<DialogGatherKeyWord> window;
    QString output;
    QString edges;
};

void TestTreeWindow::init()
{
    work = std::make_unique<TempWorkDir>();
    window = std::make_unique<DialogGatherKeyWord>();
    output = work->filePath(QStringLiteral("words.txt"));
    edges = work->filePath(QStringLiteral("words.edges.tsv"));
}

void TestTreeWindow::cleanup()
{
    // The main window goes first. Tree windows found by `findChildren` are its children and are
    // destroyed with it, before the directory holding their files is removed.
    window.reset();
    work.reset();
    // The run state is a static shared by every window. Setting it back to 0 keeps a run left over
    // from one test from showing in the next one's `QTRY` waits on it.
    DialogGatherKeyWord::runState = 0;
}

KeywordTreeWindow* TestTreeWindow::openFromButton(const QString& outputPath)
{
    // The button reads the output path from this field, so it must be set before the click.
    window->textEditSaveFilePos->setPlainText(outputPath);
    window->toolButtonKeywordTree->click();
    const auto windows = window->findChildren<KeywordTreeWindow*>();
    // An empty list means the click opened no window, and the caller's `QVERIFY(tree)` fails.
    // Otherwise the last child found is taken.
    return windows.isEmpty() ? nullptr : windows.constLast();
}

void TestTreeWindow::select(KeywordTreeWindow* tree, const QStringList& words)
{
    // Clearing first makes `words` the whole selection rather than an addition to an earlier one.
    tree->view->selectionModel()->clear();
    for (const QString& word : words) {
        const QModelIndex index = rowOf(*tree->filter, word);
        // A failure here returns from this helper only. QTest records it, and the calling test
        // carries on from its next line.
        QVERIFY2(index.isValid(), qPrintable(word));
        // `Rows` selects every column of the row, not just the word's cell.
        tree->view->selectionModel()->select(index, QItemSelectionModel::Select |
                                                        QItemSelectionModel::Rows);
    }
}

void TestTreeWindow::opensOverTheCurrentOutputsEdgesFile()
{
    QVERIFY(writeAll(edges, redLevels + blueLevel));
    window->show();
    KeywordTreeWindow* tree = openFromButton(output);
    QVERIFY(tree);
    // The title names the edges file, not the output file from the form.
    QCOMPARE(tree->windowTitle(), QStringLiteral("词树 - words.edges.tsv"));
    QCOMPARE(tree->filePath(), edges);
    QVERIFY(tree->isVisible());
    QCOMPARE(shown(*tree->filter), QStringLiteral("red\n  red car\n    red car price\n  red wine\n"
                                                  "    red wine glass\nblue\n  blue sky\n"));
    // Row 1 under root 0 is "red wine", and its engine column holds the engine of that line,
    // "baidu".
    QCOMPARE(tree->filter->index(1, KeywordTreeModel::EngineColumn, tree->filter->index(0, 0, {}))
                 .data()
                 .toString(),
             QStringLiteral("baidu"));
    // The count column of root "red" is 4: red car, red car price, red wine and red wine glass,
    // all the words below it at any depth.
    QCOMPARE(tree->filter->index(0, KeywordTreeModel::CountColumn).data().toLongLong(), 4);

    // Ctrl+T brings the same window back rather than a second one.
    window->activateWindow();
    // The shortcut only reaches the main window once it is the active window.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(window->findChildren<KeywordTreeWindow*>().size(), 1);
}

void TestTreeWindow::opensAChosenFileWithoutARun()
{
    // No edges file beside the output path: the file dialog chooses one.
    const QString elsewhere = work->filePath(QStringLiteral("other.edges.tsv"));
    QVERIFY(writeAll(elsewhere, redLevels));
    auto dialog = chooseInNextFileDialog(elsewhere);
    // An empty output path leaves no edges file to look for beside it, so the file dialog is the
    // only way to a file.
    KeywordTreeWindow* tree = openFromButton(QString());
    QVERIFY(dialog->shown);
    QVERIFY(dialog->nameFilters.contains(QStringLiteral("关系文件 (*.edges.tsv)")));
    QVERIFY(tree);
    QCOMPARE(tree->windowTitle(), QStringLiteral("词树 - other.edges.tsv"));

    // A file that is no edges file: a box says why, and no window opens.
    const QString bad = work->filePath(QStringLiteral("bad.edges.tsv"));
    QVERIFY(writeAll(bad, "not a header\n"));
    auto refusedDialog = chooseInNextFileDialog(bad);
    auto box = pressOnNextBox();
    // Called directly, `openKeywordTree` returns null when the chosen file is refused. The queued
    // answers feed it the bad file and dismiss the box.
    QCOMPARE(window->openKeywordTree(), nullptr);
    QVERIFY(box->shown);
    QVERIFY2(box->text.contains(QStringLiteral("关系文件无效")), qPrintable(box->text));
    // Only the window from the first half of this test remains.
    QCOMPARE(window->findChildren<KeywordTreeWindow*>().size(), 1);
}

void TestTreeWindow::filterShowsMatchesWithTheirAncestors()
{
    QVERIFY(writeAll(edges, redLevels + blueLevel));
    KeywordTreeWindow* tree = openFromButton(output);
    QVERIFY(tree);
    tree->lineEditFilter->setText(QStringLiteral("glass"));
    // The filter takes effect some time after the text changes, hence `QTRY`. The Return key below
    // applies it without waiting.
    QTRY_COMPARE(shown(*tree->filter), QStringLiteral("red\n  red wine\n    red wine glass\n"));
    // The matches show: their ancestors are expanded.
    QVERIFY(tree->view->isExpanded(rowOf(*tree->filter, QStringLiteral("red wine"))));
    tree->lineEditFilter->setText(QStringLiteral("sky"));
    QTest::keyClick(tree->lineEditFilter, Qt::Key_Return); // at once
    QCOMPARE(shown(*tree->filter), QStringLiteral("blue\n  blue sky\n"));
    tree->lineEditFilter->clear();
    QTest::keyClick(tree->lineEditFilter, Qt::Key_Return);
    // With an empty filter both roots, red and blue, are back.
    QCOMPARE(tree->filter->rowCount(), 2);
}

void TestTreeWindow::sortByCount()
{
    // blue has three words below it, red two: by count blue comes first.
    QVERIFY(writeAll(edges, "phrase\tasked\tengine\tlevel\n"
                            "red car\tred\tbaidu\t0\n"
                            "red wine\tred\tbaidu\t0\n"
                            "blue sky\tblue\tbaidu\t0\n"
                            "blue sea\tblue\tbaidu\t0\n"
                            "blue sky map\tblue sky\tbaidu\t1\n"));
    KeywordTreeWindow* tree = openFromButton(output);
    QVERIFY(tree);
    // With sort index 0 the roots here come in the order they first appear in the file: red, then
    // blue.
    QCOMPARE(shown(*tree->filter),
             QStringLiteral("red\n  red car\n  red wine\nblue\n  blue sky\n    blue sky map\n"
                            "  blue sea\n"));
    // Index 1 sorts by count: blue counts 3 (blue sky, blue sky map, blue sea) and red counts 2,
    // so blue moves up. Children keep their own order within each root.
    tree->comboBoxSort->setCurrentIndex(1);
    QCOMPARE(shown(*tree->filter),
             QStringLiteral("blue\n  blue sky\n    blue sky map\n  blue sea\nred\n  red car\n"
                            "  red wine\n"));
    tree->comboBoxSort->setCurrentIndex(0);
    // Going back to index 0 restores red as the first root.
    QCOMPARE(tree->filter->index(0, 0).data().toString(), QStringLiteral("red"));
}

void TestTreeWindow::copiesSelectionAndBranch()
{
    QVERIFY(writeAll(edges, redLevels + blueLevel));
    KeywordTreeWindow* tree = openFromButton(output);
    QVERIFY(tree);
    QVERIFY(!tree->actionCopy->isEnabled()); // nothing selected yet
    // Selected in another order than shown: copied as shown.
    select(tree,
           {QStringLiteral("blue sky"), QStringLiteral("red car price"), QStringLiteral("red")});
    QVERIFY(tree->actionCopy->isEnabled());
    tree->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(tree));
    tree->view->setFocus();
    // Ctrl+C goes to the view, so the window has to be active and the view focused first.
    QTest::keyClick(tree->view, Qt::Key_C, Qt::ControlModifier);
    // A plain copy joins the selected words with newlines, flat and with no trailing newline. The
    // branch copy below indents by depth and ends every line with a newline.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("red\nred car price\nblue sky"));

    select(tree, {QStringLiteral("red wine")});
    tree->actionCopyBranch->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("red wine\n  red wine glass\n"));
}

void TestTreeWindow::exports_data()
{
    QTest::addColumn<QString>("action");
    // An empty branch means nothing is selected, for the whole-tree exports.
    QTest::addColumn<QString>("branch"); // the selected word, for a branch's export
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("tree as text") << "actionExportTreeText" << QString()
                                  << QByteArray("red\n  red car\n    red car price\n  red wine\n"
                                                "    red wine glass\nblue\n  blue sky\n");
    // A branch export starts at the selected word and includes only what lies below it, so its
    // root has no indent.
    QTest::newRow("branch as text") << "actionExportBranchText"
                                    << "red car" << QByteArray("red car\n  red car price\n");
    QTest::newRow("branch as JSON")
        << "actionExportBranchJson"
        << "red wine"
        << QByteArray(R"([{"phrase":"red wine","engine":"baidu","children":[{"phrase":"red wine )"
                      R"(glass","engine":"baidu","children":[]}]}])"
                      "\n");
    // The roots red and blue were asked words rather than found by an engine, so their engine is
    // null. The children carry the engine column from their lines.
    QTest::newRow("tree as JSON")
        << "actionExportTreeJson" << QString()
        << QByteArray(R"([{"phrase":"red","engine":null,"children":[{"phrase":"red car","engine":)"
                      R"("baidu","children":[{"phrase":"red car price","engine":"baidu","children")"
                      R"(:[]}]},{"phrase":"red wine","engine":"baidu","children":[{"phrase":"red )"
                      R"(wine glass","engine":"baidu","children":[]}]}]},{"phrase":"blue","engine)"
                      R"(":null,"children":[{"phrase":"blue sky","engine":"soso","children":[]}]}])"
                      "\n");
    // DOT nodes are numbered n0, n1 in depth-first order, with one edge from each parent to each
    // child.
    QTest::newRow("branch as DOT") << "actionExportBranchDot"
                                   << "blue"
                                   << QByteArray("digraph keywords {\n"
                                                 "  n0 [label=\"blue\"];\n"
                                                 "  n1 [label=\"blue sky\"];\n"
                                                 "  n0 -> n1;\n"
                                                 "}\n");
}

void TestTreeWindow::exports()
{
    QFETCH(QString, action);
    QFETCH(QString, branch);
    QFETCH(QByteArray, expected);

    QVERIFY(writeAll(edges, redLevels + blueLevel));
    KeywordTreeWindow* tree = openFromButton(output);
    QVERIFY(tree);
    if (!branch.isEmpty())
        select(tree, {branch});
    // The `action` column is an object name, looked up with `findChild`.
    auto* exportAction = tree->findChild<QAction*>(action);
    QVERIFY(exportAction);
    QVERIFY(exportAction->isEnabled());
    const QString path = work->filePath(QStringLiteral("export.out"));
    QSignalSpy written(tree, &KeywordTreeWindow::exported);
    auto dialog = chooseInNextFileDialog(path);
    exportAction->trigger();
    QVERIFY(dialog->shown);
    // Exactly one `exported` signal is emitted for a single trigger.
    QCOMPARE(written.size(), 1);
    QCOMPARE(readAll(path), expected);
}

void TestTreeWindow::pictures_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("svg") << "svg";
    QTest::newRow("png") << "png";
}

void TestTreeWindow::pictures()
{
    QFETCH(QString, type);

    // The picture is drawn by the external `dot` program, so the test skips when `dot` is not
    // found on PATH.
    if (QStandardPaths::findExecutable(QStringLiteral("dot")).isEmpty())
        QSKIP("Graphviz's dot is not installed (scripts/install-deps installs it)");
    QVERIFY(writeAll(edges, redLevels + blueLevel));
    KeywordTreeWindow* tree = openFromButton(output);
    QVERIFY(tree);
    select(tree, {QStringLiteral("red")});
    QAction* action =
        type == QLatin1String("svg") ? tree->actionPictureSvg : tree->actionPicturePng;
    QVERIFY(action->isEnabled());
    const QString path = work->filePath(QStringLiteral("red.") + type);
    QSignalSpy written(tree, &KeywordTreeWindow::exported);
    QSignalSpy failed(tree, &KeywordTreeWindow::pictureFailed);
    auto dialog = chooseInNextFileDialog(path);
    action->trigger();
    // Drawing finishes asynchronously. The test waits up to a minute for `exported`, whose first
    // argument is the written path.
    QVERIFY(written.wait(60'000));
    QCOMPARE(written.constFirst().constFirst().toString(), path);
    QCOMPARE(failed.size(), 0);

    const QByteArray picture = readAll(path);
    if (type == QLatin1String("svg")) {
        QVERIFY(picture.contains("<svg"));
        // The branch of red and nothing else: its words are drawn, blue's are not.
        for (const char* word : {">red<", ">red car price<", ">red wine glass<"})
            QVERIFY2(picture.contains(word), word);
        // Only red's branch was selected, so no word of blue may appear in the picture.
        QVERIFY(!picture.contains("blue"));
    } else {
        // These are the eight bytes of the PNG file signature.
        QVERIFY(picture.startsWith("\x89PNG\r\n\x1a\n"));
        QImage image;
        QVERIFY(image.loadFromData(picture, "PNG"));
        // A drawn picture of five words is expected to be larger than 50 by 50 pixels.
        QVERIFY(image.width() > 50 && image.height() > 50);
    }
}

void TestTreeWindow::pictureRefusedAboveItsSize_data()
{
    QTest::addColumn<int>("words"); // in the branch, its root included
    QTest::addColumn<bool>("drawn");
    // These two rows sit on both sides of `maxPictureWords`: exactly the limit is drawn, one word
    // more is refused.
    QTest::newRow("at the limit") << int(KeywordTreeWindow::maxPictureWords) << true;
    QTest::newRow("one more") << int(KeywordTreeWindow::maxPictureWords) + 1 << false;
}

void TestTreeWindow::pictureRefusedAboveItsSize()
{
    QFETCH(int, words);
    QFETCH(bool, drawn);

    if (QStandardPaths::findExecutable(QStringLiteral("dot")).isEmpty())
        QSKIP("Graphviz's dot is not installed (scripts/install-deps installs it)");
    QByteArray file = "phrase\tasked\tengine\tlevel\n";
    // The loop writes `words - 1` children under the root "wide", so the branch holds `words`
    // words. For example, 3 gives w1 and w2 plus wide.
    for (int i = 1; i < words; ++i)
        file += "w" + QByteArray::number(i) + "\twide\tbaidu\t0\n";
    QVERIFY(writeAll(edges, file));
    KeywordTreeWindow* tree = openFromButton(output);
    QVERIFY(tree);
    select(tree, {QStringLiteral("wide")});
    const QString path = work->filePath(QStringLiteral("wide.svg"));
    QSignalSpy written(tree, &KeywordTreeWindow::exported);
    auto box = pressOnNextBox();
    // When the picture is refused, the queued dialog answer is empty. The test checks below that
    // the dialog never appears.
    auto dialog = chooseInNextFileDialog(drawn ? path : QString());
    tree->actionPictureSvg->trigger();
    if (drawn) {
        QVERIFY(written.wait(60'000));
        QVERIFY(readAll(path).contains("<svg"));
        QVERIFY(!box->shown);
    } else {
        QVERIFY(box->shown);
        QCOMPARE(box->title, QStringLiteral("提示"));
        // The refusal box names the branch's word count.
        QVERIFY2(box->text.contains(QString::number(words)), qPrintable(box->text));
        QVERIFY(!dialog->shown); // refused before a file is asked for
        QVERIFY(!QFileInfo::exists(path));
    }
}

void TestTreeWindow::pictureEntriesNameTheMissingPackage()
{
    const QByteArray path = qgetenv("PATH");
    // The scope guard puts PATH back however the test ends, including an early return from a
    // failed `QVERIFY`.
    const auto restore = qScopeGuard([path] { qputenv("PATH", path); });
    // PATH now points only at a directory that does not exist, so `dot` cannot be found.
    qputenv("PATH", work->filePath(QStringLiteral("nothing-here")).toUtf8());
    QVERIFY(writeAll(edges, redLevels));
    KeywordTreeWindow* tree = openFromButton(output);
    QVERIFY(tree);
    select(tree, {QStringLiteral("red")});
    for (QAction* action : {tree->actionPictureSvg, tree->actionPicturePng}) {
        QVERIFY2(action->text().contains(QStringLiteral("需要安装 graphviz")),
                 qPrintable(action->text()));
        // Both picture entries say which package to install and stay disabled even with a word
        // selected.
        QVERIFY(!action->isEnabled());
    }
    // The DOT export needs no Graphviz.
    QVERIFY(tree->actionExportBranchDot->isEnabled());
}

void TestTreeWindow::growsUnderARunKeepingExpansionAndSelection()
{
    FakeEngine engine;
    WorkedExample::serve(engine);
    // The baidu host is pointed at the fake engine, which serves the worked example's answers.
    qputenv("KWGATHER_BAIDU_HOST", engine.host().toUtf8());
    // blue fails once: the run stops after red's levels, and the next start resumes it.
    FakeEngine::Reply failure;
    failure.status = 500;
    failure.times = 1;
    // The first request for "blue" gets a 500 status, one time only.
    engine.setReply(QStringLiteral("blue"), failure);
    window->textEditKeyWord->setPlainText(QStringLiteral("red\nblue"));
    window->textEditSaveFilePos->setPlainText(output);
    window->spinBoxGatherDepth->setValue(2);
    // An interval of 0 keeps the run from waiting between requests.
    window->spinBoxGatherInteval->setValue(0);
    window->toolButtonStartGather->click();
    // A run state of 0 means the run has ended, here after blue's failure.
    QTRY_COMPARE_WITH_TIMEOUT(DialogGatherKeyWord::runState, 0, 60000);
    QVERIFY(window->loadTask); // failed: the next start resumes

    // An edges file now lies beside the output path, so no file dialog is involved.
    KeywordTreeWindow* tree = window->openKeywordTree();
    QVERIFY(tree);
    QCOMPARE(tree->filePath(), edges);
    QCOMPARE(shown(*tree->filter),
             QStringLiteral("red\n  red car\n    red car price\n  red wine\n    red wine glass\n"));
    // Persistent indexes follow their rows as the model grows, so expansion and selection can be
    // checked against the same rows afterwards.
    const QPersistentModelIndex red = rowOf(*tree->filter, QStringLiteral("red"));
    const QPersistentModelIndex redCar = rowOf(*tree->filter, QStringLiteral("red car"));
    tree->view->expand(red);
    tree->view->expand(redCar);
    select(tree, {QStringLiteral("red wine"), QStringLiteral("red car price")});

    // The second start resumes the run and asks for blue again; this time the engine answers.
    window->toolButtonStartGather->click();
    QTRY_COMPARE_WITH_TIMEOUT(DialogGatherKeyWord::runState, 0, 60000);
    QCOMPARE(readAll(output), WorkedExample::output);
    // The window reads the file as it grows.
    QTRY_COMPARE_WITH_TIMEOUT(tree->filter->rowCount(), 2, 10000);
    QCOMPARE(shown(*tree->filter),
             QStringLiteral("red\n  red car\n    red car price\n  red wine\n    red wine glass\n"
                            "blue\n  blue sky\n    blue sky photo\n  blue whale\n"));
    QVERIFY(red.isValid() && redCar.isValid());
    QVERIFY(tree->view->isExpanded(red));
    QVERIFY(tree->view->isExpanded(redCar));
    // "red wine" was only selected, never expanded, and it stays collapsed after the growth.
    QVERIFY(!tree->view->isExpanded(rowOf(*tree->filter, QStringLiteral("red wine"))));
    // The selected phrases come in the order they are shown, not the order they were selected.
    QCOMPARE(tree->selectedPhrases(), QStringLiteral("red car price\nred wine"));
}

// A fresh run moves the file to its backup and starts a new one; a resume cuts it back; a bad
// line keeps what was shown until the file is good again.
void TestTreeWindow::rereadsAFileReplacedOrCut()
{
    QVERIFY(writeAll(edges, redLevels + blueLevel));
    KeywordTreeWindow* tree = openFromButton(output);
    QVERIFY(tree);
    // Renaming to ".bak" leaves no file at the path, as when a fresh run moves the old file to its
    // backup.
    QVERIFY(QFile::rename(edges, edges + QStringLiteral(".bak")));
    // With no file at the path, `grow` keeps the tree it had: still the two roots.
    tree->grow(); // no file for now: the tree stays
    QCOMPARE(tree->filter->rowCount(), 2);
    QVERIFY(writeAll(edges, QByteArray("phrase\tasked\tengine\tlevel\n") + blueLevel));
    tree->grow();
    // The new file replaces the tree instead of adding to it, so red is gone.
    QCOMPARE(shown(*tree->filter), QStringLiteral("blue\n  blue sky\n"));

    QFile file(edges);
    QVERIFY(file.open(QIODevice::Append));
    QVERIFY(file.write("no fields here\n") > 0);
    file.close();
    tree->grow();
    QCOMPARE(shown(*tree->filter), QStringLiteral("blue\n  blue sky\n"));
    // The status bar names the bad line's number.
    QVERIFY2(tree->statusBar()->currentMessage().contains(QStringLiteral("第 3 行")),
             qPrintable(tree->statusBar()->currentMessage()));

    // `indexOf("red wine\t")` finds the "red wine" line. The text before it is the header and the
    // "red car" line, so only red car stays, shorter than what was shown.
    QVERIFY(writeAll(edges, redLevels.left(redLevels.indexOf("red wine\t"))));
    tree->grow();
    QCOMPARE(shown(*tree->filter), QStringLiteral("red\n  red car\n"));
}

// Words added under a row above the view's top do not push the row the user looks at down.
void TestTreeWindow::growthKeepsTheTopRow()
{
    // The file holds 100 children under "a" followed by 100 under "b", enough rows that b50 can be
    // scrolled to the top.
    QByteArray file = "phrase\tasked\tengine\tlevel\n";
    for (const char* root : {"a", "b"}) {
        for (int i = 1; i <= 100; ++i)
            file += root + QByteArray::number(i) + '\t' + root + "\tbaidu\t0\n";
    }
    QVERIFY(writeAll(edges, file));
    KeywordTreeWindow* tree = openFromButton(output);
    QVERIFY(tree);
    QVERIFY(QTest::qWaitForWindowExposed(tree));
    tree->view->expandAll();
    const QModelIndex b50 = rowOf(*tree->filter, QStringLiteral("b50"));
    tree->view->scrollTo(b50, QAbstractItemView::PositionAtTop);
    // (1, 1) lies in the top row of the viewport, so this checks that b50 is the first row drawn.
    QCOMPARE(tree->view->indexAt(QPoint(1, 1)), b50);

    QFile grown(edges);
    QVERIFY(grown.open(QIODevice::Append));
    for (int i = 101; i <= 120; ++i)
        QVERIFY(grown.write("a" + QByteArray::number(i) + "\ta\tbaidu\t0\n") > 0);
    grown.close();
    tree->grow();
    // Root "a" now has 120 children.
    QCOMPARE(tree->filter->rowCount(tree->filter->index(0, 0)), 120);
    // The top row is still b50, though 20 rows were added above it.
    QCOMPARE(tree->view->indexAt(QPoint(1, 1)).data().toString(), QStringLiteral("b50"));
}

void TestTreeWindow::closingTheMainWindowEndsTheProgram()
{
    QVERIFY(writeAll(edges, redLevels));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QPointer<KeywordTreeWindow> tree = openFromButton(output);
    QVERIFY(tree && tree->isVisible());
    // The event loop ends when the main window closes, the tree window still open; a loop
    // that went on would end by the guard's exit status instead.
    QTimer::singleShot(0, window.get(), [this] { window->close(); });
    QTimer guard;
    guard.setSingleShot(true);
    // If the loop does not end on its own, the guard ends it with status 7, and the comparison
    // with 0 fails.
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
    guard.start(60'000);
    QCOMPARE(QCoreApplication::exec(), 0);
    // The tree window goes with the main window.
    window.reset();
    QVERIFY(!tree);
}

KWGATHER_WINDOW_TEST_MAIN(TestTreeWindow)
#include "tst_treewindow.moc"
