// Exits: the reading of exits files, where the file comes from, and real requests through a
// source address and through real proxies (tinyproxy, microsocks) on loopback.

#include "EnvironmentValue.h"
#include "FakeEngine.h"
#include "Limits.h"
#include "LoopbackProxy.h"
#include "TempWorkDir.h"
#include "net/Exits.h"
#include "net/HttpClient.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

namespace {

const QString kSource = QStringLiteral("exits.txt");

QStringList displays(const QList<Exit>& exits)
{
    QStringList shown;
    for (const Exit& exit : exits)
        shown << exit.display();
    return shown;
}

// `count` distinct proxy exits, one a line.
QByteArray proxyLines(int count)
{
    QByteArray text;
    for (int port = 1; port <= count; ++port)
        text += "http://127.0.0.1:" + QByteArray::number(port) + '\n';
    return text;
}

// A GET of the fake engine's Baidu page for "red", leaving by `exit`.
HttpClient::Request redThrough(const FakeEngine& engine, const Exit& exit)
{
    HttpClient::Request request;
    request.origin = "http://" + engine.host().toLatin1();
    request.target = "/s?wd=red";
    request.headers = {{"User-Agent", "kwgather-test"}};
    request.exit = exit;
    return request;
}

Exit exitOf(const QByteArray& line)
{
    const Result<Exit> exit = Exit::parse(QString::fromLatin1(line));
    if (!exit)
        qFatal("not an exit: %s", qPrintable(exit.errorString()));
    return *exit;
}


} // namespace

class TestExits : public QObject
{
    Q_OBJECT

private slots:
    void validFiles_data();
    void validFiles();
    void refusedFiles_data();
    void refusedFiles();
    void whereTheFileComesFrom_data();
    void whereTheFileComesFrom();
    void throughProxy_data();
    void throughProxy();
    void environmentProxy_data();
    void environmentProxy();
    void fromSourceAddress();
    void readmeExample();
};

void TestExits::validFiles_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QByteArrayList>("passwords"); // decoded, one per exit

    QTest::newRow("direct") << QByteArray("direct\n") << QStringList{"direct"}
                            << QByteArrayList{""};
    // A '#' starts a comment at the start of a line or after a blank.
    QTest::newRow("comments, blanks, CR LF and a byte order mark")
        << QByteArray("\xEF\xBB\xBF# 我的出口\r\n\r\n  direct   # this machine\r\n\t \n"
                      "source 127.0.0.2\t#a comment\n#source 127.0.0.3")
        << QStringList{"direct", "source 127.0.0.2"} << QByteArrayList{"", ""};
    QTest::newRow("every kind, written loosely")
        << QByteArray("source 0:0::1\nsource\t127.0.0.2\nHTTP://127.0.0.1:8080/\n"
                      "https://Proxy.Example:443\nsocks5://[0::1]:1080\n"
                      "socks5h://user:secret@proxy.example:01080\n")
        << QStringList{"source ::1",
                       "source 127.0.0.2",
                       "http://127.0.0.1:8080",
                       "https://proxy.example:443",
                       "socks5://[::1]:1080",
                       "socks5h://user:***@proxy.example:1080"}
        << QByteArrayList{"", "", "", "", "", "secret"};
    // The last '@' ends the password, ':' ends the user, %XX stands for a byte, and a '#'
    // that follows no blank belongs to the password.
    QTest::newRow("special characters in the password")
        << QByteArray("socks5://user:p@ss:w/rd#1@127.0.0.1:1080\n"
                      "http://us%20er:%25%41%c3%a9@127.0.0.1:1080\n")
        << QStringList{"socks5://user:***@127.0.0.1:1080", "http://us%20er:***@127.0.0.1:1080"}
        << QByteArrayList{"p@ss:w/rd#1", "%A\xC3\xA9"};
    QTest::newRow("one proxy, two users: two exits")
        << QByteArray("http://a:secret@127.0.0.1:3128\nhttp://b:secret@127.0.0.1:3128\n")
        << QStringList{"http://a:***@127.0.0.1:3128", "http://b:***@127.0.0.1:3128"}
        << QByteArrayList{"secret", "secret"};

    QStringList most;
    for (int port = 1; port <= int(Limits::Exits::maxExits); ++port)
        most << QStringLiteral("http://127.0.0.1:%1").arg(port);
    QTest::newRow("the most exits") << proxyLines(int(Limits::Exits::maxExits)) << most
                                    << QByteArrayList(most.size(), QByteArray());
}

