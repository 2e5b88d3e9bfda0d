#include "FakeEngine.h"

#include "engines/Charset.h"

#include <QHash>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// A client that sends this many bytes without the empty line that ends the head is closed
// unanswered and unrecorded.
constexpr int maxRequestHeadBytes = 64 * 1024;
// Each wait for more head bytes ends after ten seconds, and a silent client is then dropped the
// same way.
constexpr int readTimeoutMs = 10'000;

// Any status not listed still gets a status line, with the text "Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// send may take only part of the buffer, hence the loop; an error or a zero return stops it with
// false and the rest unsent.
bool sendAll(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL: a client that gave up must not kill the test with SIGPIPE.
        const ssize_t n = ::send(fd, bytes.constData() + sent,
                                 static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// The query value of `name` in a raw target, still encoded; nothing when absent.
std::optional<QByteArray> queryValue(const QByteArray& target, const QByteArray& name)
{
    // For example, "/s?wd=%C4%E3&ie=gbk" with name "wd" gives "%C4%E3". The first pair with that
    // name wins, and a pair without "=" never matches.
    const qsizetype question = target.indexOf('?');
    if (question < 0)
        return std::nullopt;
    for (const QByteArray& pair : target.mid(question + 1).split('&')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals >= 0 && pair.left(equals) == name)
            return pair.mid(equals + 1);
    }
    return std::nullopt;
}

// '+' becomes a space before percent decoding, so an encoded "%2B" still comes out as '+'. Bytes
// that Gbk::decode cannot take give an empty word.
QString decodeWord(QByteArray encoded)
{
    encoded.replace('+', ' ');
    return Gbk::decode(QByteArray::fromPercentEncoding(encoded)).value_or(QString());
}

// Text that GBK cannot encode gives empty bytes, so it drops out of the page.
QByteArray gbk(const QString& text) { return Gbk::encode(text).value_or(QByteArray()); }

// Forty result blocks with links off the engine, then one link in the engine's own query form,
// outside the related block, which a parser must not take as a phrase.
QByteArray filler(const char* engineLink)
{
    // Markup around the block, with anchors the link patterns would take out of context.
    QByteArray markup;
    for (int i = 0; i < 40; ++i) {
        markup += "<div class=\"result c-container\" id=\"" + QByteArray::number(i + 1) +
                  "\"><h3 class=\"t\"><a href=\"http://www.example.com/page" +
                  QByteArray::number(i) + ".html\" target=\"_blank\">" +
                  gbk(QStringLiteral("搜索结果标题 ")) + QByteArray::number(i) +
                  "</a></h3><div class=\"c-abstract\">" +
                  gbk(QStringLiteral("这是一段摘要文字，用来撑起页面的大小。")) +
                  "</div></div>\n";
    }
    markup += QByteArray("<p class=\"other\"><a href=\"") + engineLink + "%C5%D4%B1%DF\">" +
              gbk(QStringLiteral("旁边的链接")) + "</a></p>\n";
    return markup;
}

} // namespace

struct FakeEngine::Server
{
    int listenFd = -1;
    // A byte written to the second end ends the accept loop's poll.
    int wakePipe[2] = {-1, -1};
    // The port actually bound: for a wanted port of 0, the one the system chose.
    quint16 port = 0;
    std::thread acceptThread;

    std::mutex mutex;  // guards everything below and wakes delayed replies on stop
    std::condition_variable stopped;
    bool stopping = false;
    QHash<QString, QStringList> phrases;
    QHash<QString, QStringList> sosoPhrases;
    QHash<QString, Reply> wordReplies;
    QHash<QByteArray, Reply> pathReplies;
    QHash<QByteArray, Reply> peerReplies;
    QList<Request> requests;

    struct Connection
    {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    // A std::list, so the reference each connection thread holds to its element stays valid while
    // other elements are erased.
    std::list<Connection> connections;  // touched by the accept thread only

