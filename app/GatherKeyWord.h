#pragma once

#include "GatherTask.h"
#include "ui_GatherKeyWord.h"

#include <QFrame>
#include <QPoint>
#include <QSize>
#include <QUrl>

#include <array>
#include <memory>
#include <optional>

class MySele;
class OutputFile;
class SeenWordStore;
class QTimer;

// The main window: reads the form, drives a run of the engine through its timer, and shows
// boxes and log lines. The form's handlers are connected by name.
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
    bool loadTask = false;
    bool ModifyAfterLoadTask = false;

    QString filename;
    QString fileStorePath;
    QString fileStorePathBak;
    QString webKeyword;
    QString lastWriteFile;

    std::unique_ptr<OutputFile> destWebFile;
    OutputFile* destWebFile0 = nullptr;
    OutputFile* destWebFile1 = nullptr;
    OutputFile* destWebFile2 = nullptr;
    std::unique_ptr<SeenWordStore> bsdDBM;

    std::unique_ptr<MySele> seleBaidu;
    std::unique_ptr<MySele> seleGoogle;
    std::unique_ptr<MySele> seleSoso;

    QTimer* autoGatherTimerBaidu = nullptr;

    // Where the entry puts a window of `window` size on a desktop of `desktop` size: centred
    // by floor division, then 50 pixels up.
    static QPoint placement(QSize desktop, QSize window);

    void establishTask();
    int TellIfIncludeAndExclude(const QString& phrase) const;
    bool setPathfileHandle();
    void closePathfileHandle();
    int UpdateKeyword();
    void EventSaveProgress();
    void EventStopRunning();

signals:
    // After every gather tick, whatever its end; lets a caller follow a run tick by tick.
    void tickFinished();

public slots:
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
    bool rotateBackup();
    void setUpAdvertisement();
};
