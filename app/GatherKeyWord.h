#pragma once

#include "GatherTask.h"
#include "engines/EngineDefinition.h"
#include "store/ProgressFile.h"
#include "ui_GatherKeyWord.h"

#include <QFrame>
#include <QPoint>
#include <QSize>
#include <QUrl>

#include <array>
#include <memory>
#include <optional>
#include <thread>

class GatherRun;
class MySele;
class OutputFile;
class SeenWordStore;
class QIcon;
class QTimer;
namespace HttpClient {
class Cancel;
}

// The main window: reads the form, drives a run of the engine (GatherRun, whose ticks run on
// a worker thread), and shows boxes and log lines. The form's handlers are connected by name.
class DialogGatherKeyWord : public QFrame, public Ui_frame
{
    Q_OBJECT

public:
    explicit DialogGatherKeyWord(QWidget* parent = nullptr);
    ~DialogGatherKeyWord() override;

    // 0 idle, 1 running; shared by the class.
    static int runState;

    // Engine slots in the order Baidu, Google, Soso: 0 off, -1 on.
    std::array<int, 3> destWebEnum{-1, 0, 0};

    GatherTask currentGatherTask;
    std::optional<GatherTask> orignalGatherTask;
    // The loaded record's marks (its last written word, the file sizes it accounts for), when
    // it has them.
    std::optional<ProgressFile::RunMarks> orignalRunMarks;
    bool loadTask = false;
    bool ModifyAfterLoadTask = false;

    QString filename;
    QString fileStorePath;
    QString fileStorePathBak;
    QString webKeyword;
    QString lastWriteFile;

    // The run; it owns the output file, the store, the scrapers and the timer, and the
    // members below name them for the current or last run.
    GatherRun* gatherRun = nullptr;
    OutputFile* destWebFile = nullptr;
    OutputFile* destWebFile0 = nullptr;
    OutputFile* destWebFile1 = nullptr;
    OutputFile* destWebFile2 = nullptr;
    SeenWordStore* bsdDBM = nullptr;

    MySele* seleBaidu = nullptr;
    MySele* seleGoogle = nullptr;
    // The engines of the ticked boxes at the last start, as defined then.
    QList<EngineDefinition> runEngines;
    MySele* seleSoso = nullptr;

    QTimer* autoGatherTimerBaidu = nullptr;

    // The program's own icon (a resource made from dist/icons/), for when the working
    // directory has no icon/dialog.png.
    static QIcon builtInIcon();

    // Where the entry puts a window of `window` size on a desktop of `desktop` size: centred
    // by floor division, then 50 pixels up.
    static QPoint placement(QSize desktop, QSize window);

    void establishTask();
    int TellIfIncludeAndExclude(const QString& phrase) const;
    bool setPathfileHandle();
    // The definitions of the ticked engine boxes, read anew from the built-ins and the
    // user's file; nothing (after a box saying why) when the user's file is not valid.
    std::optional<QList<EngineDefinition>> tickedEngines();
    void closePathfileHandle();
    int UpdateKeyword();
    void EventSaveProgress();
    void EventStopRunning();

signals:
    // After every gather tick, whatever its end; lets a caller follow a run tick by tick.
    void tickFinished();
    // The advertisement fetch has ended and the panel points at its address.
    void advertisementReady();

public slots:
    // The window's part of a gather tick, after the run's worker has done the tick: takes
    // over the task and the words of the tick.
    void GatherBaidu();
    void webViewClickUrl(const QUrl& url);

    void on_textEditKeyWord_textChanged();
    void on_textEditIncludeWord_textChanged();
    void on_textEditExcludeWord_textChanged();
    void on_textEditRelateWord_textChanged();
    void on_textEditSaveFilePos_textChanged();
    void on_checkBoxBaidu_clicked();
    void on_checkBoxGoogle_clicked();
    void on_checkBoxSoso_clicked();
    void on_tbnOpenFiledialog_clicked();
    void on_toolButtonStartGather_clicked();
    void on_toolButtonLoadTask_clicked();

private:
    void appendLog(const QString& line);
    void warn(const QString& text);
    void markLoadedTaskChanged();
    // Puts `path` into the output path field, scrolled to its end.
    void showOutputPath(const QString& path);
    void takeOverRunState();
    void onRunEnded(int end);
    void setUpAdvertisement();
    void showAdvertisement(const std::optional<QByteArray>& body);

    std::unique_ptr<HttpClient::Cancel> adFetchCancel;
    std::thread adFetch;
};
