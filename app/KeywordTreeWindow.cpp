/*
 * Shows the keyword tree of an edges file in a view through KeywordTreeFilter, with filtering,
 * sorting, copying and exporting. Once open() succeeds, a timer calls grow() repeatedly: it adds
 * new rows, keeps the top visible row in place, and reopens the file when a read fails, with
 * failedState stopping repeated reads of an unchanged bad file. The selection decides which
 * actions are enabled and, through selectedNode(), which branch is copied or exported. Exports are
 * written through KeywordTreeExport into a QSaveFile; pictures are made by piping DOT text into a
 * dot process and saving its output after it exits with success. Results are reported by the
 * exported and pictureFailed signals, the status bar and warnings.
 */
#include "KeywordTreeWindow.h"

#include "KeywordTreeFilter.h"
#include "KeywordTreeModel.h"
#include "store/KeywordTree.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kTitle = QStringLiteral("提示");
// Filtering waits this long after the last key, so that typing a word filters once.
constexpr int filterDelayMs = 250;
// Rows expanded at most to show a filter's matches: a filter that matches much of a big tree
// leaves the rest to the user.
constexpr int maxExpandedForFilter = 2000;

QString dotProgram()
{
    // The lookup runs on every call, so dot installed while the window is open is noticed the next
    // time the picture actions are updated.
    return QStandardPaths::findExecutable(QStringLiteral("dot"));
}

// A row's place in the tree as the view shows it: the rows from the top down to it.
QList<int> rowPath(QModelIndex index)
{
    QList<int> path;
    // Prepending while climbing gives the rows from the top down: the second child (row 1) of the
    // fourth top row (row 3) gives [3, 1]. The rows are the proxy's, so the path follows the
    // view's order.
    for (; index.isValid(); index = index.parent())
        path.prepend(index.row());
    return path;
}

} // namespace

KeywordTreeWindow::KeywordTreeWindow(QWidget* parent)
    : QMainWindow(parent), model(new KeywordTreeModel(this)),
      filter(new KeywordTreeFilter(model, this)), view(new QTreeView),
      lineEditFilter(new QLineEdit), comboBoxSort(new QComboBox)
{
    // A window of its own, which neither outlives the main window nor keeps the program
    // running once the main window is closed.
    setWindowFlag(Qt::Window);
    // Closing deletes the window, and with it the model and filter that it owns.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("词树"));
    resize(640, 600);

    lineEditFilter->setPlaceholderText(QStringLiteral("筛选：只显示包含这段文字的词及其上级"));
    lineEditFilter->setClearButtonEnabled(true);
    comboBoxSort->addItem(QStringLiteral("按采集顺序"));
    comboBoxSort->addItem(QStringLiteral("按下级词数"));

    // The view sees the filter, not the model, so indexes from the view are mapped with
    // mapToSource() before nodeOf().
    view->setModel(filter);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows of one height let the view lay out a tree of a million words quickly.
    view->setUniformRowHeights(true);
    // The menu is shown by the customContextMenuRequested handler below.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->header()->setStretchLastSection(false);
    view->header()->setSectionResizeMode(KeywordTreeModel::PhraseColumn, QHeaderView::Stretch);
    view->header()->setSectionResizeMode(KeywordTreeModel::EngineColumn,
                                         QHeaderView::ResizeToContents);
    view->header()->setSectionResizeMode(KeywordTreeModel::CountColumn,
                                         QHeaderView::ResizeToContents);

    auto* top = new QHBoxLayout;
    top->addWidget(lineEditFilter, 1);
    top->addWidget(new QLabel(QStringLiteral("排序：")));
    top->addWidget(comboBoxSort);
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->addLayout(top);
    layout->addWidget(view, 1);
    setCentralWidget(central);

    buildActions();
    buildMenus();

    // Single-shot and restarted on every text change, the timer fires filterDelayMs after the last
    // key.
    filterDelay = new QTimer(this);
    filterDelay->setSingleShot(true);
    filterDelay->setInterval(filterDelayMs);
    connect(filterDelay, &QTimer::timeout, this, &KeywordTreeWindow::applyFilter);
    // start() on a running timer starts it over.
    connect(lineEditFilter, &QLineEdit::textChanged, filterDelay, qOverload<>(&QTimer::start));
    // Enter filters at once.
    connect(lineEditFilter, &QLineEdit::returnPressed, this, &KeywordTreeWindow::applyFilter);
    // Index 0 means file order and index 1 means by count, matching the order of the combo box
    // items added above.
    connect(comboBoxSort, &QComboBox::currentIndexChanged, this, [this](int index) {
        filter->setSortMode(index == 1 ? KeywordTreeFilter::SortMode::ByCount
                                       : KeywordTreeFilter::SortMode::AsGathered);
    });
    // The view creates its selection model in setModel(), so this connection has to come after the
    // model is set.
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &KeywordTreeWindow::updateSelectionActions);
    connect(view, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The picture actions are refreshed before the menu shows, because dot may have been
        // installed or removed since.
        updatePictureActions();
        contextMenu->popup(view->viewport()->mapToGlobal(at));
    });

    growTimer = new QTimer(this);
    // The timer starts only when open() succeeds.
    growTimer->setInterval(growIntervalMs);
    connect(growTimer, &QTimer::timeout, this, &KeywordTreeWindow::grow);
    // With no selection yet, this disables the branch actions.
    updateSelectionActions();
    updatePictureActions();
}