    bool listen(quint16 wantedPort);
    void acceptLoop();
    void serve(int fd, const QByteArray& peer);
    Reply answer(const QByteArray& target, const QByteArray& peer, QString& word);
    void reapConnections(bool all);
};

bool FakeEngine::Server::listen(quint16 wantedPort)
{
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0)
        return false;
    // Lets a fixed port be bound again soon after an earlier server on it closed.
    const int yes = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(wantedPort);
    socklen_t length = sizeof address;
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd, 64) != 0 ||
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wakePipe, O_CLOEXEC) != 0) {
        ::close(listenFd);
        listenFd = -1;
        return false;
    }
    port = ntohs(address.sin_port);
    // The thread starts only once the port is known, so port() is ready when the constructor
    // returns.
    acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void FakeEngine::Server::reapConnections(bool all)
{
    // Joins the threads whose serve has returned, or every thread when `all` is set, in which case
    // the join waits for the ones still running.
    for (auto it = connections.begin(); it != connections.end();) {
        if (all || it->done) {
            it->thread.join();
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

void FakeEngine::Server::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        // A failed poll, such as one cut short by a signal, is simply tried again.
        if (::poll(fds, 2, -1) < 0)
            continue;
        // The wake pipe is checked before the listening socket, so a stop ends the loop even while
        // connections wait.
        if (fds[1].revents != 0)
            break;
        if (fds[0].revents & POLLIN) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const int fd =
                ::accept4(listenFd, reinterpret_cast<sockaddr*>(&from), &fromLength, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            char peerText[INET_ADDRSTRLEN] = {};
            const QByteArray peer =
                ::inet_ntop(AF_INET, &from.sin_addr, peerText, sizeof peerText) ? peerText : "";
            // Finished threads are reaped at each accept, so the list holds little more than the
            // connections still running.
            reapConnections(false);
            Connection& connection = connections.emplace_back();
            // Only this thread erases elements, and only after a join, so `connection` outlives
            // the thread that sets its flag.
            connection.thread = std::thread([this, fd, peer, &connection] {
                serve(fd, peer);
                connection.done = true;
            });
        }
    }
    // Waits for all connection threads, including ones held in a delay, which the destructor woke
    // first.
    reapConnections(true);
}

// Order: peer replies, then replies for the whole target, then word replies, then a generated
// page, then replies for the path alone, else 404. `word` is filled before the lookup even when a
// canned reply wins, so the recorded request still names it.
FakeEngine::Reply FakeEngine::Server::answer(const QByteArray& rawTarget, const QByteArray& peer,
                                             QString& word)
{
    // A request sent to a proxy names the whole address; route it by its path and query.
    QByteArray target = rawTarget;
    if (target.startsWith("http://")) {
        const qsizetype slash = target.indexOf('/', 7);
        target = slash >= 0 ? target.mid(slash) : QByteArray("/");
    }
    const qsizetype question = target.indexOf('?');
    const QByteArray path = question >= 0 ? target.left(question) : target;
    const bool baidu = path == "/s";
    const bool soso = path == "/q";
    std::optional<QByteArray> encodedWord;
    if (baidu)
        encodedWord = queryValue(target, "wd");
    else if (soso)
        encodedWord = queryValue(target, "w");
    if (encodedWord)
        word = decodeWord(*encodedWord);

    std::lock_guard lock(mutex);
    // A peer reply is never used up: every request from that address gets it.
    if (const auto it = peerReplies.constFind(peer); it != peerReplies.cend())
        return *it;
    if (const auto it = pathReplies.find(target); it != pathReplies.end()) {
        const Reply reply = *it;
        // A positive `times` counts uses down: with 2, the first two requests get the reply, the
        // entry goes at the second, and a third falls through. Zero or less never runs out.
        if (it->times > 0 && --it->times == 0)
            pathReplies.erase(it);
        return reply;
    }
    if (encodedWord) {
        if (const auto it = wordReplies.find(word); it != wordReplies.end()) {
            const Reply reply = *it;
            if (it->times > 0 && --it->times == 0)
                wordReplies.erase(it);
            return reply;
        }
        Reply page;
        if (baidu) {
            // A word with no phrases set gets a page with an empty related block, not a 404.
            page.body = baiduPage(phrases.value(word));
        } else {
            // Phrases set for this engine alone win, even an empty list; otherwise the shared list
            // is used.
            const auto own = sosoPhrases.constFind(word);
            page.body = sosoPage(own != sosoPhrases.cend() ? *own : phrases.value(word));
        }
        return page;
    }
    // Checked only after the word cases, so it never answers a query carrying the word parameter,
    // and its `times` is not counted down.
    if (const auto it = pathReplies.constFind(path); it != pathReplies.cend())
        return *it;
    Reply notFound;
    notFound.status = 404;
    notFound.body = "<html><body>Not Found</body></html>";
    return notFound;
}

void FakeEngine::Server::serve(int fd, const QByteArray& peer)
{
    // Read the request head: the request line and header fields up to the empty line.
    QByteArray head;
    qsizetype end = -1;
    while (end < 0 && head.size() < maxRequestHeadBytes) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, readTimeoutMs) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        head.append(buffer, n);
        end = head.indexOf("\r\n\r\n");
    }
    // Without a whole head the connection is closed with no reply and no record.
    if (end < 0) {
        ::close(fd);
        return;
    }

    Request request;
    request.peer = peer;
    // The head is cut before the blank line and split on LF, with a trailing CR removed, so lines
    // ending in a bare LF parse as well.
    const QList<QByteArray> lines = head.left(end).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        if (i == 0) {
            request.requestLine = line;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // A header line without a colon is kept whole as a name with an empty value.
        if (colon < 0)
            request.headers.append({line, QByteArray()});
        else
            request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    const QList<QByteArray> parts = request.requestLine.split(' ');
    // A request line with fewer than two words gives an empty target, which names no engine path.
    const QByteArray target = parts.size() >= 2 ? parts[1] : QByteArray();
    const Reply reply = answer(target, peer, request.word);
    {
        // Recorded before any delay, so a test can see the request while its reply is held back.
        std::lock_guard lock(mutex);
        requests.append(request);
    }

    if (reply.delayMs > 0) {
        std::unique_lock lock(mutex);
        // The delay ends early once the destructor sets stopping, so a stop never waits out the
        // full delay.
        stopped.wait_for(lock, std::chrono::milliseconds(reply.delayMs), [this] { return stopping; });
    }

    // bodyOnly writes the body bytes without a status line or headers; closeWithoutAnswer writes
    // nothing at all.
    if (reply.bodyOnly) {
        sendAll(fd, reply.body);
    } else if (!reply.closeWithoutAnswer) {
        bool hasLength = false;
        bool hasType = false;
        QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                              reasonPhrase(reply.status) + "\r\n";
        for (const auto& [name, value] : reply.headers) {
            hasLength = hasLength || name.compare("Content-Length", Qt::CaseInsensitive) == 0;
            hasType = hasType || name.compare("Content-Type", Qt::CaseInsensitive) == 0;
            response += name + ": " + value + "\r\n";
        }
        if (!hasType)
            response += "Content-Type: text/html; charset=gb2312\r\n";
        if (!hasLength) {
            // cutShort announces 1000 bytes more than are sent: a 5000-byte body goes out with
            // "Content-Length: 6000", so the client sees the connection end inside the body.
            const qsizetype announced = reply.body.size() + (reply.cutShort ? 1000 : 0);
            response += "Content-Length: " + QByteArray::number(announced) + "\r\n";
        }
        // Each connection serves a single request, so the reply asks the client to close.
        response += "Connection: close\r\n\r\n";
        response += reply.body;
        sendAll(fd, response);
    }

    // Half-close, then let the client read to the end before the socket goes away, so that
    // a close never turns into a reset that would hide the answer.
    ::shutdown(fd, SHUT_WR);
    // Reads and drops whatever the client still sends until it closes or two seconds pass without
    // data.
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 2000) <= 0)
            break;
        char buffer[4096];
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
            break;
    }
    ::close(fd);
}