void TestExits::validFiles()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, shown);
    QFETCH(QByteArrayList, passwords);
    const Result<QList<Exit>> exits = parseExits(text, kSource);
    QVERIFY2(exits.ok(), qPrintable(exits.errorString()));
    QCOMPARE(displays(*exits), shown);
    QByteArrayList decoded;
    for (const Exit& exit : *exits)
        decoded << exit.password;
    QCOMPARE(decoded, passwords);
    for (const QString& line : shown)
        QVERIFY2(!line.contains(QStringLiteral("secret")) && !line.contains(QStringLiteral("p@ss")),
                 qPrintable(line));
    // What an exit shows reads back as the same exit, but for the password it hides.
    for (const Exit& exit : *exits) {
        Exit shownBack =
            exitOf(exit.display().replace(QStringLiteral("***"), QStringLiteral("x")).toLatin1());
        shownBack.password = exit.password;
        QCOMPARE(shownBack, exit);
    }
}

// A file that is not valid is refused as a whole with one message: the file, the line and
// the reason, and never the password ("secret" in every row that has one).
void TestExits::refusedFiles_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");

    QTest::newRow("unknown scheme")
        << QByteArray("direct\nsocks4://user:secret@127.0.0.1:1080\n")
        << "第 2 行：不支持的代理类型“socks4”（可用 http、https、socks5、socks5h）";
    QTest::newRow("ftp") << QByteArray("ftp://user:secret@127.0.0.1:21")
                         << "第 1 行：不支持的代理类型“ftp”（可用 http、https、socks5、socks5h）";
    QTest::newRow("no scheme")
        << QByteArray("user:secret@127.0.0.1:8080")
        << "第 1 行：应为 direct、source 地址或代理地址（如 socks5://主机:1080）";
    QTest::newRow("user information before the scheme")
        << QByteArray("user:secret@http://127.0.0.1:8080")
        << "第 1 行：应为 direct、source 地址或代理地址（如 socks5://主机:1080）";
    QTest::newRow("missing port") << QByteArray("# list\nhttp://user:secret@127.0.0.1/\n")
                                  << "第 2 行：代理地址缺少端口（写作 主机:端口）";
    QTest::newRow("missing port, IPv6")
        << QByteArray("socks5://[::1]") << "第 1 行：代理地址缺少端口（写作 主机:端口）";
    QTest::newRow("port 0") << QByteArray("socks5://user:secret@127.0.0.1:0")
                            << "第 1 行：代理端口应为 1 到 65535，而不是“0”";
    QTest::newRow("port too large") << QByteArray("socks5://127.0.0.1:65536")
                                    << "第 1 行：代理端口应为 1 到 65535，而不是“65536”";
    QTest::newRow("port not a number") << QByteArray("socks5://127.0.0.1:socks")
                                       << "第 1 行：代理端口应为 1 到 65535，而不是“socks”";
    QTest::newRow("a path") << QByteArray("http://user:secret@127.0.0.1:8080/proxy")
                            << "第 1 行：代理地址只有主机和端口，不能有路径、查询或“#”";
    QTest::newRow("bad host") << QByteArray("http://user:secret@proxy$:8080")
                              << "第 1 行：代理主机无效：“proxy$”";
    QTest::newRow("IPv6 without brackets")
        << QByteArray("socks5://::1:1080") << "第 1 行：代理主机无效：“::1”";
    QTest::newRow("blank in the address") << QByteArray("http://user:sec ret@127.0.0.1:8080")
                                          << "第 1 行：代理地址中不能有空白（写作 %20）";
    QTest::newRow("not ASCII") << QByteArray("http://user:secret密码@127.0.0.1:8080")
                               << "第 1 行：只能由可打印的 ASCII 字符组成（其他字符写作 %XX）";
    QTest::newRow("empty password")
        << QByteArray("http://user:@127.0.0.1:8080") << "第 1 行：密码为空";
    QTest::newRow("empty user") << QByteArray("http://:secret@127.0.0.1:8080")
                                << "第 1 行：用户名为空";
    QTest::newRow("no password") << QByteArray("http://secret@127.0.0.1:8080")
                                 << "第 1 行：用户名和密码应写作 user:password@，缺少“:”和密码";
    QTest::newRow("bad escape")
        << QByteArray("http://user:secret%zz@127.0.0.1:8080")
        << "第 1 行：用户名或密码中的“%”后应为两位十六进制数（“%”本身写作 %25）";
    QTest::newRow("escape cut short")
        << QByteArray("http://user:secret%4@127.0.0.1:8080")
        << "第 1 行：用户名或密码中的“%”后应为两位十六进制数（“%”本身写作 %25）";
    QTest::newRow("line break in the password")
        << QByteArray("http://user:sec%0Aret@127.0.0.1:8080")
        << "第 1 行：用户名或密码中有控制字符";
    QTest::newRow("bad address after source")
        << QByteArray("source 127.0.0.256")
        << "第 1 行：source 后应为本机的一个 IPv4 或 IPv6 地址，而不是“127.0.0.256”";
    QTest::newRow("interface name after source")
        << QByteArray("source eth0")
        << "第 1 行：source 后应为本机的一个 IPv4 或 IPv6 地址，而不是“eth0”";
    QTest::newRow("nothing after source")
        << QByteArray("source  # none")
        << "第 1 行：source 后应为本机的一个 IPv4 或 IPv6 地址，而不是“”";
    QTest::newRow("the same exit twice")
        << QByteArray("socks5://user:secret@proxy.example:1080\ndirect\n"
                      "SOCKS5://user:secret@Proxy.Example:1080\n")
        << "第 3 行：与第 1 行是同一个出口";
    QTest::newRow("a line too long")
        << QByteArray("direct\n#" + QByteArray(Limits::Exits::maxLineBytes, 'x') + '\n')
        << QStringLiteral("第 2 行：长于 %1 字节").arg(Limits::Exits::maxLineBytes);
    QTest::newRow("too many exits") << proxyLines(int(Limits::Exits::maxExits) + 1)
                                    << QStringLiteral("第 %1 行：出口多于 %2 个")
                                           .arg(Limits::Exits::maxExits + 1)
                                           .arg(Limits::Exits::maxExits);
    QTest::newRow("not UTF-8") << QByteArray("direct\n# \xFF\n") << "第 2 行：不是 UTF-8 文本";
    QTest::newRow("no exit") << QByteArray("# none yet\n\n")
                             << "没有出口（每行写一个：direct、source 地址或代理地址）";
    QTest::newRow("empty") << QByteArray()
                           << "没有出口（每行写一个：direct、source 地址或代理地址）";
    QTest::newRow("too large")
        << QByteArray(Limits::Exits::maxFileBytes + 1, '\n')
        << QStringLiteral("文件大于 %1 字节").arg(Limits::Exits::maxFileBytes);
}

