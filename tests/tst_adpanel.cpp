#include "AdPage.h"
#include "FakeEngine.h"
#include "GatherKeyWord.h"
#include "Limits.h"
#include "StdoutCapture.h"
#include "TempWorkDir.h"
#include "UserActionGate.h"
#include "WindowTestMain.h"
#include "net/AdAddress.h"

#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>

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

// The advertisement page: links at fixed places (the panel is 611 x 131), the title "ready"
// once the page is loaded and drawn (clicks before the first frame go nowhere), and room for
// what a case adds to the head and the body.
//   plain  a link               blank  a link to a new window    odd    a link with an odd address
//   burst  a link whose click   fill   opens a window empty,     empty  opens a window empty
//          opens 20 windows            then gives it an address         and leaves it
QByteArray adPage(const QByteArray& head = {}, const QByteArray& body = {})
{
    return "<html><head>" + head +
           "<style>a{position:absolute;display:block;width:150px;height:50px}</style>"
           "<script>function ready() { requestAnimationFrame(function () { "
           "requestAnimationFrame(function () { document.title = 'ready' }) }) }</script></head>"
           "<body style='margin:0' onload='ready()'>"
           "<a id='plain' href='/target.html' style='left:0;top:0'>plain</a>"
           "<a id='blank' target='_blank' href='/other.html' "
           "style='left:200px;top:0'>new window</a>"
           "<a id='odd' href=\"/a b'c&d$(touch x).html?q=1&r=\\&quot;\" "
           "style='left:400px;top:0'>odd</a>"
           "<a id='burst' href='/target.html' style='left:0;top:70px' "
           "onclick=\"for (var i = 0; i < 20; ++i) window.open('/burst-' + i + '.html')\">burst</a>"
           "<a id='fill' href='#' style='left:200px;top:70px' "
           "onclick=\"var w = window.open(); w.location = '/late.html'; return false\">fill</a>"
           "<a id='empty' href='#' style='left:400px;top:70px' "
           "onclick=\"window.open(); return false\">empty</a>" +
           body + "</body></html>";
}

// The middle of a link of adPage() in the panel.
QPoint linkCentre(const QString& id)
{
    static const QHash<QString, QPoint> centres = {{"plain", {75, 25}}, {"blank", {275, 25}},
                                                   {"odd", {475, 25}},  {"burst", {75, 95}},
                                                   {"fill", {275, 95}}, {"empty", {475, 95}}};
    Q_ASSERT(centres.contains(id));
    return centres.value(id);
}

// A real click of the user: press and release on the panel's input surface.
void clickLink(DialogGatherKeyWord& window, const QString& id)
{
    QWidget* surface = window.webView->focusProxy();
    QVERIFY(surface);
    QTest::mouseClick(surface, Qt::LeftButton, {}, linkCentre(id));
}

// Trace lines for what the panel refused.
qsizetype refusals(const QString& traced)
{
    return traced.count(QStringLiteral(" refused: "));
}

// Pages that the panel keeps for a new window.
qsizetype pagesUnderPanel(const DialogGatherKeyWord& window)
{
    return window.webView->page()->findChildren<QWebEnginePage*>().size();
}

// Waits up to `timeoutMs` for `done` while the event loop runs freely. QTRY_ and qWaitFor
// sleep between their polls, which slows the web engine's many small tasks down so much that
// a page opening a hundred windows takes minutes.
bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(20);
    if (!done())
        loop.exec();
    return done();
}

} // namespace

class TestAdPanel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void noHostNoRequest();
    void showsTheAddressedPage_data();
    void showsTheAddressedPage();
    void failuresKeepBlank_data();
    void failuresKeepBlank();
    void silentEndpointIsBounded();
    void clicksGoToTheBrowser_data();
    void clicksGoToTheBrowser();
    void nothingStartsWithoutAClick_data();
    void nothingStartsWithoutAClick();
    void emptyWindowIsReleased();
    void ignoresNonWebAddresses();

    void gateOpensForUserActions_data();
    void gateOpensForUserActions();
    void gateClosesByItself();

private:
    std::unique_ptr<DialogGatherKeyWord> openWithAdPage(const QByteArray& page = adPage(),
                                                        const QByteArray& path = "/ad.html");
    QStringList browserCalls() const;
    QString address(const QString& path) const;

    std::unique_ptr<TempWorkDir> work;
    std::unique_ptr<FakeEngine> server;
    // What the panel of the window from openWithAdPage handed to the window, from the start.
    QList<QUrl> handedOver;
};

