#include "GatherKeyWord.h"

#include "AdPage.h"
#include "Settings.h"
#include "Trace.h"
#include "net/AdAddress.h"
#include "net/HttpClient.h"
#include "run/GatherRun.h"
#include "run/LevelWalk.h"
#include "run/MySele.h"
#include "store/OutputFile.h"
#include "store/ProgressFile.h"
#include "store/RunFiles.h"
#include "store/SeenWordStore.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

int DialogGatherKeyWord::runState = 0;

namespace {

const QString kTitle = QStringLiteral("提示");
const QString kStartText = QStringLiteral("开始采集");
const QString kStopText = QStringLiteral("停止并保存进度");

} // namespace

DialogGatherKeyWord::DialogGatherKeyWord(QWidget* parent) : QFrame(parent)
{
    setupUi(this);
    // The form reads icon/dialog.png under the working directory. Where there is none, as for
    // an installed program, the window takes the icon compiled into it.
    if (windowIcon().availableSizes().isEmpty())
        setWindowIcon(builtInIcon());
    gatherRun = new GatherRun(this);
    connect(gatherRun, &GatherRun::logLine, this, &DialogGatherKeyWord::appendLog);
    connect(gatherRun, &GatherRun::tickFinished, this, &DialogGatherKeyWord::GatherBaidu);
    connect(gatherRun, &GatherRun::ended, this,
            [this](GatherRun::End end) { onRunEnded(static_cast<int>(end)); });
    // Every restart of the timer takes the interval as it then stands.
    connect(spinBoxGatherInteval, &QSpinBox::valueChanged, gatherRun,
            &GatherRun::setIntervalSeconds);
    setUpAdvertisement();
}

DialogGatherKeyWord::~DialogGatherKeyWord()
{
    if (adFetch.joinable()) {
        adFetchCancel->request();
        adFetch.join();
    }
    // The run ends its worker and closes its files as it goes; the window, half gone, hears
    // nothing of it.
    gatherRun->disconnect(this);
    delete gatherRun;
    gatherRun = nullptr;
}

QIcon DialogGatherKeyWord::builtInIcon()
{
    QIcon icon;
    for (const int size : {48, 128, 256})
        icon.addFile(QStringLiteral(":/icons/kwgather-%1.png").arg(size), QSize(size, size));
    return icon;
}

