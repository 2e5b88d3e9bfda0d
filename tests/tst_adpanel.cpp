#include "AdAddress.h"
#include "FakeEngine.h"
#include "GatherKeyWord.h"
#include "TempWorkDir.h"
#include "WindowTestMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A port that accepts connections (the kernel completes them) and never answers.
class SilentPort
{
public:
    SilentPort()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, 8);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~SilentPort() { ::close(fd); }
    int fd = -1;
    quint16 port = 0;
};

// A port where nothing listens: bound, then released.
quint16 closedPort()
{
    SilentPort taken;
    return taken.port;
}

const QByteArray kAdPage =
    "<html><body style='margin:0'>"
    "<a id='plain' href='/target.html' style='position:absolute;left:0;top:0;width:200px;height:60px;display:block'>plain</a>"
    "<a id='blank' target='_blank' href='/other.html' style='position:absolute;left:220px;top:0;width:200px;height:60px;display:block'>new window</a>"
    "<a id='odd' href=\"/a b'c&d$(touch x).html?q=1&r=\\&quot;\" style='position:absolute;left:440px;top:0;width:150px;height:60px;display:block'>odd</a>"
    "</body></html>";

} // namespace

class TestAdPanel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void noHostNoRequest();
    void showsTheAddressedPage();
    void failuresKeepBlank_data();
    void failuresKeepBlank();
    void silentEndpointIsBounded();
    void clicksGoToTheBrowser_data();
    void clicksGoToTheBrowser();
    void ignoresNonWebAddresses();

private:
    std::unique_ptr<DialogGatherKeyWord> openWithAdPage();
    QStringList browserCalls() const;

    std::unique_ptr<TempWorkDir> work;
    std::unique_ptr<FakeEngine> server;
};

void TestAdPanel::init()
{
    work = std::make_unique<TempWorkDir>();
    server = std::make_unique<FakeEngine>();
    FakeEngine::Reply page;
    page.body = kAdPage;
    page.headers = {{"Content-Type", "text/html"}};
    server->setPathReply("/ad.html", page);
    FakeEngine::Reply target;
    target.body = "<html><body>target</body></html>";
    target.headers = {{"Content-Type", "text/html"}};
    server->setPathReply("/target.html", target);

    // The recording browser: each call appends its arguments, one per line, then a marker.
    const QString browser = work->filePath(QStringLiteral("browser.sh"));
    QVERIFY(writeAll(browser, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.calls\"; done\n"
                              "echo --- >> \"$0.calls\"\n"));
    QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("KWGATHER_BROWSER", browser.toUtf8());
}

void TestAdPanel::cleanup()
{
    server.reset();
    work.reset();
    qunsetenv("KWGATHER_AD_HOST");
    qunsetenv("KWGATHER_BROWSER");
}

QStringList TestAdPanel::browserCalls() const
{
    return QString::fromUtf8(readAll(work->filePath(QStringLiteral("browser.sh.calls"))))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

std::unique_ptr<DialogGatherKeyWord> TestAdPanel::openWithAdPage()
{
    FakeEngine::Reply address;
    address.body = "http://" + server->host().toUtf8() + "/ad.html\r\n";
    server->setPathReply("/service/ad/", address);
    qputenv("KWGATHER_AD_HOST", server->host().toUtf8());
    auto window = std::make_unique<DialogGatherKeyWord>();
    QSignalSpy loaded(window->webView, &QWebEngineView::loadFinished);
    window->show();
    [&] { QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 30000); }();
    return window;
}

void TestAdPanel::noHostNoRequest()
{
    qunsetenv("KWGATHER_AD_HOST");
    DialogGatherKeyWord window;
    QVERIFY(server->requests().isEmpty());
    QCOMPARE(window.webView->url(), QUrl(QStringLiteral("about:blank")));
    QVERIFY(window.plainTextEdit->toPlainText().isEmpty());
}

void TestAdPanel::showsTheAddressedPage()
{
    auto window = openWithAdPage();
    const QUrl expected(QStringLiteral("http://%1/ad.html").arg(server->host()));
    QCOMPARE(window->webView->url(), expected);
    QVERIFY(window->plainTextEdit->toPlainText().isEmpty());
    const auto requests = server->requests();
    QCOMPARE(requests.value(0).requestLine, QByteArray("GET /service/ad/ HTTP/1.1"));
    QString title;
    window->webView->page()->runJavaScript(QStringLiteral("document.getElementById('plain').textContent"),
                                           [&](const QVariant& v) { title = v.toString(); });
    QTRY_COMPARE(title, QStringLiteral("plain"));
}