void TestExits::refusedFiles()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);

    const Result<QList<Exit>> exits = parseExits(text, kSource);
    QVERIFY(!exits);
    QCOMPARE(exits.failure().kind, Failure::Kind::Invalid);
    QCOMPARE(exits.errorString(), QStringLiteral("出口文件无效：exits.txt：") + reason);
    QVERIFY(!exits.errorString().contains(QStringLiteral("secret")));
}

// The option, else the setting, else the default file; a missing default file is `direct`,
// a missing file named is refused, and so is what is not a regular file (a FIFO would block
// the read).
void TestExits::whereTheFileComesFrom_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<QByteArray>("defaultFile"); // null: none
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("refusal"); // the start of the message; empty: none

    QTest::newRow("none: direct") << QString() << QByteArray() << QByteArray()
                                  << QStringList{"direct"} << QString();
    QTest::newRow("the default file")
        << QString() << QByteArray() << QByteArray("source 127.0.0.2\n")
        << QStringList{"source 127.0.0.2"} << QString();
    QTest::newRow("the setting before the default file")
        << QString() << QByteArray("setting.txt") << QByteArray("source 127.0.0.2\n")
        << QStringList{"source 127.0.0.3"} << QString();
    QTest::newRow("the option before the setting")
        << "option.txt" << QByteArray("setting.txt") << QByteArray()
        << QStringList{"source 127.0.0.4"} << QString();
    QTest::newRow("a bad default file")
        << QString() << QByteArray() << QByteArray("ftp://127.0.0.1:21\n") << QStringList()
        << "出口文件无效：%1/config/kwgather/exits.txt：第 1 行：不支持的代理类型";
    QTest::newRow("a missing file named by the setting")
        << QString() << QByteArray("missing.txt") << QByteArray("direct\n") << QStringList()
        << "出口文件无效：missing.txt：";
    QTest::newRow("a missing file named by the option")
        << "missing.txt" << QByteArray() << QByteArray("direct\n") << QStringList()
        << "出口文件无效：missing.txt：";
    QTest::newRow("a folder") << "folder" << QByteArray() << QByteArray() << QStringList()
                              << "出口文件无效：folder：不是普通文件";
    QTest::newRow("a FIFO") << "fifo" << QByteArray() << QByteArray() << QStringList()
                            << "出口文件无效：fifo：不是普通文件";
}

