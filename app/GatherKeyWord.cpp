#include "GatherKeyWord.h"

#include "AdAddress.h"
#include "AdPage.h"
#include "LevelWalk.h"
#include "MySele.h"
#include "OutputFile.h"
#include "ProgressFile.h"
#include "RunFiles.h"
#include "SeenWordStore.h"
#include "Settings.h"
#include "Trace.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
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
    setUpAdvertisement();
}

DialogGatherKeyWord::~DialogGatherKeyWord() = default;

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

bool DialogGatherKeyWord::setPathfileHandle()
{
    auto output = std::make_unique<OutputFile>();
    auto store = std::make_unique<SeenWordStore>();
    const QString firstSeed = currentGatherTask.keyword.value(0);
    if (!RunFiles::open(fileStorePath, firstSeed, *output, *store)) {
        warn(QStringLiteral("打开写入文件失败"));
        return false;
    }
    destWebFile = std::move(output);
    bsdDBM = std::move(store);
    if (destWebEnum[0] != 0)
        destWebFile0 = destWebFile.get();
    if (destWebEnum[1] != 0)
        destWebFile1 = destWebFile.get();
    if (destWebEnum[2] != 0)
        destWebFile2 = destWebFile.get();
    return true;
}

void DialogGatherKeyWord::closePathfileHandle()
{
    if (destWebFile && !destWebFile->close())
        warn(QStringLiteral("关闭写入文件失败"));
}

// --- Stop sequence ----------------------------------------------------------------------

void DialogGatherKeyWord::EventStopRunning()
{
    if (autoGatherTimerBaidu)
        autoGatherTimerBaidu->stop();
    groupBoxLeftPanel->setEnabled(true);
    toolButtonStartGather->setText(kStartText);
    groupBoxLeftPanel->repaint();
    loadTask = false;
    ModifyAfterLoadTask = false;
    runState = 0;
    closePathfileHandle();
    if (bsdDBM)
        bsdDBM->close();
}

// --- Level walk and gather tick ---------------------------------------------------------

int DialogGatherKeyWord::UpdateKeyword()
{
    const auto next = LevelWalk::nextWord(currentGatherTask, fileStorePath, webKeyword);
    return next == LevelWalk::NextWord::Exhausted ? 1 : 0;
}

void DialogGatherKeyWord::GatherBaidu()
{
    autoGatherTimerBaidu->stop();
    const LevelWalk::Tick tick =
        LevelWalk::runTick(currentGatherTask, webKeyword, lastWriteFile, fileStorePath,
                           seleBaidu.get(), seleSoso.get(),
                           [this](const QString& line) { appendLog(line); });

    switch (tick.outcome) {
    case LevelWalk::Tick::Outcome::Completed: {
        EventStopRunning();
        appendLog(QStringLiteral("采集全部完成，总计采集词数 %1").arg(currentGatherTask.numKeyWord));
        const QString progress = RunFiles::progressFilePath(fileStorePath);
        if (QFileInfo::exists(progress))
            QFile::remove(progress);
        break;
    }
    case LevelWalk::Tick::Outcome::RequestFailed:
        EventStopRunning();
        appendLog(QStringLiteral("网络异常，采集终止"));
        break;
    case LevelWalk::Tick::Outcome::Failed:
        EventStopRunning();
        appendLog(tick.message);
        break;
    case LevelWalk::Tick::Outcome::Continue:
        autoGatherTimerBaidu->start(spinBoxGatherInteval->value() * 1000);
        break;
    }
    emit tickFinished();
}

// --- Progress file ----------------------------------------------------------------------

void DialogGatherKeyWord::EventSaveProgress()
{
    EventStopRunning();
    appendLog(QStringLiteral("采集停止，已经采集词数 %1").arg(currentGatherTask.numKeyWord));

    const QString path = RunFiles::progressFilePath(fileStorePath);
    currentGatherTask.fileLoc = fileStorePath;
    currentGatherTask.levelDepthMax = spinBoxGatherDepth->value();
    trace(QStringLiteral("original file path is %1").arg(path));
    if (!ProgressFile::writeProgressFile(path, currentGatherTask)) {
        // The form and the task stay as they are, so nothing typed is lost.
        appendLog(QStringLiteral("保存进度文件失败：%1").arg(path));
        return;
    }

    textEditKeyWord->clear();
    textEditIncludeWord->clear();
    textEditExcludeWord->clear();
    textEditRelateWord->clear();
    textEditSaveFilePos->clear();
    plainTextEdit->clear();

    trace(QStringLiteral("save levelWord %1").arg(currentGatherTask.levelWord));
    trace(QStringLiteral("save keyWordPos %1").arg(currentGatherTask.keyWordPos));
    trace(QStringLiteral("save levelDepth %1").arg(currentGatherTask.levelDepth));
    trace(QStringLiteral("save levelDepthMax %1").arg(currentGatherTask.levelDepthMax));
    trace(QStringLiteral("save wholeIndex %1").arg(currentGatherTask.wholeIndex));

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
    const auto record = ProgressFile::readProgressFile(path);
    if (!record) {
        warn(QStringLiteral("无法读取进度文件：%1").arg(QDir::toNativeSeparators(path)));
        return;
    }
    orignalGatherTask = *record;

    const auto fill = [](QTextEdit* field, const QStringList& entries) {
        field->clear();
        for (const QString& entry : entries)
            field->insertPlainText(entry + QLatin1Char('\n'));
    };
    fill(textEditKeyWord, record->keyword);
    fill(textEditIncludeWord, record->include);
    fill(textEditExcludeWord, record->exclude);
    fill(textEditRelateWord, record->relate);

    QString location = record->fileLoc;
    while (!location.isEmpty() && location.back().isSpace())
        location.chop(1);
    textEditSaveFilePos->setPlainText(location);
    spinBoxGatherDepth->setValue(static_cast<int>(std::clamp<qint64>(
        record->levelDepthMax, spinBoxGatherDepth->minimum(), spinBoxGatherDepth->maximum())));

    loadTask = true;
    ModifyAfterLoadTask = false;
}

