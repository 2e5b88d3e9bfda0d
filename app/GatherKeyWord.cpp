/*
 * Implements the main window: it builds the form, a GatherRun it drives, a run status line,
 * keyword tree windows and an advertisement panel. A start reads the ticked engines and the exits
 * file, turns the form into a StartRequest, asks GatherRun whether it would refuse, then starts it
 * along with a status timer. While the run goes on, each snapshot it sends is copied into the
 * window's mirror members, and a changed query count emits tickFinished. When the run ends, the
 * window goes idle; after a failure it takes the saved record as loaded, so the next start resumes
 * from it. A progress file can also be loaded into the form, and a stop-and-save clears the form
 * once the run has saved its position.
 */
#include "GatherKeyWord.h"

#include "AdPage.h"
#include "KeywordTreeWindow.h"
#include "Settings.h"
#include "Trace.h"
#include "engines/EngineCatalogue.h"
#include "net/AdAddress.h"
#include "net/Exits.h"
#include "net/HttpClient.h"
#include "run/GatherRun.h"
#include "run/LevelWalk.h"
#include "store/ProgressFile.h"
#include "store/RunFiles.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QIcon>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <QToolButton>
#include <QtConcurrent/QtConcurrentRun>

// Set to 1 once a run has started and back to 0 by showIdle; while it is 1, the start button acts
// as stop-and-save.
int DialogGatherKeyWord::runState = 0;

namespace {

// The start button's two captions: kStartText while idle, kStopText while a run goes on.
const QString kTitle = QStringLiteral("提示");
const QString kStartText = QStringLiteral("开始采集");
const QString kStopText = QStringLiteral("停止并保存进度");

} // namespace

DialogGatherKeyWord::DialogGatherKeyWord(QWidget* parent) : QFrame(parent)
{
    // Builds every widget used below and sets the form's own icon, which the next check looks at.
    setupUi(this);
    // The form reads icon/dialog.png under the working directory. Where there is none, as for
    // an installed program, the window takes the icon compiled into it.
    if (windowIcon().availableSizes().isEmpty())
        setWindowIcon(builtInIcon());
    // Owned through its parent, but the destructor deletes it explicitly after cutting its
    // connections.
    gatherRun = new GatherRun(this);
    connect(gatherRun, &GatherRun::logLine, this, &DialogGatherKeyWord::appendLog);
    connect(gatherRun, &GatherRun::snapshotChanged, this, &DialogGatherKeyWord::takeOverSnapshot);
    connect(gatherRun, &GatherRun::ended, this, &DialogGatherKeyWord::onRunEnded);
    // Every restart of the timer takes the interval as it then stands.
    connect(spinBoxGatherInteval, &QSpinBox::valueChanged, gatherRun,
            &GatherRun::setIntervalSeconds);
    setUpRunStatus();
    setUpAdvertisement();
}

void DialogGatherKeyWord::setUpRunStatus()
{
    // Both sit in groupBox_3 where the form leaves it empty: the strip under the log, and the
    // space right of the start button. No widget of the form moves.
    labelRunStatus = new RunStatusLine(groupBox_3);
    labelRunStatus->setObjectName(QStringLiteral("labelRunStatus"));
    // Pixel positions inside groupBox_3, chosen to fill space the form leaves free.
    labelRunStatus->setGeometry(10, 342, 341, 16);
    toolButtonKeywordTree = new QToolButton(groupBox_3);
    toolButtonKeywordTree->setObjectName(QStringLiteral("toolButtonKeywordTree"));
    toolButtonKeywordTree->setGeometry(240, 25, 71, 31);
    toolButtonKeywordTree->setText(QStringLiteral("词树"));
    toolButtonKeywordTree->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    toolButtonKeywordTree->setToolTip(QStringLiteral("查看采集到的词的树状关系 (Ctrl+T)"));
    // Tab goes from the start button to the tree button, then to the log.
    setTabOrder(toolButtonStartGather, toolButtonKeywordTree);
    setTabOrder(toolButtonKeywordTree, plainTextEdit);
    // The window that openKeywordTree returns is not needed here.
    connect(toolButtonKeywordTree, &QToolButton::clicked, this, [this] { openKeywordTree(); });

    // Created stopped; on_toolButtonStartGather_clicked starts it and onRunEnded stops it.
    statusTimer = new QTimer(this);
    statusTimer->setInterval(statusIntervalMs);
    connect(statusTimer, &QTimer::timeout, this, &DialogGatherKeyWord::showRunStatus);
}