FakeEngine::FakeEngine() : FakeEngine(0) {}

// A failed listen is not reported here; isListening tells the test.
FakeEngine::FakeEngine(quint16 port) : server(std::make_unique<Server>())
{
    server->listen(port);
}

FakeEngine::~FakeEngine()
{
    // Without a listening socket no thread was started, so there is nothing to stop.
    if (server->listenFd < 0)
        return;
    {
        std::lock_guard lock(server->mutex);
        server->stopping = true;
    }
    server->stopped.notify_all();
    const char wake = 1;
    // Wakes the accept loop out of its poll; the result of the write is not needed.
    [[maybe_unused]] const ssize_t written = ::write(server->wakePipe[1], &wake, 1);
    // The accept loop joins every connection thread before it returns, so after this no thread
    // touches the server.
    server->acceptThread.join();
    ::close(server->listenFd);
    ::close(server->wakePipe[0]);
    ::close(server->wakePipe[1]);
}

bool FakeEngine::isListening() const { return server->listenFd >= 0; }

quint16 FakeEngine::port() const { return server->port; }

// The "host:port" form that the engine host variables take.
QString FakeEngine::host() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }

void FakeEngine::setPhrases(const QString& word, const QStringList& phrases)
{
    std::lock_guard lock(server->mutex);
    server->phrases.insert(word, phrases);
}