void TestExits::whereTheFileComesFrom()
{
    QFETCH(QString, option);
    QFETCH(QByteArray, setting);
    QFETCH(QByteArray, defaultFile);
    QFETCH(QStringList, shown);
    QFETCH(QString, refusal);

    const TempWorkDir work;
    QVERIFY(writeAll(work.filePath(QStringLiteral("setting.txt")), "source 127.0.0.3\n"));
    QVERIFY(writeAll(work.filePath(QStringLiteral("option.txt")), "source 127.0.0.4\n"));
    QVERIFY(QDir(work.path()).mkdir(QStringLiteral("folder")));
    QCOMPARE(::mkfifo(qPrintable(work.filePath(QStringLiteral("fifo"))), 0600), 0);
    const QString config = work.filePath(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(config + QStringLiteral("/kwgather")));
    if (!defaultFile.isNull())
        QVERIFY(writeAll(config + QStringLiteral("/kwgather/exits.txt"), defaultFile));
    const EnvironmentValue configHome("XDG_CONFIG_HOME", QFile::encodeName(config));
    const EnvironmentValue exitsSetting("KWGATHER_EXITS", setting);

    const Result<QList<Exit>> exits = loadExits(option);
    if (refusal.isEmpty()) {
        QVERIFY2(exits.ok(), qPrintable(exits.errorString()));
        QCOMPARE(displays(*exits), shown);
    } else {
        QVERIFY(!exits);
        QVERIFY2(exits.errorString().startsWith(
                     QString(refusal).replace(QStringLiteral("%1"), work.path())),
                 qPrintable(exits.errorString()));
    }
}