void DialogGatherKeyWord::showRunStatus()
{
    // An invalid clock (no run yet, or one already ended) shows 0 ms.
    runFacts.elapsedMs = runClock.isValid() ? runClock.elapsed() : 0;
    labelRunStatus->showRun(gatherRun->snapshot(), runFacts);
}

DialogGatherKeyWord::~DialogGatherKeyWord()
{
    // The pool task holds a raw pointer to adFetchCancel, so it must finish before that member is
    // destroyed with the window.
    if (adFetchCancel) {
        adFetchCancel->request();
        adFetch.waitForFinished();
    }
    // The run ends its worker and closes its files as it goes; the window, half gone, hears
    // nothing of it.
    gatherRun->disconnect(this);
    // Deleted while the window's members still exist; nulled so later teardown finds nothing.
    delete gatherRun;
    gatherRun = nullptr;
}

QIcon DialogGatherKeyWord::builtInIcon()
{
    QIcon icon;
    // Three sizes of the same icon, so Qt can choose the closest one for each use.
    for (const int size : {48, 128, 256})
        icon.addFile(QStringLiteral(":/icons/kwgather-%1.png").arg(size), QSize(size, size));
    return icon;
}

QPoint DialogGatherKeyWord::placement(QSize desktop, QSize window)
{
    // Integer division truncates toward zero, so negative values are rounded down by hand: -5
    // gives -((1+5)/2) = -3, which is floor(-2.5). A desktop of 1920x1080 and a window of 800x600
    // give (560, 240-50 = 190).
    const auto floorHalf = [](int value) { return value >= 0 ? value / 2 : -((1 - value) / 2); };
    return {floorHalf(desktop.width() - window.width()),
            floorHalf(desktop.height() - window.height()) - 50};
}

void DialogGatherKeyWord::appendLog(const QString& line) { plainTextEdit->appendPlainText(line); }

void DialogGatherKeyWord::warn(const QString& text)
{
    QMessageBox::warning(this, kTitle, text);
}

// --- The gather task --------------------------------------------------------------------

int DialogGatherKeyWord::TellIfIncludeAndExclude(const QString& phrase) const
{
    // Calls the free function of the same name with the current task.
    return ::TellIfIncludeAndExclude(currentGatherTask, phrase);
}

GatherRun::StartRequest DialogGatherKeyWord::startRequest(const QList<EngineDefinition>& engines,
                                                          bool resume) const
{
    GatherRun::StartRequest request;
    request.form = {textEditKeyWord->toPlainText(), textEditIncludeWord->toPlainText(),
                    textEditExcludeWord->toPlainText(), textEditRelateWord->toPlainText(),
                    spinBoxGatherDepth->value()};
    request.outputPath = textEditSaveFilePos->toPlainText();
    request.engines = engines;
    // A record that carries the run's last written word resumes with it; an older one with
    // the window's own.
    if (resume && orignalGatherTask)
        request.resumeFrom = ProgressFile::Progress{*orignalGatherTask, orignalRunMarks};
    // Every run writes the tree beside the output file; a resume goes on with its run's file.
    request.edgesPath =
        request.resumeFrom
            ? RunFiles::resumeEdgesFilePath(request.resumeFrom->marks, request.outputPath)
            : RunFiles::edgesFilePath(request.outputPath);
    request.lastWriteFile = lastWriteFile;
    // The spin box counts seconds, so 5 becomes 5000 ms.
    request.intervalMs = spinBoxGatherInteval->value() * 1000;
    return request;
}

std::optional<QList<EngineDefinition>> DialogGatherKeyWord::tickedEngines()
{
    const Result<QList<EngineDefinition>> defined = loadEngines(QString());
    if (!defined) {
        warn(defined.errorString());
        return std::nullopt;
    }
    // The boxes name definitions; the Google box has none and queries nothing.
    QList<EngineDefinition> ticked;
    // Slot 0 is Baidu and slot 2 is Soso; slot 1 (Google) is never queried. A ticked box whose
    // name has no definition adds nothing.
    for (const auto& [slot, name] : {std::pair{0, "baidu"}, std::pair{2, "soso"}}) {
        if (destWebEnum[slot] == 0)
            continue;
        if (std::optional<EngineDefinition> engine = findEngine(*defined, QLatin1String(name)))
            ticked.append(*std::move(engine));
    }
    // Can be empty when no box with a definition is ticked.
    return ticked;
}