void TestAdPanel::init()
{
    work = std::make_unique<TempWorkDir>();
    server = std::make_unique<FakeEngine>();
    handedOver.clear();
    FakeEngine::Reply target;
    target.body = "<html><body>target</body></html>";
    target.headers = {{"Content-Type", "text/html"}};
    for (const char* path : {"/target.html", "/other.html", "/popup.html", "/late.html"})
        server->setPathReply(path, target);

    // The recording browser: each call appends its arguments, one per line, then a marker.
    const QString browser = work->filePath(QStringLiteral("browser.sh"));
    QVERIFY(writeAll(browser,
                     "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.calls\"; done\n"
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

QString TestAdPanel::address(const QString& path) const
{
    return QStringLiteral("http://%1%2").arg(server->host(), path);
}

// The window with its panel pointed at `path` on the fake server, which serves `page` as
// /ad.html; null when the page does not finish loading. The address may be set some time
// after the window is made, so this waits for the page's own word that it has loaded.
std::unique_ptr<DialogGatherKeyWord> TestAdPanel::openWithAdPage(const QByteArray& page,
                                                                 const QByteArray& path)
{
    FakeEngine::Reply ad;
    ad.body = page;
    ad.headers = {{"Content-Type", "text/html"}};
    server->setPathReply("/ad.html", ad);
    FakeEngine::Reply address;
    address.body = "http://" + server->host().toUtf8() + path + "\r\n";
    server->setPathReply("/service/ad/", address);
    qputenv("KWGATHER_AD_HOST", server->host().toUtf8());
    auto window = std::make_unique<DialogGatherKeyWord>();
    auto* panel = qobject_cast<AdPage*>(window->webView->page());
    if (!panel)
        return nullptr;
    connect(panel, &AdPage::linkClicked, this, [this](const QUrl& url) { handedOver.append(url); });
    window->show();
    if (!waitUntil([&] { return window->webView->title() == QLatin1String("ready"); }, 30000))
        return nullptr;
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

void TestAdPanel::showsTheAddressedPage_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("the page itself") << QByteArray("/ad.html");
    QTest::newRow("behind a server redirect") << QByteArray("/moved.html");
}

void TestAdPanel::showsTheAddressedPage()
{
    QFETCH(QByteArray, path);
    FakeEngine::Reply moved;
    moved.status = 302;
    moved.headers = {{"Location", "/ad.html"}};
    server->setPathReply("/moved.html", moved);

    StdoutCapture traced;
    auto window = openWithAdPage(adPage(), path);
    QVERIFY(window);
    QCOMPARE(window->webView->url(), QUrl(address(QStringLiteral("/ad.html"))));
    QVERIFY(window->plainTextEdit->toPlainText().isEmpty());
    const auto requests = server->requests();
    QCOMPARE(requests.value(0).requestLine, QByteArray("GET /service/ad/ HTTP/1.1"));
    QString text;
    window->webView->page()->runJavaScript(
        QStringLiteral("document.getElementById('plain').textContent"),
        [&](const QVariant& v) { text = v.toString(); });
    QTRY_COMPARE(text, QStringLiteral("plain"));
    QCOMPARE(refusals(traced.text()), 0);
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
    QTest::newRow("javascript address")
        << 200 << QByteArray("javascript:alert(1)") << false << false;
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
    // The fetch ends on another thread and reports through the event loop, so the spy
    // cannot miss it.
    QSignalSpy ready(&window, &DialogGatherKeyWord::advertisementReady);
    QVERIFY(ready.wait(20000));
    QCOMPARE(window.webView->url(), QUrl(QStringLiteral("about:blank")));
    QCOMPARE(window.plainTextEdit->toPlainText(),
             logged ? QStringLiteral("初始化...检测到网络异常") : QString());
}

void TestAdPanel::silentEndpointIsBounded()
{
    SilentPort silent;
    qputenv("KWGATHER_AD_HOST", QByteArray("127.0.0.1:") + QByteArray::number(silent.port));
    DialogGatherKeyWord window;
    QSignalSpy ready(&window, &DialogGatherKeyWord::advertisementReady);
    // Bounded by the fetch's own limit, not the system's two minutes.
    QVERIFY(ready.wait((Limits::Net::adTotalTimeoutSeconds + 10) * 1000));
    QCOMPARE(window.plainTextEdit->toPlainText(), QStringLiteral("初始化...检测到网络异常"));
    QCOMPARE(window.webView->url(), QUrl(QStringLiteral("about:blank")));
}

void TestAdPanel::clicksGoToTheBrowser_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("byEnter");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("refused");
    QTest::newRow("plain link") << "plain" << false << "/target.html" << 0;
    QTest::newRow("new-window link") << "blank" << false << "/other.html" << 0;
    QTest::newRow("plain link, Enter") << "plain" << true << "/target.html" << 0;
    QTest::newRow("address with blanks, quotes, & and $(...)") << "odd" << false << "odd" << 0;
    QTest::newRow("window opened empty, then given an address")
        << "fill" << false << "/late.html" << 0;
    // The click is used by the first window; the other 19 and the link itself are refused.
    QTest::newRow("click that opens 20 windows") << "burst" << false << "/burst-0.html" << 20;
}

void TestAdPanel::clicksGoToTheBrowser()
{
    QFETCH(QString, id);
    QFETCH(bool, byEnter);
    QFETCH(QString, path);
    QFETCH(int, refused);

    StdoutCapture traced;
    auto window = openWithAdPage();
    QVERIFY(window);
    const QUrl adPageUrl = window->webView->url();

    if (byEnter) {
        bool focused = false;
        window->webView->page()->runJavaScript(
            QStringLiteral("document.getElementById('%1').focus(); document.activeElement.id")
                .arg(id),
            [&](const QVariant& v) { focused = v.toString() == id; });
        QTRY_VERIFY(focused);
        QTest::keyClick(window->webView->focusProxy(), Qt::Key_Return);
    } else {
        clickLink(*window, id);
    }

    QTRY_VERIFY_WITH_TIMEOUT(browserCalls().contains(QStringLiteral("---")), 20000);
    // Every request the page makes is either handed over or refused with a trace line, so
    // once all refusals are traced no later start can follow.
    waitUntil([&] { return refusals(traced.text()) >= refused || handedOver.size() > 1; }, 20000);
    QCOMPARE(handedOver.size(), 1);
    QCOMPARE(refusals(traced.text()), refused);
    const QStringList calls = browserCalls();
    QCOMPARE(calls.size(), 2); // one argument, then the marker
    const QUrl url = handedOver.first();
    QCOMPARE(calls.first(), url.toString());
    if (path == QLatin1String("odd"))
        QVERIFY2(calls.first().contains(QStringLiteral("b'c&d$(touch x)")),
                 qPrintable(calls.first()));
    else
        QCOMPARE(calls.first(), address(path));
    QVERIFY(!QFile::exists(work->filePath(QStringLiteral("x"))));
    QCOMPARE(window->webView->url(), adPageUrl);
    QTRY_COMPARE(pagesUnderPanel(*window), 0);
}

void TestAdPanel::nothingStartsWithoutAClick_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("refused");
    const auto script = [](const char* code) {
        return QByteArray("<script>") + code + "</script>";
    };
    QTest::newRow("window.open on load")
        << QByteArray() << script("window.open('/popup.html')") << 1;
    QTest::newRow("window.open from a timer")
        << QByteArray() << script("setTimeout(function () { window.open('/popup.html') }, 300)")
        << 1;
    QTest::newRow("location.href from a timer")
        << QByteArray() << script("setTimeout(function () { location.href = '/target.html' }, 300)")
        << 1;
    // A navigation that starts while the page loads stops that load even when refused, so
    // the page has no load event and says it is ready itself.
    QTest::newRow("location.href while loading")
        << QByteArray() << script("ready(); location.href = '/target.html'") << 1;
    QTest::newRow("meta refresh to another address")
        << QByteArray("<meta http-equiv='refresh' content='0; url=/target.html'>") << QByteArray()
        << 1;
    QTest::newRow("reload from a timer")
        << QByteArray() << script("setTimeout(function () { location.reload() }, 300)") << 1;
    QTest::newRow("script's click on a link")
        << QByteArray()
        << script("setTimeout(function () { document.getElementById('plain').click() }, 300)") << 1;
    QTest::newRow("script's click on a new-window link")
        << QByteArray()
        << script("setTimeout(function () { document.getElementById('blank').click() }, 300)") << 1;
    QTest::newRow("100 window.open() without an address")
        << QByteArray() << script("for (var i = 0; i < 100; ++i) window.open()") << 100;
}

void TestAdPanel::nothingStartsWithoutAClick()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    QFETCH(int, refused);

    StdoutCapture traced;
    auto window = openWithAdPage(adPage(head, body));
    QVERIFY(window);
    const QUrl adPageUrl = window->webView->url();

    // Every request the page makes is either handed over or refused with a trace line, so
    // once all refusals are traced nothing of the page's is left to start the browser.
    waitUntil([&] { return refusals(traced.text()) >= refused || !handedOver.isEmpty(); }, 20000);
    QCOMPARE(handedOver.size(), 0);
    QCOMPARE(window->webView->url(), adPageUrl);
    QCOMPARE(window->webView->title(), QStringLiteral("ready"));
    QCOMPARE(pagesUnderPanel(*window), 0);
    QCOMPARE(refusals(traced.text()), refused);

    // The panel still answers the user.
    clickLink(*window, QStringLiteral("plain"));
    QTRY_VERIFY_WITH_TIMEOUT(browserCalls().contains(QStringLiteral("---")), 20000);
    QCOMPARE(browserCalls(), (QStringList{address(QStringLiteral("/target.html")), "---"}));
    QCOMPARE(refusals(traced.text()), refused);
}