void TestExits::throughProxy_data()
{
    QTest::addColumn<int>("kind"); // LoopbackProxy::Kind
    QTest::addColumn<QByteArray>("scheme");
    QTest::addColumn<QByteArray>("password"); // what the proxy asks for
    QTest::addColumn<QByteArray>("userInfo"); // as the exits file writes it
    QTest::addColumn<bool>("carries");

    const int http = int(LoopbackProxy::Kind::Http);
    const int socks = int(LoopbackProxy::Kind::Socks5);
    QTest::newRow("HTTP, Basic authentication")
        << http << QByteArray("http") << QByteArray("secret-1") << QByteArray("user:secret-1@")
        << true;
    QTest::newRow("HTTP, wrong password") << http << QByteArray("http") << QByteArray("secret-1")
                                          << QByteArray("user:secret-2@") << false;
    QTest::newRow("HTTP, no user")
        << http << QByteArray("http") << QByteArray("secret-1") << QByteArray() << false;
    QTest::newRow("SOCKS5, user and password with special characters")
        << socks << QByteArray("socks5") << QByteArray("secret:@/#%1")
        << QByteArray("user:secret:@/#%251@") << true;
    QTest::newRow("SOCKS5 with names resolved by the proxy")
        << socks << QByteArray("socks5h") << QByteArray("secret-1") << QByteArray("user:secret-1@")
        << true;
    QTest::newRow("SOCKS5, wrong password")
        << socks << QByteArray("socks5") << QByteArray("secret-1") << QByteArray("user:secret-2@")
        << false;
}

// A real request through a real proxy. The proxy's onward connections leave from 127.0.0.3,
// so the engine sees whether the request came through it.
void TestExits::throughProxy()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, scheme);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, userInfo);
    QFETCH(bool, carries);

    const LoopbackProxy proxy(LoopbackProxy::Kind(kind), "user", password, "127.0.0.3");
    QVERIFY2(proxy.error().isEmpty(), qPrintable(proxy.error()));
    FakeEngine engine;
    engine.setPhrases(QStringLiteral("red"), {QStringLiteral("red car")});
    // An environment proxy that leads nowhere, and no_proxy for every host (as the tests'
    // environment has it): the direct request goes past the one, the proxy exit past both.
    const EnvironmentValue httpProxy("http_proxy", "http://127.0.0.1:9");
    const EnvironmentValue allProxy("ALL_PROXY", "http://127.0.0.1:9");
    const EnvironmentValue noProxy("no_proxy", "*");

    // What the engine gets from this machine directly, for comparison.
    const QList<Result<HttpClient::Reply>> direct =
        HttpClient::getAll({redThrough(engine, Exit{})}, 10);
    QVERIFY(direct.constFirst().ok());
    const FakeEngine::Request sentDirectly = engine.requests().constFirst();
    QCOMPARE(sentDirectly.peer, QByteArray("127.0.0.1"));
    engine.clearRequests();

    const Exit exit =
        exitOf(scheme + "://" + userInfo + "127.0.0.1:" + QByteArray::number(proxy.port()));
    const QList<Result<HttpClient::Reply>> replies =
        HttpClient::getAll({redThrough(engine, exit)}, 10);
    const Result<HttpClient::Reply>& reply = replies.constFirst();
    if (carries) {
        QVERIFY2(reply.ok(), qPrintable(reply.errorString()));
        QCOMPARE(reply->body, direct.constFirst()->body);
        QCOMPARE(engine.requests().size(), 1);
        const FakeEngine::Request sent = engine.requests().constFirst();
        QCOMPARE(sent.peer, QByteArray("127.0.0.3"));
        // Through the tunnel the engine gets the very request sent directly: no proxy
        // credentials, no field a proxy adds.
        QCOMPARE(sent.requestLine, sentDirectly.requestLine);
        QCOMPARE(sent.headers, sentDirectly.headers);
    } else {
        QVERIFY(!reply);
        QCOMPARE(reply.failure().kind, Failure::Kind::Transport);
        QVERIFY(!reply.errorString().isEmpty());
        QVERIFY2(!reply.errorString().contains(QStringLiteral("secret")),
                 qPrintable(reply.errorString()));
        QVERIFY(engine.requests().isEmpty());
    }
}