// --- Stop sequence ----------------------------------------------------------------------

void DialogGatherKeyWord::EventStopRunning()
{
    // Aborts a pending request; the tick in hand ends before the files are closed and the
    // position is saved. The run's end (onRunEnded) shows the window idle.
    gatherRun->stop();
    // The window shows idle at once; onRunEnded does so again when the run's end arrives.
    showIdle();
}

void DialogGatherKeyWord::showIdle()
{
    groupBoxLeftPanel->setEnabled(true);
    toolButtonStartGather->setText(kStartText);
    groupBoxLeftPanel->repaint();
    // A stop leaves no loaded record in force; only onRunEnded's failure path sets one again,
    // after its own showIdle.
    loadTask = false;
    ModifyAfterLoadTask = false;
    runState = 0;
}

// --- Level walk and gather tick ---------------------------------------------------------

int DialogGatherKeyWord::UpdateKeyword()
{
    const auto next = LevelWalk::nextWord(currentGatherTask, fileStorePath, webKeyword);
    // 1 once the level walk has no word left, else 0.
    return next == LevelWalk::NextWord::Exhausted ? 1 : 0;
}

void DialogGatherKeyWord::GatherBaidu()
{
    // The window has nothing more to do per tick than announce it.
    emit tickFinished();
}

void DialogGatherKeyWord::takeOverStart(const GatherRun::Snapshot& snapshot)
{
    // Each slot whose box is ticked names the run's output file; the others keep theirs.
    const std::array engineSlots{&destWebFile0, &destWebFile1, &destWebFile2};
    for (std::size_t slot = 0; slot < engineSlots.size(); ++slot) {
        if (destWebEnum[slot] != 0)
            *engineSlots[slot] = snapshot.output;
    }
    // A name comes back only when the snapshot's engines list contains it.
    const auto engineOf = [&](const char* name) -> std::optional<QString> {
        if (snapshot.engines.contains(QLatin1String(name)))
            return QString::fromLatin1(name);
        return std::nullopt;
    };
    seleBaidu = engineOf("baidu");
    seleGoogle = std::nullopt;
    seleSoso = engineOf("soso");
    // Can emit tickFinished when this first snapshot's query count differs from queriesSeen.
    takeOverSnapshot(snapshot);
}

void DialogGatherKeyWord::takeOverSnapshot(const GatherRun::Snapshot& snapshot)
{
    currentGatherTask = snapshot.task;
    lastWriteFile = snapshot.lastWriteFile;
    webKeyword = snapshot.webKeyword;
    destWebFile = snapshot.output;
    for (auto* slot : {&destWebFile0, &destWebFile1, &destWebFile2}) {
        // Refreshes whichever engine slot holds the output file, matched by path.
        if (*slot && (*slot)->path == snapshot.output.path)
            **slot = snapshot.output;
    }
    bsdDBM = snapshot.store;
    // Any change in the count counts as a tick: 3 then 3 emits nothing, 3 then 4 emits
    // tickFinished once.
    if (snapshot.queries != queriesSeen) {
        queriesSeen = snapshot.queries;
        GatherBaidu();
    }
}

void DialogGatherKeyWord::onRunEnded(const GatherRun::Ending& ending)
{
    // EventSaveProgress reads this right after calling stop(); if the ending has not arrived by
    // then, it leaves the form alone.
    lastEnding = ending;
    statusTimer->stop();
    // Shows the final elapsed time before the clock is invalidated.
    showRunStatus();
    runClock.invalidate();
    // showIdle clears loadTask, so the record below is taken only after it.
    showIdle();
    if (ending.closeFailed)
        warn(QStringLiteral("关闭写入文件失败"));
    if (ending.end != GatherRun::End::Failed)
        return;
    // A failed run saved its position: the window stands as after loading that file, so the
    // next start resumes from the failed word.
    if (ending.record) {
        currentGatherTask = ending.record->task;
        orignalGatherTask = ending.record->task;
        orignalRunMarks = ending.record->marks;
        loadTask = true;
        ModifyAfterLoadTask = false;
    }
}

// --- Progress file ----------------------------------------------------------------------