KeywordTreeWindow::~KeywordTreeWindow() = default;

void KeywordTreeWindow::buildActions()
{
    // Each action is owned by the window, named for lookup, and wired to a member slot or a
    // lambda.
    const auto action = [this](const char* name, const QString& text, auto slot) {
        auto* made = new QAction(text, this);
        made->setObjectName(QLatin1String(name));
        connect(made, &QAction::triggered, this, slot);
        return made;
    };
    using Format = KeywordTreeExport::Format;
    actionOpen =
        action("actionOpen", QStringLiteral("打开关系文件…"), &KeywordTreeWindow::chooseFile);
    actionOpen->setShortcut(QKeySequence::Open);
    actionCopy =
        action("actionCopy", QStringLiteral("复制所选词"), &KeywordTreeWindow::copySelection);
    actionCopy->setShortcut(QKeySequence::Copy);
    actionCopyBranch = action("actionCopyBranch", QStringLiteral("复制整个分支（缩进文本）"),
                              &KeywordTreeWindow::copyBranch);
    // Ctrl+Shift+C.
    actionCopyBranch->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    actionExportTreeText = action("actionExportTreeText", QStringLiteral("缩进文本…"),
                                  [this] { exportTree(Format::Text, false); });
    actionExportTreeJson = action("actionExportTreeJson", QStringLiteral("JSON…"),
                                  [this] { exportTree(Format::Json, false); });
    actionExportTreeDot = action("actionExportTreeDot", QStringLiteral("Graphviz DOT…"),
                                 [this] { exportTree(Format::Dot, false); });
    actionExportBranchText = action("actionExportBranchText", QStringLiteral("缩进文本…"),
                                    [this] { exportTree(Format::Text, true); });
    actionExportBranchJson = action("actionExportBranchJson", QStringLiteral("JSON…"),
                                    [this] { exportTree(Format::Json, true); });
    actionExportBranchDot = action("actionExportBranchDot", QStringLiteral("Graphviz DOT…"),
                                   [this] { exportTree(Format::Dot, true); });
    // The picture actions get their text in updatePictureActions(), which adds a note when dot is
    // missing.
    actionPictureSvg =
        action("actionPictureSvg", QString(), [this] { exportPicture(QStringLiteral("svg")); });
    actionPicturePng =
        action("actionPicturePng", QString(), [this] { exportPicture(QStringLiteral("png")); });
    // The view takes the shortcuts while it has the focus, as a menu bar's would.
    view->addActions({actionCopy, actionCopyBranch});
    for (QAction* shortcut : {actionCopy, actionCopyBranch})
        shortcut->setShortcutContext(Qt::WidgetWithChildrenShortcut);
}