// `direct` and `source` keep the environment's proxy; a proxy exit goes its own way even
// when the environment names another proxy. The environment's proxy (tinyproxy) leaves from
// 127.0.0.3, the exit's (microsocks) from 127.0.0.4.
void TestExits::environmentProxy_data()
{
    QTest::addColumn<QByteArray>("exit"); // "%1": the exit proxy's port
    QTest::addColumn<QByteArray>("peer");

    QTest::newRow("direct") << QByteArray("direct") << QByteArray("127.0.0.3");
    QTest::newRow("source") << QByteArray("source 127.0.0.2") << QByteArray("127.0.0.3");
    QTest::newRow("proxy") << QByteArray("socks5://user:secret-4@127.0.0.1:%1")
                           << QByteArray("127.0.0.4");
}

void TestExits::environmentProxy()
{
    QFETCH(QByteArray, exit);
    QFETCH(QByteArray, peer);

    const LoopbackProxy environmentProxy(LoopbackProxy::Kind::Http, "user", "secret-3",
                                         "127.0.0.3");
    QVERIFY2(environmentProxy.error().isEmpty(), qPrintable(environmentProxy.error()));
    const LoopbackProxy exitProxy(LoopbackProxy::Kind::Socks5, "user", "secret-4", "127.0.0.4");
    QVERIFY2(exitProxy.error().isEmpty(), qPrintable(exitProxy.error()));
    FakeEngine engine;
    const EnvironmentValue httpProxy("http_proxy", "http://user:secret-3@127.0.0.1:" +
                                                     QByteArray::number(environmentProxy.port()));
    const EnvironmentValue noProxy("no_proxy", "");
    const EnvironmentValue noProxyUpper("NO_PROXY", "");

    const Exit through =
        exitOf(QByteArray(exit).replace("%1", QByteArray::number(exitProxy.port())));
    const QList<Result<HttpClient::Reply>> replies =
        HttpClient::getAll({redThrough(engine, through)}, 10);
    QVERIFY2(replies.constFirst().ok(), qPrintable(replies.constFirst().errorString()));
    QCOMPARE(engine.requests().size(), 1);
    QCOMPARE(engine.requests().constFirst().peer, peer);
}

// A source exit sends from that address of this machine.
void TestExits::fromSourceAddress()
{
    FakeEngine engine;
    engine.setPhrases(QStringLiteral("red"), {QStringLiteral("red car")});
    for (const char* address : {"127.0.0.2", "127.0.0.5"}) {
        engine.clearRequests();
        const QList<Result<HttpClient::Reply>> replies =
            HttpClient::getAll({redThrough(engine, exitOf(QByteArray("source ") + address))}, 10);
        QVERIFY2(replies.constFirst().ok(), qPrintable(replies.constFirst().errorString()));
        QCOMPARE(replies.constFirst()->body, FakeEngine::baiduPage({QStringLiteral("red car")}));
        QCOMPARE(engine.requests().size(), 1);
        QCOMPARE(engine.requests().constFirst().peer, QByteArray(address));
    }
}

// The example of the README, exactly as it stands there.
void TestExits::readmeExample()
{
    QFile readme(QStringLiteral(KWGATHER_TEST_DATA "/../../README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QByteArray text = readme.readAll();
    const qsizetype from = text.indexOf("\n    # this machine, and its second address\n");
    QVERIFY(from >= 0);
    const qsizetype to = text.indexOf("\n\n", from);
    QVERIFY(to > from);
    const QByteArray example = text.mid(from, to - from).replace("\n    ", "\n");

    const Result<QList<Exit>> exits = parseExits(example, kSource);
    QVERIFY2(exits.ok(), qPrintable(exits.errorString()));
    QCOMPARE(displays(*exits),
             (QStringList{"direct", "source 192.0.2.10", "http://user:***@198.51.100.7:3128",
                          "socks5h://user:***@proxy.example:1080"}));
    QCOMPARE(exits->constLast().password, QByteArray("p@ss"));
}

QTEST_GUILESS_MAIN(TestExits)
#include "tst_exits.moc"