void DialogGatherKeyWord::EventSaveProgress()
{
    // Dropped so that an ending from an earlier run is not mistaken for this stop's.
    lastEnding.reset();
    EventStopRunning();
    if (!lastEnding || lastEnding->end != GatherRun::End::Stopped || !lastEnding->record) {
        // The form and the task stay as they are, so nothing typed is lost.
        return;
    }
    // The saved record's task, minus the four word lists cleared below, is what the next start
    // uses.
    currentGatherTask = lastEnding->record->task;

    // Clearing the keyword field makes its handler write "<cwd>/.txt" into the output field, so
    // the output field is cleared after it.
    textEditKeyWord->clear();
    textEditIncludeWord->clear();
    textEditExcludeWord->clear();
    textEditRelateWord->clear();
    textEditSaveFilePos->clear();
    plainTextEdit->clear();

    currentGatherTask.keyword.clear();
    currentGatherTask.include.clear();
    currentGatherTask.exclude.clear();
    currentGatherTask.relate.clear();
}

void DialogGatherKeyWord::on_toolButtonLoadTask_clicked()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("打开进度文件"),
                                                      QStringLiteral("."), QStringLiteral("*.todo"));
    if (path.isEmpty())
        return;
    const Result<ProgressFile::Progress> progress = ProgressFile::readProgress(path);
    if (!progress) {
        warn(progress.errorString());
        return;
    }
    const GatherTask* record = &progress->task;
    // Kept for a resume and for currentEdgesFile; the marks may be absent in an older file.
    orignalGatherTask = *record;
    orignalRunMarks = progress->marks;

    const auto fill = [](QTextEdit* field, const QStringList& entries) {
        field->clear();
        // Each entry ends with a newline, so the field ends with an empty line.
        for (const QString& entry : entries)
            field->insertPlainText(entry + QLatin1Char('\n'));
    };
    // Filling fires the fields' handlers, and the keyword handler overwrites the output path; the
    // record's path is written after them.
    fill(textEditKeyWord, record->keyword);
    fill(textEditIncludeWord, record->include);
    fill(textEditExcludeWord, record->exclude);
    fill(textEditRelateWord, record->relate);

    showOutputPath(withoutTrailingSpace(record->fileLoc));
    // A depth outside the box's range shows as the nearest bound, and the start then finds it
    // differs from the record and treats the task as changed.
    spinBoxGatherDepth->setValue(static_cast<int>(std::clamp<qint64>(
        record->levelDepthMax, spinBoxGatherDepth->minimum(), spinBoxGatherDepth->maximum())));

    // Set after filling, so the handlers that ran while filling marked nothing.
    loadTask = true;
    ModifyAfterLoadTask = false;
}

// --- Run control ------------------------------------------------------------------------