// --- Run control ------------------------------------------------------------------------

bool DialogGatherKeyWord::rotateBackup()
{
    // Only a regular file is moved aside: a folder or a device at the output path is left
    // where it is and fails later, at the opening.
    if (!QFileInfo(fileStorePath).isFile())
        return true;
    if (QFileInfo::exists(fileStorePathBak) && !QFile::remove(fileStorePathBak))
        return false;
    return QFile::rename(fileStorePath, fileStorePathBak);
}

void DialogGatherKeyWord::on_toolButtonStartGather_clicked()
{
    const QString keywords = textEditKeyWord->toPlainText().trimmed();
    if (runState == 1) {
        EventSaveProgress();
        return;
    }
    if (keywords.isEmpty()) {
        warn(QStringLiteral("请输入要查询的关键词"));
        return;
    }
    if (destWebEnum[0] == 0 && destWebEnum[1] == 0 && destWebEnum[2] == 0) {
        warn(QStringLiteral("请至少选择一个搜索引擎"));
        return;
    }

    fileStorePath = textEditSaveFilePos->toPlainText();
    fileStorePathBak = fileStorePath + QStringLiteral(".bak");
    if (RunFiles::isOwnProgressFile(fileStorePath)) {
        warn(QStringLiteral("文件存放位置不能以 .todo 结尾：进度文件会覆盖采集到的关键词"));
        return;
    }
    if (spinBoxGatherDepth->value() < 1) {
        warn(QStringLiteral("采集深度至少为 1"));
        return;
    }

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
    if ((!loadTask || ModifyAfterLoadTask) && !rotateBackup()) {
        warn(QStringLiteral("无法把原有的输出文件移到备份 %1，采集没有开始")
                 .arg(QDir::toNativeSeparators(fileStorePathBak)));
        return;
    }

    groupBoxLeftPanel->setEnabled(false);
    establishTask();
    if (!setPathfileHandle()) {
        groupBoxLeftPanel->setEnabled(true);
        return;
    }
    toolButtonStartGather->setText(kStopText);
    groupBoxLeftPanel->repaint();
    toolButtonStartGather->repaint();

    if (autoGatherTimerBaidu)
        autoGatherTimerBaidu->deleteLater();
    autoGatherTimerBaidu = new QTimer(this);
    autoGatherTimerBaidu->setSingleShot(false);

    seleBaidu.reset();
    seleGoogle.reset();
    seleSoso.reset();
    const LogFunction log = [this](const QString& line) { appendLog(line); };
    const MySele::Filter filter = [this](const QString& phrase) {
        return TellIfIncludeAndExclude(phrase);
    };
    if (destWebEnum[0] != 0)
        seleBaidu = std::make_unique<MySeleBaidu>(destWebFile0, log, bsdDBM.get(), filter);
    if (destWebEnum[1] != 0)
        seleGoogle = std::make_unique<MySeleGoogle>(destWebFile1, log, bsdDBM.get(), filter);
    if (destWebEnum[2] != 0)
        seleSoso = std::make_unique<MySeleSoso>(destWebFile2, log, bsdDBM.get(), filter);

    connect(autoGatherTimerBaidu, &QTimer::timeout, this, &DialogGatherKeyWord::GatherBaidu);
    autoGatherTimerBaidu->start(spinBoxGatherInteval->value() * 1000);
    runState = 1;
}

void DialogGatherKeyWord::on_textEditKeyWord_textChanged()
{
    const QString text = textEditKeyWord->toPlainText().trimmed();
    const QString firstLine = text.section(QLatin1Char('\n'), 0, 0);
    textEditSaveFilePos->setPlainText(QDir::toNativeSeparators(QDir::currentPath()) +
                                      QDir::separator() + firstLine + QStringLiteral(".txt"));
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
    textEditSaveFilePos->setPlainText(QDir::toNativeSeparators(path));
}

// --- Engine selection -------------------------------------------------------------------

void DialogGatherKeyWord::on_checkBoxBaidu_clicked() { destWebEnum[0] = ~destWebEnum[0]; }
void DialogGatherKeyWord::on_checkBoxGoogle_clicked() { destWebEnum[1] = ~destWebEnum[1]; }
void DialogGatherKeyWord::on_checkBoxSoso_clicked() { destWebEnum[2] = ~destWebEnum[2]; }

// --- Advertisement panel ----------------------------------------------------------------

void DialogGatherKeyWord::setUpAdvertisement()
{
    QString address = QStringLiteral("about:blank");
    const QString host = Settings::adHost();
    if (!host.isEmpty()) {
        if (const auto body = AdAddress::fetch(host)) {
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

    auto* page = new AdPage(webView);
    webView->setPage(page);
    webView->setUrl(QUrl(address));
    connect(page, &AdPage::linkClicked, this, &DialogGatherKeyWord::webViewClickUrl);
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
