#include "GatherKeyWord.h"
#include "TempWorkDir.h"
#include "WindowTestMain.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QWebEngineView>

#include <algorithm>

class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void widgetTable_data();
    void widgetTable();
    void fieldSettings();
    void tabOrder();
    void placement_data();
    void placement();
    void engineBoxesFlipSelection();
    void establishTaskReadsTheForm();
    void logKeepsLastHundredLines();
    void icon_data();
    void icon();
    void widgetsKeepPlaceOnResize();
    void additionsLieInFreeSpace();

private:
    TempWorkDir work;
};

void TestWindow::widgetTable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    const auto row = [](const char* name, const char* cls, const char* parent, QRect rect,
                        const char* text) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(cls)
                            << QString::fromLatin1(parent) << rect << QString::fromUtf8(text);
    };
    row("groupBoxLeftPanel", "QGroupBox", "frame", {0, 134, 451, 361}, "任务设置");
    row("label", "QLabel", "groupBoxLeftPanel", {24, 49, 54, 12}, "关键词：");
    row("textEditKeyWord", "QTextEdit", "groupBoxLeftPanel", {79, 21, 141, 91}, "");
    row("label_4", "QLabel", "groupBoxLeftPanel", {5, 333, 81, 16}, "文件存放位置：");
    row("textEditSaveFilePos", "QTextEdit", "groupBoxLeftPanel", {90, 324, 211, 31}, "");
    row("tbnOpenFiledialog", "QToolButton", "groupBoxLeftPanel", {310, 330, 37, 18}, "...");
    row("label_5", "QLabel", "groupBoxLeftPanel", {20, 267, 54, 12}, "联想词：");
    row("textEditIncludeWord", "QTextEdit", "groupBoxLeftPanel", {80, 123, 141, 101}, "");
    row("label_6", "QLabel", "groupBoxLeftPanel", {20, 163, 54, 12}, "须包括：");
    row("textEditExcludeWord", "QTextEdit", "groupBoxLeftPanel", {300, 120, 141, 101}, "");
    row("label_7", "QLabel", "groupBoxLeftPanel", {230, 163, 54, 12}, "不能包括：");
    row("textEditRelateWord", "QTextEdit", "groupBoxLeftPanel", {80, 230, 141, 81}, "");
    row("label_8", "QLabel", "groupBoxLeftPanel", {5, 186, 71, 16}, "（每行一词）");
    row("label_9", "QLabel", "groupBoxLeftPanel", {220, 183, 71, 16}, "（每行一词）");
    row("label_10", "QLabel", "groupBoxLeftPanel", {0, 288, 71, 16}, "（每行一词）");
    row("label_20", "QLabel", "groupBoxLeftPanel", {2, 70, 71, 16}, "（每行一词）");
    row("toolButtonLoadTask", "QToolButton", "groupBoxLeftPanel", {260, 30, 111, 41}, "载入进度");
    row("label_11", "QLabel", "groupBoxLeftPanel", {230, 270, 61, 20}, "采集深度：");
    row("spinBoxGatherDepth", "QSpinBox", "groupBoxLeftPanel", {300, 271, 51, 21}, "");
    row("groupBox_3", "QGroupBox", "frame", {450, 133, 361, 361}, "开始采集");
    row("toolButtonStartGather", "QToolButton", "groupBox_3", {110, 20, 111, 41}, "开始采集");
    row("plainTextEdit", "QPlainTextEdit", "groupBox_3", {10, 70, 341, 271}, "");
    row("groupBox_2", "QGroupBox", "frame", {619, 5, 171, 101}, "请选择网站");
    row("verticalLayoutWidget", "QWidget", "groupBox_2", {6, 13, 91, 91}, "");
    row("checkBoxBaidu", "QCheckBox", "verticalLayoutWidget", {}, "百度");
    row("checkBoxGoogle", "QCheckBox", "verticalLayoutWidget", {}, "google");
    row("checkBoxSoso", "QCheckBox", "verticalLayoutWidget", {}, "搜搜");
    row("label_2", "QLabel", "frame", {616, 117, 81, 16}, "采集时间间隔：");
    row("spinBoxGatherInteval", "QSpinBox", "frame", {700, 112, 81, 22}, "");
    row("label_3", "QLabel", "frame", {786, 116, 54, 12}, "秒");
    row("webView", "QWebEngineView", "frame", {2, 0, 611, 131}, "");
}

void TestWindow::widgetTable()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    DialogGatherKeyWord window;
    QCOMPARE(window.objectName(), QStringLiteral("frame"));
    auto* widget = window.findChild<QWidget*>(name);
    QVERIFY(widget);
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(widget->parentWidget()->objectName(), parentName);
    if (!geometry.isNull())
        QCOMPARE(widget->geometry(), geometry);

    QString shown;
    if (auto* label = qobject_cast<QLabel*>(widget))
        shown = label->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        shown = button->text();
    else if (auto* box = qobject_cast<QGroupBox*>(widget))
        shown = box->title();
    QCOMPARE(shown, text);
}