void DialogGatherKeyWord::on_toolButtonStartGather_clicked()
{
    // While running, the same button stops the run and saves its progress.
    if (runState == 1) {
        EventSaveProgress();
        return;
    }
    const std::optional<QList<EngineDefinition>> engines = tickedEngines();
    if (!engines)
        return;
    // The exits file is read at every start; a bad one stops the start.
    const Result<QList<Exit>> exits = loadExits(QString());
    if (!exits) {
        warn(exits.errorString());
        return;
    }
    // Changing the depth after a load counts as changing the task, even without any text being
    // edited.
    if (loadTask && orignalGatherTask &&
        orignalGatherTask->levelDepthMax != spinBoxGatherDepth->value()) {
        trace(QStringLiteral("spinBox value is not right, %1 %2")
                  .arg(orignalGatherTask->levelDepthMax)
                  .arg(spinBoxGatherDepth->value()));
        ModifyAfterLoadTask = true;
    }
    // Resumes only from a loaded record that has not been changed since.
    GatherRun::StartRequest request = startRequest(*engines, loadTask && !ModifyAfterLoadTask);
    request.exits = *exits;
    // A start that would be refused says so before it asks anything.
    if (const Result<void> refused = GatherRun::refusal(request); !refused) {
        warn(refused.errorString());
        return;
    }
    fileStorePath = request.outputPath;
    fileStorePathBak = fileStorePath + QStringLiteral(".bak");
    if (loadTask && ModifyAfterLoadTask) {
        const auto answer = QMessageBox::warning(
            this, kTitle, QStringLiteral("采集的条件已经改变，重新开始？"),
            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
        // Cancel leaves the loaded record and the form as they are.
        if (answer != QMessageBox::Ok)
            return;
    }

    // The form is locked before start() and unlocked again if the start fails.
    groupBoxLeftPanel->setEnabled(false);
    lastEnding.reset();
    if (const Result<void> started = gatherRun->start(request); !started) {
        groupBoxLeftPanel->setEnabled(true);
        // A refusal carries its own message; other failures, such as opening files, go to the
        // trace with detail and show a general box.
        if (started.failure().kind == Failure::Kind::Refused) {
            warn(started.errorString());
        } else {
            trace(QStringLiteral("open failed: %1").arg(started.errorString()));
            warn(QStringLiteral("打开写入文件失败"));
        }
        return;
    }
    toolButtonStartGather->setText(kStopText);
    groupBoxLeftPanel->repaint();
    toolButtonStartGather->repaint();
    // The timer belongs to the run; the window only holds a pointer to it.
    autoGatherTimerBaidu = gatherRun->timer();
    takeOverStart(gatherRun->snapshot());
    runState = 1;

    runOutputFile = request.outputPath;
    runEdgesFile = request.edgesPath;
    // Fields: elapsed time, number of keywords, whether the exits go beyond a lone direct one, and
    // whether a redis store is set.
    runFacts = {0, currentGatherTask.numKeyWord, !isDirectAlone(request.exits),
                request.redis.has_value()};
    runClock.start();
    statusTimer->start();
    // Draws the status once at once, rather than waiting for the first 250 ms tick.
    showRunStatus();
}

void DialogGatherKeyWord::on_textEditKeyWord_textChanged()
{
    const QString text = textEditKeyWord->toPlainText().trimmed();
    const QString firstLine = text.section(QLatin1Char('\n'), 0, 0);
    // "  apple\npear" gives "<cwd>/apple.txt" with native separators; an empty field gives
    // "<cwd>/.txt". The new path fires the output field's handler, which marks a loaded task
    // changed.
    showOutputPath(QDir::toNativeSeparators(QDir::currentPath()) + QDir::separator() + firstLine +
                   QStringLiteral(".txt"));
}

void DialogGatherKeyWord::markLoadedTaskChanged()
{
    // Edits count only after a load; before one, there is no record to differ from.
    if (loadTask)
        ModifyAfterLoadTask = true;
}

void DialogGatherKeyWord::on_textEditIncludeWord_textChanged() { markLoadedTaskChanged(); }
void DialogGatherKeyWord::on_textEditExcludeWord_textChanged() { markLoadedTaskChanged(); }
void DialogGatherKeyWord::on_textEditRelateWord_textChanged() { markLoadedTaskChanged(); }
void DialogGatherKeyWord::on_textEditSaveFilePos_textChanged() { markLoadedTaskChanged(); }

void DialogGatherKeyWord::on_tbnOpenFiledialog_clicked()
{
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("保存关键词"), filename,
                                                QStringLiteral("*.txt"));
    if (path.isEmpty())
        return;
    // A dot anywhere in the path, including in a folder name, counts as an extension. Only a path
    // that had .txt added is remembered as the next dialog's starting name.
    if (!path.contains(QLatin1Char('.'))) {
        path += QStringLiteral(".txt");
        filename = path;
    }
    showOutputPath(QDir::toNativeSeparators(path));
}

void DialogGatherKeyWord::showOutputPath(const QString& path)
{
    // Fires on_textEditSaveFilePos_textChanged, so a loaded task is marked changed.
    textEditSaveFilePos->setPlainText(path);
    // A long path shows its end, the file name, rather than its start.
    textEditSaveFilePos->moveCursor(QTextCursor::End);
    textEditSaveFilePos->ensureCursorVisible();
}

// --- Keyword tree ---------------------------------------------------------------------

QString DialogGatherKeyWord::currentEdgesFile() const
{
    QString output = withoutTrailingSpace(textEditSaveFilePos->toPlainText());
    // A stop clears the form: the tree is still the stopped run's.
    if (output.isEmpty())
        output = withoutTrailingSpace(runOutputFile);
    if (output.isEmpty())
        return {};
    // The path names the run's output file, so the run's own edges file applies, which may be a
    // resumed one.
    if (!runEdgesFile.isEmpty() &&
        RunFiles::isSameFile(withoutTrailingSpace(runOutputFile), output))
        return runEdgesFile;
    if (loadTask && orignalGatherTask &&
        RunFiles::isSameFile(withoutTrailingSpace(orignalGatherTask->fileLoc), output))
        return RunFiles::resumeEdgesFilePath(orignalRunMarks, output);
    return RunFiles::edgesFilePath(output);
}