void TestAdPanel::emptyWindowIsReleased()
{
    StdoutCapture traced;
    auto window = openWithAdPage();
    QVERIFY(window);

    // The click's window waits a moment for an address from its opener, then goes.
    clickLink(*window, QStringLiteral("empty"));
    QTRY_COMPARE(pagesUnderPanel(*window), 1);
    QTRY_COMPARE_WITH_TIMEOUT(pagesUnderPanel(*window), 0, 10000);
    QVERIFY(traced.text().contains(QStringLiteral("never given an address")));
    QCOMPARE(handedOver.size(), 0);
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

namespace {

// Takes touches itself, as the web view's surface does, so Qt makes no mouse events of them.
class TouchSurface : public QWidget
{
public:
    explicit TouchSurface(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_AcceptTouchEvents);
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->isPointerEvent() &&
            static_cast<QPointerEvent*>(event)->pointingDevice()->type() ==
                QInputDevice::DeviceType::TouchScreen) {
            event->accept();
            return true;
        }
        return QWidget::event(event);
    }
};

// Where a gate test acts: inside the watched area or on a widget beside it.
struct GateBench
{
    GateBench()
    {
        area->setGeometry(0, 0, 100, 100);
        inside->setGeometry(10, 10, 50, 50);
        beside->setGeometry(120, 0, 50, 50);
        top.resize(200, 120);
        top.show();
    }
    QWidget top;
    QWidget* area = new QWidget(&top);
    QWidget* inside = new TouchSurface(area);
    QWidget* beside = new QWidget(&top);
};