void KeywordTreeWindow::buildMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("文件(&F)"));
    file->addAction(actionOpen);
    QMenu* whole = file->addMenu(QStringLiteral("导出整棵树"));
    whole->addActions({actionExportTreeText, actionExportTreeJson, actionExportTreeDot});
    QMenu* branch = file->addMenu(QStringLiteral("导出所选分支"));
    branch->addActions({actionExportBranchText, actionExportBranchJson, actionExportBranchDot});
    branch->addSeparator();
    branch->addActions({actionPictureSvg, actionPicturePng});
    // The picture actions' state is recomputed each time this menu opens.
    connect(branch, &QMenu::aboutToShow, this, &KeywordTreeWindow::updatePictureActions);
    file->addSeparator();
    // Because of WA_DeleteOnClose, closing also deletes the window.
    file->addAction(QStringLiteral("关闭"), QKeySequence::Close, this, &QWidget::close);

    QMenu* edit = menuBar()->addMenu(QStringLiteral("编辑(&E)"));
    edit->addActions({actionCopy, actionCopyBranch});

    QMenu* viewMenu = menuBar()->addMenu(QStringLiteral("查看(&V)"));
    viewMenu->addAction(QStringLiteral("全部展开"), view, &QTreeView::expandAll);
    viewMenu->addAction(QStringLiteral("全部折叠"), view, &QTreeView::collapseAll);

    // The context menu shares its actions with the menu bar, so enabling an action once applies to
    // both.
    contextMenu = new QMenu(this);
    contextMenu->addActions({actionCopy, actionCopyBranch});
    contextMenu->addSeparator();
    QMenu* exportBranch = contextMenu->addMenu(QStringLiteral("导出此分支"));
    exportBranch->addActions(
        {actionExportBranchText, actionExportBranchJson, actionExportBranchDot});
    exportBranch->addSeparator();
    exportBranch->addActions({actionPictureSvg, actionPicturePng});
}

Result<void> KeywordTreeWindow::open(const QString& path)
{
    // On a failure the path, title and timer stay as they were.
    if (Result<void> opened = model->open(path); !opened)
        return opened;
    edgesPath = path;
    // A new file clears any failure remembered for the old one.
    failedState.reset();
    setWindowTitle(QStringLiteral("词树 - %1").arg(QFileInfo(path).fileName()));
    showCounts();
    // If the timer is already running, start() starts it over.
    growTimer->start();
    return {};
}

void KeywordTreeWindow::grow()
{
    // Before any successful open there is nothing to read.
    if (edgesPath.isEmpty())
        return;
    // A file that could not be read is read again only once it has changed: a malformed
    // line costs one read, not one every tick, and a file that a fresh run is about to make
    // anew is taken as soon as it is there.
    const QFileInfo info(edgesPath);
    // The file's size and modification time stand for its state. If they equal those of the last
    // failed read, this tick does nothing.
    const std::pair<qint64, QDateTime> state{info.size(), info.lastModified()};
    if (failedState && *failedState == state)
        return;
    // The persistent index follows its row as rows are inserted; topY keeps the row's pixel
    // position from before the read.
    const QPersistentModelIndex top = topRow();
    const int topY = top.isValid() ? view->visualRect(top).top() : 0;
    const Result<KeywordTree::Growth> growth = model->grow();
    if (!growth) {
        // A file cut back or replaced is read anew; what was expanded is of another tree.
        if (const Result<void> opened = model->open(edgesPath); opened) {
            // The reopen was a model reset, so the filter's marks and the view's expansion start
            // over.
            failedState.reset();
            showCounts();
            statusBar()->showMessage(QStringLiteral("关系文件已改变，已重新读取"), 5000);
        } else {
            // The state is remembered so that no further read is made until the file changes.
            failedState = state;
            statusBar()->showMessage(opened.errorString());
        }
        return;
    }
    failedState.reset();
    // When nothing was added, nothing moved and there is nothing to restore.
    if (growth->isEmpty(model->tree()))
        return;
    // Rows added above the top row would push what the user looks at down: it stays.
    if (top.isValid() && view->visualRect(top).top() != topY)
        view->scrollTo(top, QAbstractItemView::PositionAtTop);
    showCounts();
}

QPersistentModelIndex KeywordTreeWindow::topRow() const
{
    // The point (1, 1) inside the viewport finds the first visible row; the index is invalid when
    // the view is empty.
    return QPersistentModelIndex(view->indexAt(QPoint(1, 1)));
}

void KeywordTreeWindow::showCounts()
{
    const KeywordTree& tree = model->tree();
    statusBar()->showMessage(
        QStringLiteral("共 %1 个词，其中整词 %2 个").arg(tree.nodeCount()).arg(tree.rootCount()));
}