void FakeEngine::setSosoPhrases(const QString& word, const QStringList& phrases)
{
    std::lock_guard lock(server->mutex);
    server->sosoPhrases.insert(word, phrases);
}

void FakeEngine::setReply(const QString& word, const Reply& reply)
{
    std::lock_guard lock(server->mutex);
    server->wordReplies.insert(word, reply);
}

void FakeEngine::setPeerReply(const QByteArray& peer, const Reply& reply)
{
    std::lock_guard lock(server->mutex);
    server->peerReplies.insert(peer, reply);
}

void FakeEngine::setPathReply(const QByteArray& path, const Reply& reply)
{
    std::lock_guard lock(server->mutex);
    server->pathReplies.insert(path, reply);
}

QList<FakeEngine::Request> FakeEngine::requests() const
{
    std::lock_guard lock(server->mutex);
    // A copy taken under the lock, so the test reads it while connections keep appending.
    return server->requests;
}

QStringList FakeEngine::words() const
{
    std::lock_guard lock(server->mutex);
    QStringList words;
    // In the order the requests were recorded; a request without the word parameter adds an empty
    // word.
    for (const Request& request : server->requests)
        words.append(request.word);
    return words;
}

void FakeEngine::clearRequests()
{
    std::lock_guard lock(server->mutex);
    server->requests.clear();
}

// The related block sits between two fillers. Each phrase is linked by its percent-encoded GBK
// bytes and shown as raw GBK; a phrase GBK cannot encode is left out.
QByteArray FakeEngine::baiduPage(const QStringList& phrases)
{
    QByteArray page = "<!DOCTYPE html>\n<html><head><meta http-equiv=\"content-type\" "
                      "content=\"text/html;charset=gb2312\"><title>" +
                      gbk(QStringLiteral("百度搜索")) + "</title></head><body>\n" +
                      filler("s?wd=");
    page += "<div id=\"rs\"><table cellpadding=\"0\"><tr><th class=\"tt\">" +
            gbk(QStringLiteral("相关搜索")) + "</th>";
    for (const QString& phrase : phrases) {
        const std::optional<QByteArray> bytes = Gbk::encode(phrase);
        if (!bytes)
            continue;
        page += "<th><a href=\"s?wd=" + bytes->toPercentEncoding() + "\">" + *bytes +
                "</a></th>";
    }
    page += "</tr></table></div>\n";
    // The footer link is another link in the engine's query form, outside the related block.
    page += filler("s?wd=") + "<div id=\"ft\"><a href=\"s?wd=%D2%B3%BD%C5\">" +
            gbk(QStringLiteral("页脚")) + "</a></div></body></html>\n";
    return page;
}

QByteArray FakeEngine::sosoPage(const QStringList& phrases)
{
    QByteArray page = "<!DOCTYPE html>\n<html><head><meta http-equiv=\"content-type\" "
                      "content=\"text/html;charset=gb2312\"><title>" +
                      gbk(QStringLiteral("搜搜")) + "</title></head><body>\n" + filler("/q?w=");
    page += "<div id=\"rel\"><h3>" + gbk(QStringLiteral("相关搜索")) + "</h3><ul>";
    for (const QString& phrase : phrases) {
        const std::optional<QByteArray> bytes = Gbk::encode(phrase);
        if (!bytes)
            continue;
        // The "&amp;sc=rel" after the word means a link parser has to end the word at the "&".
        page += "<li><a href=\"/q?w=" + bytes->toPercentEncoding() + "&amp;sc=rel\">" +
                *bytes + "</a></li>";
    }
    page += "</ul></div>\n";
    page += filler("/q?w=") + "<div id=\"ft\"><a href=\"/q?w=%D2%B3%BD%C5\">" +
            gbk(QStringLiteral("页脚")) + "</a></div></body></html>\n";
    return page;
}