void TestWindow::fieldSettings()
{
    DialogGatherKeyWord window;
    QCOMPARE(window.windowTitle(), QStringLiteral("关键词采集"));
    QCOMPARE(window.size(), QSize(811, 494));
    QCOMPARE(window.frameShape(), QFrame::StyledPanel);
    QCOMPARE(window.frameShadow(), QFrame::Raised);
    QVERIFY(!window.parentWidget());

    for (QTextEdit* field : {window.textEditKeyWord, window.textEditIncludeWord,
                             window.textEditExcludeWord, window.textEditRelateWord})
        QVERIFY(field->tabChangesFocus());
    QTextEdit* path = window.textEditSaveFilePos;
    QVERIFY(!path->tabChangesFocus());
    QCOMPARE(path->lineWrapMode(), QTextEdit::NoWrap);
    QCOMPARE(path->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(path->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(path->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(path->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(path->sizePolicy().horizontalStretch(), 0);

    QCOMPARE(window.spinBoxGatherDepth->minimum(), 0);
    QCOMPARE(window.spinBoxGatherDepth->maximum(), 1000);
    QCOMPARE(window.spinBoxGatherDepth->value(), 10);
    QCOMPARE(window.spinBoxGatherInteval->minimum(), 0);
    QCOMPARE(window.spinBoxGatherInteval->maximum(), 99);
    QCOMPARE(window.spinBoxGatherInteval->value(), 4);

    QCOMPARE(window.plainTextEdit->maximumBlockCount(), 100);
    QVERIFY(!window.plainTextEdit->isReadOnly());
    QVERIFY(window.checkBoxBaidu->isChecked());
    QVERIFY(!window.checkBoxGoogle->isEnabled());
    QVERIFY(!window.checkBoxGoogle->isChecked());
    QVERIFY(!window.checkBoxSoso->isChecked());
    QCOMPARE(window.verticalLayout->count(), 3);
    QCOMPARE(window.verticalLayout->itemAt(0)->widget(), window.checkBoxBaidu);
    QCOMPARE(window.verticalLayout->itemAt(1)->widget(), window.checkBoxGoogle);
    QCOMPARE(window.verticalLayout->itemAt(2)->widget(), window.checkBoxSoso);
    QCOMPARE(window.webView->url(), QUrl(QStringLiteral("about:blank")));
    QCOMPARE((std::array<int, 3>{-1, 0, 0}), window.destWebEnum);
    QCOMPARE(DialogGatherKeyWord::runState, 0);
    QVERIFY(!window.loadTask);
    QVERIFY(!window.ModifyAfterLoadTask);
    QCOMPARE(window.currentGatherTask, GatherTask());
    QVERIFY(window.plainTextEdit->toPlainText().isEmpty()); // no ad host set: nothing failed
}

void TestWindow::tabOrder()
{
    DialogGatherKeyWord window;
    const QStringList expected{
        "toolButtonLoadTask", "textEditKeyWord",   "textEditIncludeWord",  "textEditExcludeWord",
        "textEditRelateWord", "webView",           "textEditSaveFilePos",  "checkBoxBaidu",
        "checkBoxGoogle",     "checkBoxSoso",      "spinBoxGatherInteval", "spinBoxGatherDepth",
        "tbnOpenFiledialog",  "toolButtonStartGather", "plainTextEdit"};
    QStringList seen;
    QWidget* widget = window.toolButtonLoadTask;
    for (int steps = 0; steps < 1000 && seen.size() < expected.size(); ++steps) {
        if (expected.contains(widget->objectName()) && !seen.contains(widget->objectName()))
            seen.append(widget->objectName());
        widget = widget->nextInFocusChain();
    }
    QCOMPARE(seen, expected);
}

void TestWindow::placement_data()
{
    QTest::addColumn<QSize>("desktop");
    QTest::addColumn<QPoint>("position");
    QTest::newRow("1024x768") << QSize(1024, 768) << QPoint(106, 87);
    QTest::newRow("1920x1080") << QSize(1920, 1080) << QPoint(554, 243);
    QTest::newRow("800x600, negative x rounds down") << QSize(800, 600) << QPoint(-6, 3);
    QTest::newRow("640x480") << QSize(640, 480) << QPoint(-86, -57);
}

void TestWindow::placement()
{
    QFETCH(QSize, desktop);
    QFETCH(QPoint, position);
    QCOMPARE(DialogGatherKeyWord::placement(desktop, QSize(811, 494)), position);
}

void TestWindow::engineBoxesFlipSelection()
{
    DialogGatherKeyWord window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const auto click = [](QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2)); };
    click(window.checkBoxSoso);
    QCOMPARE((std::array<int, 3>{-1, 0, -1}), window.destWebEnum);
    QVERIFY(window.checkBoxSoso->isChecked());
    click(window.checkBoxBaidu);
    QCOMPARE((std::array<int, 3>{0, 0, -1}), window.destWebEnum);
    click(window.checkBoxSoso);
    QCOMPARE((std::array<int, 3>{0, 0, 0}), window.destWebEnum);
    click(window.checkBoxGoogle); // disabled: nothing changes
    QCOMPARE((std::array<int, 3>{0, 0, 0}), window.destWebEnum);
    QVERIFY(!window.checkBoxGoogle->isChecked());
    // Keyboard toggling goes through clicked() as well, once per press.
    window.checkBoxBaidu->setFocus();
    QTest::keyClick(window.checkBoxBaidu, Qt::Key_Space);
    QCOMPARE((std::array<int, 3>{-1, 0, 0}), window.destWebEnum);
}

void TestWindow::establishTaskReadsTheForm()
{
    // The task of a start is the form's: started with a long pause, so no tick runs.
    TempWorkDir folder;
    DialogGatherKeyWord window;
    window.textEditKeyWord->setPlainText(QStringLiteral("red\nblue"));
    window.textEditRelateWord->setPlainText(QStringLiteral("price cheap"));
    window.textEditIncludeWord->setPlainText(QStringLiteral("r"));
    window.textEditSaveFilePos->setPlainText(folder.filePath(QStringLiteral("red.txt")));
    window.spinBoxGatherDepth->setValue(3);
    window.spinBoxGatherInteval->setValue(99);
    window.toolButtonStartGather->click();
    QCOMPARE(DialogGatherKeyWord::runState, 1);
    const GatherTask task = window.currentGatherTask;
    QCOMPARE(task.wholeWords, (QStringList{"red", "red price", "red cheap", "blue", "blue price",
                                           "blue cheap"}));
    QCOMPARE(task.levelDepthMax, 3);
    QCOMPARE(window.plainTextEdit->toPlainText(), QStringLiteral("采集即将开始...."));
    QCOMPARE(window.TellIfIncludeAndExclude(QStringLiteral("red car")), 1);
    QCOMPARE(window.TellIfIncludeAndExclude(QStringLiteral("blue")), 0);
    window.EventStopRunning();
    DialogGatherKeyWord::runState = 0;
}

void TestWindow::logKeepsLastHundredLines()
{
    DialogGatherKeyWord window;
    for (int i = 1; i <= 101; ++i)
        window.plainTextEdit->appendPlainText(QString::number(i));
    QCOMPARE(window.plainTextEdit->blockCount(), 100);
    QVERIFY(window.plainTextEdit->toPlainText().startsWith(QLatin1String("2\n")));
}

void TestWindow::icon_data()
{
    QTest::addColumn<bool>("fileThere"); // icon/dialog.png under the working directory
    QTest::addColumn<QList<QSize>>("sizes");

    QTest::newRow("the working directory's file") << true << QList<QSize>{QSize(16, 16)};
    // As for an installed program: the icon compiled into it.
    QTest::newRow("built in") << false
                              << QList<QSize>{QSize(48, 48), QSize(128, 128), QSize(256, 256)};
}

void TestWindow::icon()
{
    QFETCH(bool, fileThere);
    QFETCH(QList<QSize>, sizes);

    if (fileThere) {
        QVERIFY(QDir().mkpath(QStringLiteral("icon")));
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(QStringLiteral("icon/dialog.png")));
    }
    const auto removeFile = qScopeGuard([] { QFile::remove(QStringLiteral("icon/dialog.png")); });
    DialogGatherKeyWord window;
    QList<QSize> available = window.windowIcon().availableSizes();
    std::sort(available.begin(), available.end(),
              [](QSize a, QSize b) { return a.width() < b.width(); });
    QCOMPARE(available, sizes);
    QVERIFY(!window.windowIcon().pixmap(sizes.last()).isNull());
}

void TestWindow::widgetsKeepPlaceOnResize()
{
    DialogGatherKeyWord window;
    window.show();
    const QRect before = window.groupBoxLeftPanel->geometry();
    window.resize(1200, 800);
    QCoreApplication::processEvents();
    QCOMPARE(window.groupBoxLeftPanel->geometry(), before);
    QCOMPARE(window.webView->geometry(), QRect(2, 0, 611, 131));
}

// The status line and the keyword tree button sit in groupBox_3 where the form leaves it
// empty: inside the box, over no widget of the form.
void TestWindow::additionsLieInFreeSpace()
{
    DialogGatherKeyWord window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect box = window.groupBox_3->contentsRect();
    for (QWidget* added : {static_cast<QWidget*>(window.labelRunStatus),
                           static_cast<QWidget*>(window.toolButtonKeywordTree)}) {
        QCOMPARE(added->parentWidget(), window.groupBox_3);
        QVERIFY(added->isVisible());
        QVERIFY2(box.contains(added->geometry()), qPrintable(added->objectName()));
        for (QWidget* formWidget : {static_cast<QWidget*>(window.toolButtonStartGather),
                                    static_cast<QWidget*>(window.plainTextEdit)})
            QVERIFY2(!added->geometry().intersects(formWidget->geometry()),
                     qPrintable(added->objectName() + QLatin1Char(' ') + formWidget->objectName()));
    }
    QCOMPARE(window.toolButtonKeywordTree->text(), QStringLiteral("词树"));
    QCOMPARE(window.toolButtonKeywordTree->shortcut(), QKeySequence(QStringLiteral("Ctrl+T")));
}

KWGATHER_WINDOW_TEST_MAIN(TestWindow)
#include "tst_window.moc"