void KeywordTreeWindow::applyFilter()
{
    // Stopping the timer keeps Enter followed by a pending timeout from running the filter twice.
    filterDelay->stop();
    const QString text = lineEditFilter->text();
    // Unchanged text neither filters again nor expands again, so rows the user collapsed stay
    // collapsed.
    if (text == filter->filterText())
        return;
    filter->setFilterText(text);
    // An empty text shows every row and expands nothing.
    if (text.isEmpty())
        return;
    // One budget is shared by the whole recursion and goes down by one for each expanded row.
    int budget = maxExpandedForFilter;
    expandMatches(QModelIndex(), budget);
}

void KeywordTreeWindow::expandMatches(const QModelIndex& parent, int& budget)
{
    // Depth first over the filter's rows, every row that has visible children is expanded and then
    // descended into; leaves are skipped and cost nothing. While filtering, visible children are
    // matches or their ancestors, so each match is revealed until the budget reaches 0; with 2000,
    // expansion stops after 2000 rows and deeper rows stay collapsed.
    const int rows = filter->rowCount(parent);
    for (int row = 0; row < rows && budget > 0; ++row) {
        const QModelIndex index = filter->index(row, 0, parent);
        if (filter->rowCount(index) == 0)
            continue;
        view->expand(index);
        --budget;
        expandMatches(index, budget);
    }
}

int KeywordTreeWindow::selectedNode() const
{
    const QItemSelectionModel* selection = view->selectionModel();
    // The current row is used when it is selected; otherwise the first of the selected rows is
    // used. Column 0 matches the indexes that selectedRows(0) gives.
    QModelIndex chosen = selection->currentIndex().siblingAtColumn(0);
    if (!chosen.isValid() || !selection->isSelected(chosen)) {
        const QModelIndexList rows = selection->selectedRows(0);
        if (rows.isEmpty())
            return KeywordTree::none;
        chosen = rows.first();
    }
    // The proxy index is mapped to the source first, because the internal id that holds the node
    // number belongs to the source model.
    return model->nodeOf(filter->mapToSource(chosen));
}

QString KeywordTreeWindow::selectedPhrases() const
{
    // selectedRows() need not list the rows in view order. Sorting by rowPath() restores it,
    // because paths compare element by element and a parent's path comes before its children's:
    // [3] before [3, 1] before [4].
    QModelIndexList rows = view->selectionModel()->selectedRows(0);
    QList<std::pair<QList<int>, QString>> ordered;
    ordered.reserve(rows.size());
    for (const QModelIndex& row : rows)
        ordered.append({rowPath(row), row.data().toString()});
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList phrases;
    for (const auto& [path, phrase] : ordered)
        phrases.append(phrase);
    return phrases.join(QLatin1Char('\n'));
}

void KeywordTreeWindow::copySelection()
{
    const QString phrases = selectedPhrases();
    if (phrases.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(phrases);
    // The count comes from the selection itself, one for each selected row.
    statusBar()->showMessage(
        QStringLiteral("已复制 %1 个词").arg(view->selectionModel()->selectedRows(0).size()), 5000);
}

void KeywordTreeWindow::copyBranch()
{
    const int node = selectedNode();
    if (node == KeywordTree::none)
        return;
    // The branch is written into memory and then decoded as UTF-8 for the clipboard.
    QBuffer text;
    text.open(QIODevice::WriteOnly);
    KeywordTreeExport::Scope scope;
    scope.root = node;
    if (const Result<void> written =
            KeywordTreeExport::write(model->tree(), text, KeywordTreeExport::Format::Text, scope);
        !written) {
        warn(written.errorString());
        return;
    }
    QGuiApplication::clipboard()->setText(QString::fromUtf8(text.data()));
    // The + 1 counts the selected word itself: a word with 4 words below it reports 5.
    statusBar()->showMessage(QStringLiteral("已复制分支“%1”，共 %2 个词")
                                 .arg(model->tree().phrase(node))
                                 .arg(model->tree().descendantCount(node) + 1),
                             5000);
}

void KeywordTreeWindow::updateSelectionActions()
{
    const bool selected = view->selectionModel()->hasSelection();
    // Only the branch actions need a selection; the whole-tree exports stay enabled.
    for (QAction* action : {actionCopy, actionCopyBranch, actionExportBranchText,
                            actionExportBranchJson, actionExportBranchDot})
        action->setEnabled(selected);
    updatePictureActions();
}

void KeywordTreeWindow::updatePictureActions()
{
    const bool haveDot = !dotProgram().isEmpty();
    const QString missing = haveDot ? QString() : QStringLiteral("（需要安装 graphviz）");
    actionPictureSvg->setText(QStringLiteral("图片 SVG…") + missing);
    actionPicturePng->setText(QStringLiteral("图片 PNG…") + missing);
    // The pictures need both the dot program and a selection.
    const bool usable = haveDot && view->selectionModel()->hasSelection();
    actionPictureSvg->setEnabled(usable);
    actionPicturePng->setEnabled(usable);
}

void KeywordTreeWindow::chooseFile()
{
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("打开关系文件"), QFileInfo(edgesPath).absolutePath(),
        QStringLiteral("关系文件 (*.edges.tsv);;所有文件 (*)"));
    if (path.isEmpty())
        return;
    if (const Result<void> opened = open(path); !opened)
        warn(opened.errorString());
}