QPoint DialogGatherKeyWord::placement(QSize desktop, QSize window)
{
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

void DialogGatherKeyWord::establishTask()
{
    const TaskForm form{textEditKeyWord->toPlainText(), textEditIncludeWord->toPlainText(),
                        textEditExcludeWord->toPlainText(), textEditRelateWord->toPlainText(),
                        spinBoxGatherDepth->value()};
    const bool resume = loadTask && !ModifyAfterLoadTask && orignalGatherTask;
    ::establishTask(currentGatherTask, form, resume ? &*orignalGatherTask : nullptr,
                    [this](const QString& line) { appendLog(line); });
}

int DialogGatherKeyWord::TellIfIncludeAndExclude(const QString& phrase) const
{
    return ::TellIfIncludeAndExclude(currentGatherTask, phrase);
}

// --- Output file and seen-word store ----------------------------------------------------

std::optional<QList<EngineDefinition>> DialogGatherKeyWord::tickedEngines()
{
    const Result<QList<EngineDefinition>> defined = loadEngines(QString());
    if (!defined) {
        warn(defined.errorString());
        return std::nullopt;
    }
    // The boxes name definitions; the Google box has none and queries nothing.
    QList<EngineDefinition> ticked;
    for (const auto& [slot, name] : {std::pair{0, "baidu"}, std::pair{2, "soso"}}) {
        if (destWebEnum[slot] == 0)
            continue;
        if (std::optional<EngineDefinition> engine = findEngine(*defined, QLatin1String(name)))
            ticked.append(*std::move(engine));
    }
    return ticked;
}

bool DialogGatherKeyWord::setPathfileHandle()
{
    if (const Result<void> opened =
            gatherRun->open(fileStorePath, currentGatherTask.keyword.value(0), runEngines);
        !opened) {
        trace(QStringLiteral("open failed: %1").arg(opened.errorString()));
        warn(QStringLiteral("打开写入文件失败"));
        return false;
    }
    destWebFile = gatherRun->outputFile();
    bsdDBM = gatherRun->seenWordStore();
    if (destWebEnum[0] != 0)
        destWebFile0 = destWebFile;
    if (destWebEnum[1] != 0)
        destWebFile1 = destWebFile;
    if (destWebEnum[2] != 0)
        destWebFile2 = destWebFile;
    seleBaidu = gatherRun->scraper(QStringLiteral("baidu"));
    seleGoogle = nullptr;
    seleSoso = gatherRun->scraper(QStringLiteral("soso"));
    return true;
}

void DialogGatherKeyWord::closePathfileHandle()
{
    if (!gatherRun->closeOutputFile())
        warn(QStringLiteral("关闭写入文件失败"));
}

// --- Stop sequence ----------------------------------------------------------------------

void DialogGatherKeyWord::EventStopRunning()
{
    // Aborts a pending request; the tick in hand ends before the files are closed.
    gatherRun->halt();
    takeOverRunState();
    groupBoxLeftPanel->setEnabled(true);
    toolButtonStartGather->setText(kStartText);
    groupBoxLeftPanel->repaint();
    loadTask = false;
    ModifyAfterLoadTask = false;
    runState = 0;
    closePathfileHandle();
    gatherRun->closeStore();
}

// --- Level walk and gather tick ---------------------------------------------------------

int DialogGatherKeyWord::UpdateKeyword()
{
    const auto next = LevelWalk::nextWord(currentGatherTask, fileStorePath, webKeyword);
    return next == LevelWalk::NextWord::Exhausted ? 1 : 0;
}

void DialogGatherKeyWord::GatherBaidu()
{
    takeOverRunState();
    emit tickFinished();
}

void DialogGatherKeyWord::takeOverRunState()
{
    if (!gatherRun->outputFile())
        return;
    currentGatherTask = gatherRun->task();
    lastWriteFile = gatherRun->lastWriteFile();
    webKeyword = gatherRun->webKeyword();
}

void DialogGatherKeyWord::onRunEnded(int end)
{
    EventStopRunning();
    if (static_cast<GatherRun::End>(end) != GatherRun::End::Failed)
        return;
    // A failed run saved its position: the window stands as after loading that file, so the
    // next start resumes from the failed word.
    if (const auto record = gatherRun->savedProgress()) {
        currentGatherTask = *record;
        orignalGatherTask = *record;
        orignalRunMarks = gatherRun->savedMarks();
        loadTask = true;
        ModifyAfterLoadTask = false;
    }
}

// --- Progress file ----------------------------------------------------------------------

void DialogGatherKeyWord::EventSaveProgress()
{
    EventStopRunning();
    if (!gatherRun->saveStopped(spinBoxGatherDepth->value())) {
        // The form and the task stay as they are, so nothing typed is lost.
        return;
    }
    currentGatherTask = gatherRun->task();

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
    orignalGatherTask = *record;
    orignalRunMarks = progress->marks;

    const auto fill = [](QTextEdit* field, const QStringList& entries) {
        field->clear();
        for (const QString& entry : entries)
            field->insertPlainText(entry + QLatin1Char('\n'));
    };
    fill(textEditKeyWord, record->keyword);
    fill(textEditIncludeWord, record->include);
    fill(textEditExcludeWord, record->exclude);
    fill(textEditRelateWord, record->relate);

    showOutputPath(withoutTrailingSpace(record->fileLoc));
    spinBoxGatherDepth->setValue(static_cast<int>(std::clamp<qint64>(
        record->levelDepthMax, spinBoxGatherDepth->minimum(), spinBoxGatherDepth->maximum())));

    loadTask = true;
    ModifyAfterLoadTask = false;
}

// --- Run control ------------------------------------------------------------------------

void DialogGatherKeyWord::on_toolButtonStartGather_clicked()
{
    const QString keywords = textEditKeyWord->toPlainText().trimmed();
    if (runState == 1) {
        EventSaveProgress();
        return;
    }
    const std::optional<QList<EngineDefinition>> engines = tickedEngines();
    if (!engines)
        return;
    const QString path = textEditSaveFilePos->toPlainText();
    if (const QString refusal =
            GatherRun::startRefusal(keywords, *engines, path, spinBoxGatherDepth->value());
        !refusal.isEmpty()) {
        warn(refusal);
        return;
    }
    fileStorePath = path;
    fileStorePathBak = fileStorePath + QStringLiteral(".bak");
    runEngines = *engines;

    if (loadTask && orignalGatherTask &&
        orignalGatherTask->levelDepthMax != spinBoxGatherDepth->value()) {
        trace(QStringLiteral("spinBox value is not right, %1 %2")
                  .arg(orignalGatherTask->levelDepthMax)
                  .arg(spinBoxGatherDepth->value()));
        ModifyAfterLoadTask = true;
    }
    if (loadTask && ModifyAfterLoadTask) {
        const auto answer = QMessageBox::warning(
            this, kTitle, QStringLiteral("采集的条件已经改变，重新开始？"),
            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
        if (answer != QMessageBox::Ok)
            return;
    }
    const bool resume = loadTask && !ModifyAfterLoadTask;
    // Every check comes before anything is moved or deleted.
    if (const QString refusal =
            RunFiles::startFilesRefusal(fileStorePath, {}, !resume).errorString();
        !refusal.isEmpty()) {
        warn(refusal);
        return;
    }
    if (!resume) {
        if (const QString refusal = RunFiles::clearForFreshStart(fileStorePath, {}).errorString();
            !refusal.isEmpty()) {
            warn(refusal);
            return;
        }
    }
    RunFiles::removeStaleProgressTemps(RunFiles::progressFilePath(fileStorePath));

    groupBoxLeftPanel->setEnabled(false);
    establishTask();
    if (!setPathfileHandle()) {
        groupBoxLeftPanel->setEnabled(true);
        return;
    }
    toolButtonStartGather->setText(kStopText);
    groupBoxLeftPanel->repaint();
    toolButtonStartGather->repaint();

    autoGatherTimerBaidu = gatherRun->timer();
    // A record that carries the run's last written word resumes with it; an older one with
    // the window's own.
    const std::optional<ProgressFile::RunMarks> marks =
        resume ? orignalRunMarks : std::optional<ProgressFile::RunMarks>();
    if (marks)
        lastWriteFile = marks->lastWriteFile;
    gatherRun->start(currentGatherTask, lastWriteFile, spinBoxGatherInteval->value(), resume,
                     marks);
    runState = 1;
}

void DialogGatherKeyWord::on_textEditKeyWord_textChanged()
{
    const QString text = textEditKeyWord->toPlainText().trimmed();
    const QString firstLine = text.section(QLatin1Char('\n'), 0, 0);
    showOutputPath(QDir::toNativeSeparators(QDir::currentPath()) + QDir::separator() + firstLine +
                   QStringLiteral(".txt"));
}

void DialogGatherKeyWord::markLoadedTaskChanged()
{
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
    if (!path.contains(QLatin1Char('.'))) {
        path += QStringLiteral(".txt");
        filename = path;
    }
    showOutputPath(QDir::toNativeSeparators(path));
}

void DialogGatherKeyWord::showOutputPath(const QString& path)
{
    textEditSaveFilePos->setPlainText(path);
    // A long path shows its end, the file name, rather than its start.
    textEditSaveFilePos->moveCursor(QTextCursor::End);
    textEditSaveFilePos->ensureCursorVisible();
}

// --- Engine selection -------------------------------------------------------------------

void DialogGatherKeyWord::on_checkBoxBaidu_clicked() { destWebEnum[0] = ~destWebEnum[0]; }
void DialogGatherKeyWord::on_checkBoxGoogle_clicked() { destWebEnum[1] = ~destWebEnum[1]; }
void DialogGatherKeyWord::on_checkBoxSoso_clicked() { destWebEnum[2] = ~destWebEnum[2]; }

// --- Advertisement panel ----------------------------------------------------------------

void DialogGatherKeyWord::setUpAdvertisement()
{
    auto* page = new AdPage(webView);
    webView->setPage(page);
    connect(page, &AdPage::linkClicked, this, &DialogGatherKeyWord::webViewClickUrl);

    const QString host = Settings::adHost();
    if (host.isEmpty()) {
        showAdvertisement(std::nullopt);
        return;
    }
    // The fetch runs beside the window, which is shown at once; its result comes back to
    // this thread. The destructor ends a fetch still under way.
    adFetchCancel = std::make_unique<HttpClient::Cancel>();
    adFetch = std::thread([this, host, cancel = adFetchCancel.get()] {
        const std::optional<QByteArray> body = AdAddress::fetch(host, cancel);
        if (cancel->requested())
            return;
        QMetaObject::invokeMethod(
            this, [this, body] { showAdvertisement(body); }, Qt::QueuedConnection);
    });
}

void DialogGatherKeyWord::showAdvertisement(const std::optional<QByteArray>& body)
{
    if (adFetch.joinable())
        adFetch.join();
    QString address = QStringLiteral("about:blank");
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
    emit advertisementReady();
}

void DialogGatherKeyWord::webViewClickUrl(const QUrl& url)
{
    trace(QStringLiteral("The default webbrowser is"));
    trace(QStringLiteral("URL %1 received").arg(url.toString()));
    if (!AdAddress::isWebAddress(url)) {
        trace(QStringLiteral("link ignored, not a web address: %1").arg(url.toString()));
        return;
    }
    QProcess::startDetached(Settings::browserProgram(), {url.toString()});
}