void TestAdPanel::failuresKeepBlank_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("logged");
    QTest::newRow("204") << 204 << QByteArray() << false << true;
    QTest::newRow("404") << 404 << QByteArray("http://x/") << false << true;
    QTest::newRow("500") << 500 << QByteArray("http://x/") << false << true;
    QTest::newRow("refused connection") << 0 << QByteArray() << true << true;
    QTest::newRow("empty body") << 200 << QByteArray() << false << false;
    QTest::newRow("file address") << 200 << QByteArray("file:///etc/passwd") << false << false;
    QTest::newRow("javascript address") << 200 << QByteArray("javascript:alert(1)") << false << false;
}

void TestAdPanel::failuresKeepBlank()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, refused);
    QFETCH(bool, logged);

    if (refused) {
        qputenv("KWGATHER_AD_HOST", QByteArray("127.0.0.1:") + QByteArray::number(closedPort()));
    } else {
        FakeEngine::Reply reply;
        reply.status = status;
        reply.body = body;
        server->setPathReply("/service/ad/", reply);
        qputenv("KWGATHER_AD_HOST", server->host().toUtf8());
    }
    DialogGatherKeyWord window;
    QCOMPARE(window.webView->url(), QUrl(QStringLiteral("about:blank")));
    QCOMPARE(window.plainTextEdit->toPlainText(),
             logged ? QStringLiteral("初始化...检测到网络异常") : QString());
}

void TestAdPanel::silentEndpointIsBounded()
{
    SilentPort silent;
    qputenv("KWGATHER_AD_HOST", QByteArray("127.0.0.1:") + QByteArray::number(silent.port));
    QElapsedTimer clock;
    clock.start();
    DialogGatherKeyWord window;
    // Bounded by the fetch's own limit, not the system's two minutes.
    QVERIFY2(clock.elapsed() < (AdAddress::totalTimeoutSeconds + 10) * 1000,
             qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(window.plainTextEdit->toPlainText(), QStringLiteral("初始化...检测到网络异常"));
    QCOMPARE(window.webView->url(), QUrl(QStringLiteral("about:blank")));
}

void TestAdPanel::clicksGoToTheBrowser_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("byMouse");
    QTest::addColumn<QString>("path");
    QTest::newRow("plain link, script") << "plain" << false << "/target.html";
    QTest::newRow("plain link, mouse") << "plain" << true << "/target.html";
    QTest::newRow("new-window link, script") << "blank" << false << "/other.html";
    QTest::newRow("new-window link, mouse") << "blank" << true << "/other.html";
    QTest::newRow("address with blanks, quotes, & and $(...)") << "odd" << false << "odd";
}

void TestAdPanel::clicksGoToTheBrowser()
{
    QFETCH(QString, id);
    QFETCH(bool, byMouse);
    QFETCH(QString, path);

    auto window = openWithAdPage();
    const QUrl adPage = window->webView->url();
    QSignalSpy clicked(window->webView->page(), SIGNAL(linkClicked(QUrl)));

    if (byMouse) {
        QWidget* surface = window->webView->focusProxy();
        QVERIFY(surface);
        const QPoint where = id == QLatin1String("plain") ? QPoint(50, 30) : QPoint(270, 30);
        QTest::mouseClick(surface, Qt::LeftButton, {}, where);
    } else {
        window->webView->page()->runJavaScript(
            QStringLiteral("document.getElementById('%1').click()").arg(id));
    }

    QTRY_VERIFY_WITH_TIMEOUT(browserCalls().contains(QStringLiteral("---")), 20000);
    const QStringList calls = browserCalls();
    QCOMPARE(calls.size(), 2); // one argument, then the marker
    QCOMPARE(clicked.size(), 1);
    const QUrl url = clicked.first().first().toUrl();
    QCOMPARE(calls.first(), url.toString());
    if (path == QLatin1String("odd"))
        QVERIFY2(calls.first().contains(QStringLiteral("b'c&d$(touch x)")), qPrintable(calls.first()));
    else
        QCOMPARE(url.path(), path);
    QVERIFY(!QFile::exists(work->filePath(QStringLiteral("x"))));
    QCOMPARE(window->webView->url(), adPage);
}

void TestAdPanel::ignoresNonWebAddresses()
{
    DialogGatherKeyWord window;
    for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,x",
                                "steam://run/1", "mailto:a@b.c"})
        window.webViewClickUrl(QUrl(QString::fromLatin1(address)));
    window.webViewClickUrl(QUrl(QStringLiteral("http://example.test/ok"))); // the one that goes
    QTRY_VERIFY_WITH_TIMEOUT(browserCalls().contains(QStringLiteral("---")), 20000);
    QCOMPARE(browserCalls(), (QStringList{"http://example.test/ok", "---"}));
}

KWGATHER_WINDOW_TEST_MAIN(TestAdPanel)
#include "tst_adpanel.moc"