QString KeywordTreeWindow::suggestedPath(const QString& part, const QString& suffix) const
{
    const QFileInfo edges(edgesPath);
    QString stem = edges.fileName();
    // Example: run.edges.tsv with part tree and suffix json gives run.tree.json in the same
    // folder. A name without that ending uses completeBaseName(), so a.b.txt with part branch and
    // suffix dot gives a.b.branch.dot.
    if (stem.endsWith(QLatin1String(".edges.tsv")))
        stem.chop(int(qstrlen(".edges.tsv")));
    else
        stem = edges.completeBaseName();
    return edges.dir().filePath(stem + QLatin1Char('.') + part + QLatin1Char('.') + suffix);
}

void KeywordTreeWindow::exportTree(KeywordTreeExport::Format format, bool branch)
{
    KeywordTreeExport::Scope scope;
    if (branch) {
        // A branch export with no selection does nothing; for the whole tree, scope is left as it
        // was constructed.
        scope.root = selectedNode();
        if (scope.root == KeywordTree::none)
            return;
    }
    // filterText is the file dialog's name filter, not the tree filter.
    QString suffix, filterText;
    switch (format) {
    case KeywordTreeExport::Format::Text:
        suffix = QStringLiteral("txt");
        filterText = QStringLiteral("缩进文本 (*.txt)");
        break;
    case KeywordTreeExport::Format::Json:
        suffix = QStringLiteral("json");
        filterText = QStringLiteral("JSON (*.json)");
        break;
    case KeywordTreeExport::Format::Dot:
        suffix = QStringLiteral("dot");
        filterText = QStringLiteral("Graphviz DOT (*.dot *.gv)");
        break;
    }
    const QString path = QFileDialog::getSaveFileName(
        this, branch ? QStringLiteral("导出所选分支") : QStringLiteral("导出整棵树"),
        suggestedPath(branch ? QStringLiteral("branch") : QStringLiteral("tree"), suffix),
        filterText);
    if (path.isEmpty())
        return;
    // Written whole or not at all: a failed export leaves an earlier file of that name.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        warn(QStringLiteral("无法写入 %1：%2")
                 .arg(QDir::toNativeSeparators(path), file.errorString()));
        return;
    }
    const Result<void> written = KeywordTreeExport::write(model->tree(), file, format, scope);
    // commit() can fail even after a good write; cancelWriting() discards the partial output. The
    // message gives the export's own error when the export failed, and otherwise the file's error.
    if (!written || !file.commit()) {
        file.cancelWriting();
        warn(QStringLiteral("无法写入 %1：%2")
                 .arg(QDir::toNativeSeparators(path),
                      written ? file.errorString() : written.errorString()));
        return;
    }
    statusBar()->showMessage(QStringLiteral("已导出到 %1").arg(QDir::toNativeSeparators(path)),
                             5000);
    // exported is emitted only after the file has been committed.
    emit exported(path);
}

