// The window program's start: its information options work on a machine without any window
// system, and once the application is set up Qt's own texts read in Chinese like the window's.

#include "AppSetup.h"

#include <QDialogButtonBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>

class TestWindowStart : public QObject
{
    Q_OBJECT

private slots:
    void informationWithoutDisplay_data();
    void informationWithoutDisplay();
    void qtTextsInChinese_data();
    void qtTextsInChinese();
};

void TestWindowStart::informationWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected"); // what standard output holds

    const QString version = QStringLiteral("kwgather " KWGATHER_VERSION "\n");
    const QString windowOption = QStringLiteral("--documents-folder");
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << version;
    QTest::newRow("-v") << QStringList{QStringLiteral("-v")} << version;
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << windowOption;
    QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << windowOption;
    // Qt's own options are listed too, which takes a platform of its own.
    QTest::newRow("--help-all") << QStringList{QStringLiteral("--help-all")}
                                << QStringLiteral("--platform <platformName");
    // Qt's options before it, with their values, do not hide it.
    QTest::newRow("after Qt's options")
        << QStringList{QStringLiteral("-style"), QStringLiteral("fusion"),
                       QStringLiteral("--documents-folder"), QStringLiteral("--version")}
        << version;
}

// The real program with an empty environment: no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM
// (and no HOME), as on a server's terminal.
void TestWindowStart::informationWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);

    QProcess window;
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window.start(QStringLiteral("/usr/bin/env"),
                 QStringList{QStringLiteral("-i"), QStringLiteral(KWGATHER_WINDOW)} + arguments);
    QVERIFY(window.waitForFinished(60000));
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 0);
    const QString output = QString::fromUtf8(window.readAllStandardOutput());
    QVERIFY2(output.contains(expected), qPrintable(output));
}

void TestWindowStart::qtTextsInChinese_data()
{
    QTest::addColumn<QDialogButtonBox::StandardButton>("button");
    QTest::addColumn<QString>("text");

    // The buttons of the window's message boxes and file dialogs.
    QTest::newRow("Ok") << QDialogButtonBox::Ok << QStringLiteral("确定");
    QTest::newRow("Cancel") << QDialogButtonBox::Cancel << QStringLiteral("取消");
    QTest::newRow("Open") << QDialogButtonBox::Open << QStringLiteral("打开");
    QTest::newRow("Save") << QDialogButtonBox::Save << QStringLiteral("保存");
}

// The tests run in the C locale: the texts are Chinese whatever the system's language.
void TestWindowStart::qtTextsInChinese()
{
    QFETCH(QDialogButtonBox::StandardButton, button);
    QFETCH(QString, text);

    static const QStringList missing = AppSetup::setUpApplication();
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
    QDialogButtonBox box(button);
    QCOMPARE(box.button(button)->text(), text);
}

QTEST_MAIN(TestWindowStart)
#include "tst_windowstart.moc"