void act(GateBench& bench, const QString& action)
{
    if (action == QLatin1String("click inside")) {
        QTest::mouseClick(bench.inside, Qt::LeftButton);
    } else if (action == QLatin1String("double click inside")) {
        QTest::mouseDClick(bench.inside, Qt::LeftButton);
    } else if (action == QLatin1String("tap inside")) {
        static QPointingDevice* const screen = QTest::createTouchDevice();
        QTest::touchEvent(bench.inside, screen).press(0, QPoint(5, 5), bench.inside);
        QTest::touchEvent(bench.inside, screen).release(0, QPoint(5, 5), bench.inside);
    } else if (action == QLatin1String("Return inside")) {
        QTest::keyClick(bench.inside, Qt::Key_Return);
    } else if (action == QLatin1String("keypad Enter inside")) {
        QTest::keyClick(bench.inside, Qt::Key_Enter, Qt::KeypadModifier);
    } else if (action == QLatin1String("other key inside")) {
        QTest::keyClick(bench.inside, Qt::Key_A);
    } else if (action == QLatin1String("held Return inside")) {
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(bench.inside, &repeat);
    } else if (action == QLatin1String("click beside")) {
        QTest::mouseClick(bench.beside, Qt::LeftButton);
    } else {
        QFAIL(qPrintable(action));
    }
}

} // namespace

void TestAdPanel::gateOpensForUserActions_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("opens");
    for (const char* action : {"click inside", "double click inside", "tap inside", "Return inside",
                               "keypad Enter inside"})
        QTest::newRow(action) << action << true;
    for (const char* action : {"other key inside", "held Return inside", "click beside"})
        QTest::newRow(action) << action << false;
}

void TestAdPanel::gateOpensForUserActions()
{
    QFETCH(QString, action);
    QFETCH(bool, opens);

    GateBench bench;
    UserActionGate gate([&] { return bench.area; });
    QVERIFY(!gate.isOpen());
    for (int round = 0; round < 2; ++round) { // one pass per action, every action
        act(bench, action);
        QCOMPARE(gate.isOpen(), opens);
        QCOMPARE(gate.pass(), opens);
        QCOMPARE(gate.pass(), false);
    }
}

void TestAdPanel::gateClosesByItself()
{
    GateBench bench;
    UserActionGate gate([&] { return bench.area; });
    QTest::mouseClick(bench.inside, Qt::LeftButton);
    QVERIFY(gate.isOpen());
    QTRY_VERIFY_WITH_TIMEOUT(!gate.isOpen(), 10 * UserActionGate::openFor.count());
    QVERIFY(!gate.pass());
}

KWGATHER_WINDOW_TEST_MAIN(TestAdPanel)
#include "tst_adpanel.moc"