void KeywordTreeWindow::exportPicture(const QString& type)
{
    const int node = selectedNode();
    if (node == KeywordTree::none)
        return;
    const KeywordTree& tree = model->tree();
    // The + 1 includes the branch's own word. The limit is checked before any dialog opens or dot
    // starts.
    const qint64 words = tree.descendantCount(node) + 1;
    if (words > maxPictureWords) {
        warn(QStringLiteral("所选分支“%1”有 %2 个词，超过 %3 个词的图无法看清，没有生成图片。"
                            "请选一个更小的分支，或导出为 Graphviz DOT 文件。")
                 .arg(tree.phrase(node))
                 .arg(words)
                 .arg(maxPictureWords));
        return;
    }
    // The program is looked up again, because it may have been removed since the actions were last
    // updated.
    const QString dot = dotProgram();
    if (dot.isEmpty()) {
        warn(QStringLiteral("找不到 Graphviz 的 dot 程序，无法画图：需要安装 graphviz"));
        return;
    }
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("保存所选分支的图片"), suggestedPath(QStringLiteral("branch"), type),
        type == QLatin1String("svg") ? QStringLiteral("SVG 图片 (*.svg)")
                                     : QStringLiteral("PNG 图片 (*.png)"));
    if (path.isEmpty())
        return;

    // The DOT text is built in memory before the process starts, so dot gets the whole graph in
    // one write.
    QBuffer source;
    source.open(QIODevice::WriteOnly);
    KeywordTreeExport::Scope scope;
    scope.root = node;
    if (const Result<void> written =
            KeywordTreeExport::write(tree, source, KeywordTreeExport::Format::Dot, scope);
        !written) {
        warn(written.errorString());
        return;
    }

    // dot reads the graph on its standard input and writes the picture on its standard
    // output, which goes to the file once dot has succeeded. No shell: the arguments are a
    // list.
    auto* process = new QProcess(this);
    process->setProgram(dot);
    // This gives -Tsvg or -Tpng, following type.
    process->setArguments({QStringLiteral("-T") + type});
    // Each failure both shows a warning and emits pictureFailed with the same text.
    const auto failed = [this, path](const QString& reason) {
        const QString text =
            QStringLiteral("无法生成图片 %1：%2").arg(QDir::toNativeSeparators(path), reason);
        warn(text);
        emit pictureFailed(text);
    };
    connect(process, &QProcess::errorOccurred, this,
            [process, failed](QProcess::ProcessError error) {
                // A crash or a failed write also ends in finished(), which reports it.
                if (error != QProcess::FailedToStart)
                    return;
                // deleteLater() defers the deletion, so errorString() on the next line still reads
                // a live process.
                process->deleteLater();
                failed(process->errorString());
            });
    connect(process, &QProcess::finished, this,
            [this, process, path, failed](int code, QProcess::ExitStatus status) {
                // The deletion is only queued, so the output and error streams can still be read
                // inside this handler.
                process->deleteLater();
                // After a crash or a nonzero exit, the message is dot's own error output, or the
                // exit code when dot printed nothing.
                if (status != QProcess::NormalExit || code != 0) {
                    const QString said =
                        QString::fromUtf8(process->readAllStandardError()).trimmed();
                    failed(said.isEmpty() ? QStringLiteral("dot 异常退出（%1）").arg(code) : said);
                    return;
                }
                // The picture is written only after dot succeeds, and whole or not at all, so a
                // failed run leaves no partial picture behind.
                QSaveFile file(path);
                if (!file.open(QIODevice::WriteOnly) ||
                    file.write(process->readAllStandardOutput()) < 0 || !file.commit()) {
                    failed(file.errorString());
                    return;
                }
                statusBar()->showMessage(
                    QStringLiteral("图片已保存到 %1").arg(QDir::toNativeSeparators(path)), 5000);
                emit exported(path);
            });
    // This message has no timeout; it stays until the result's message replaces it.
    statusBar()->showMessage(QStringLiteral("正在用 Graphviz 画图…"));
    // The method returns while dot is still running; the handlers above finish the job.
    process->start();
    process->write(source.data());
    // Closing the write channel gives dot the end of its input, which it needs before it can
    // finish and write the picture.
    process->closeWriteChannel();
}

void KeywordTreeWindow::warn(const QString& text)
{
    // kTitle is the shared title of every warning box.
    QMessageBox::warning(this, kTitle, text);
}
