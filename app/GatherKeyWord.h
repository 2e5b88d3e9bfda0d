#pragma once

#include "GatherTask.h"
#include "RunStatusLine.h"
#include "engines/EngineDefinition.h"
#include "run/GatherRun.h"
#include "store/ProgressFile.h"
#include "ui_GatherKeyWord.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFrame>
#include <QFuture>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QUrl>

#include <array>
#include <memory>
#include <optional>

class KeywordTreeWindow;
class QIcon;
class QTimer;
class QToolButton;
namespace HttpClient {
class Cancel;
}

// The main window: turns the form into a start request for a run of the engine (GatherRun,
// whose ticks run on a worker thread), and shows its snapshots, log lines and end, and
// boxes. The form's handlers are connected by name.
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

    // The run; it owns the output file, the store, the engines and the timer. The members
    // below describe them, for the current or last run, as its snapshots tell.
    GatherRun* gatherRun = nullptr;
    std::optional<GatherRun::FileState> destWebFile;
    std::optional<GatherRun::FileState> destWebFile0;
    std::optional<GatherRun::FileState> destWebFile1;
    std::optional<GatherRun::FileState> destWebFile2;
    std::optional<GatherRun::FileState> bsdDBM;

    // The engines that the run's Baidu, Google and Soso slots ask, by name; none for a slot
    // that was off at the last start (the Google box never has one).
    std::optional<QString> seleBaidu;
    std::optional<QString> seleGoogle;
    std::optional<QString> seleSoso;

    QTimer* autoGatherTimerBaidu = nullptr;

    // Beside the form, in space it leaves free: the run's status line under the log, and the
    // button (also Ctrl+T) that opens the keyword tree window of the current output file.
    RunStatusLine* labelRunStatus = nullptr;
    QToolButton* toolButtonKeywordTree = nullptr;
    // The status line is redrawn this often while a run goes on.
    static constexpr int statusIntervalMs = 250;

    // The edges file that the tree window shows for the output path in the form: the current
    // or last run's when the path is its output, the loaded record's when it names one, else
    // the default one beside the output file. Empty when there is no output path.
    QString currentEdgesFile() const;
    // Opens (or raises) the keyword tree window over currentEdgesFile(); where there is no
    // such file yet, over one chosen with a file dialog. The window, or none.
    KeywordTreeWindow* openKeywordTree();

    // The program's own icon (a resource made from dist/icons/), for when the working
    // directory has no icon/dialog.png.
    static QIcon builtInIcon();

    // Where the entry puts a window of `window` size on a desktop of `desktop` size: centred
    // by floor division, then 50 pixels up.
    static QPoint placement(QSize desktop, QSize window);

    int TellIfIncludeAndExclude(const QString& phrase) const;
    // The definitions of the ticked engine boxes, read anew from the built-ins and the
    // user's file; nothing (after a box saying why) when the user's file is not valid.
    std::optional<QList<EngineDefinition>> tickedEngines();
    int UpdateKeyword();
    void EventSaveProgress();
    void EventStopRunning();

signals:
    // After every gather tick, whatever its end; lets a caller follow a run tick by tick.
    void tickFinished();
    // The advertisement fetch has ended and the panel points at its address.
    void advertisementReady();

public slots:
    // The window's part of a gather tick: called once the window has taken over the snapshot
    // that follows a tick (also the run's last, which ends it).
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
    // The start request of the form as it stands; `resume` from the loaded record.
    GatherRun::StartRequest startRequest(const QList<EngineDefinition>& engines, bool resume) const;
    void takeOverStart(const GatherRun::Snapshot& snapshot);
    void takeOverSnapshot(const GatherRun::Snapshot& snapshot);
    void onRunEnded(const GatherRun::Ending& ending);
    // The window as no run goes on: left panel enabled, the start text, runState 0.
    void showIdle();
    void setUpAdvertisement();
    void showAdvertisement(const std::optional<QByteArray>& body);

    void setUpRunStatus();
    void showRunStatus();

    // What the status line needs besides the snapshot, and the clock of the current run.
    RunStatusLine::RunFacts runFacts;
    QElapsedTimer runClock;
    QTimer* statusTimer = nullptr;
    // The output and edges files of the current or last run started in this window.
    QString runOutputFile;
    QString runEdgesFile;
    QList<QPointer<KeywordTreeWindow>> treeWindows;

    // Ticks started, as the last snapshot said: a snapshot with more follows a tick.
    qint64 queriesSeen = 0;
    std::optional<GatherRun::Ending> lastEnding;
    std::unique_ptr<HttpClient::Cancel> adFetchCancel;
    QFuture<std::optional<QByteArray>> adFetch;
};