KeywordTreeWindow* DialogGatherKeyWord::openKeywordTree()
{
    QString path = currentEdgesFile();
    // A missing file or an empty path leads to a dialog in the path's folder, or in the working
    // folder if there is no path.
    if (!QFileInfo(path).isFile()) {
        const QString folder =
            path.isEmpty() ? QDir::currentPath() : QFileInfo(path).absolutePath();
        path = QFileDialog::getOpenFileName(this, QStringLiteral("打开关系文件"), folder,
                                            QStringLiteral("关系文件 (*.edges.tsv);;所有文件 (*)"));
        if (path.isEmpty())
            return nullptr;
    }
    // QPointer entries become null when their window is destroyed; they are dropped before
    // matching.
    treeWindows.removeAll(nullptr);
    for (const QPointer<KeywordTreeWindow>& shown : std::as_const(treeWindows)) {
        // One window per file: an open one is brought to the front instead of opening a second.
        if (RunFiles::isSameFile(shown->filePath(), path)) {
            shown->show();
            shown->raise();
            shown->activateWindow();
            return shown;
        }
    }
    auto* window = new KeywordTreeWindow(this);
    // A window that could not open its file is deleted at once and never listed.
    if (const Result<void> opened = window->open(path); !opened) {
        delete window;
        warn(opened.errorString());
        return nullptr;
    }
    treeWindows.append(window);
    window->show();
    return window;
}

// --- Engine selection -------------------------------------------------------------------

void DialogGatherKeyWord::on_checkBoxBaidu_clicked() { destWebEnum[0] = ~destWebEnum[0]; }
// ~0 is -1 and ~-1 is 0, so each click toggles the slot between off and on; Baidu starts on.
void DialogGatherKeyWord::on_checkBoxGoogle_clicked() { destWebEnum[1] = ~destWebEnum[1]; }
void DialogGatherKeyWord::on_checkBoxSoso_clicked() { destWebEnum[2] = ~destWebEnum[2]; }

// --- Advertisement panel ----------------------------------------------------------------

void DialogGatherKeyWord::setUpAdvertisement()
{
    // The page is parented to the view and handles all of the panel's navigation; a clicked link
    // comes back through linkClicked.
    auto* page = new AdPage(webView);
    webView->setPage(page);
    connect(page, &AdPage::linkClicked, this, &DialogGatherKeyWord::webViewClickUrl);

    const QString host = Settings::adHost();
    // With no host set, the panel shows about:blank, nothing is fetched, and no log line is
    // written.
    if (host.isEmpty()) {
        showAdvertisement(std::nullopt);
        return;
    }
    // The fetch runs on the pool beside the window, which is shown at once; its result comes
    // back to this thread. The destructor ends a fetch still under way.
    adFetchCancel = std::make_unique<HttpClient::Cancel>();
    // The lambda copies the host and takes the raw cancel pointer; the destructor cancels the
    // fetch and waits for it.
    adFetch = QtConcurrent::run(
        [host, cancel = adFetchCancel.get()] { return AdAddress::fetch(host, cancel); });
    auto* watcher = new QFutureWatcher<std::optional<QByteArray>>(this);
    // The watcher lives on this thread, so showAdvertisement runs here; the watcher deletes itself
    // once it is used.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        showAdvertisement(adFetch.result());
    });
    watcher->setFuture(adFetch);
}

void DialogGatherKeyWord::showAdvertisement(const std::optional<QByteArray>& body)
{
    QString address = QStringLiteral("about:blank");
    // A set host with no body means the fetch failed and is logged; a body with no usable address
    // is traced (its first 200 bytes) and the panel stays blank.
    if (!Settings::adHost().isEmpty() || body) {
        if (body) {
            if (const auto page = AdAddress::pageAddress(*body))
                address = *page;
            else
                trace(QStringLiteral("advertisement address refused: %1")
                          .arg(QString::fromUtf8(body->left(200))));
        } else {
            appendLog(QStringLiteral("初始化...检测到网络异常"));
        }
    }
    trace(QStringLiteral("after urlopen \n"));
    trace(address);
    webView->setUrl(QUrl(address));
    // Emitted whatever the outcome, blank panel included.
    emit advertisementReady();
}

void DialogGatherKeyWord::webViewClickUrl(const QUrl& url)
{
    trace(QStringLiteral("The default webbrowser is"));
    trace(QStringLiteral("URL %1 received").arg(url.toString()));
    // Only web addresses are handed to the browser; anything else is traced and dropped.
    if (!AdAddress::isWebAddress(url)) {
        trace(QStringLiteral("link ignored, not a web address: %1").arg(url.toString()));
        return;
    }
    QProcess::startDetached(Settings::browserProgram(), {url.toString()});
}
