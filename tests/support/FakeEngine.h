#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>

// A stand-in for the search engines, served over real HTTP on 127.0.0.1 by a thread of its
// own (a small socket loop, one thread per connection, so the request is recorded exactly as
// the client sent it).
//
// Routing of a request target, first hit wins:
//  1. a reply set with setPathReply for the whole target (query included);
//  2. "/s?wd=<word>" (Baidu) and "/q?w=<word>" (Soso): the reply set with setReply for the
//     word, else a result page from the word table; a word not in the table gets a page whose
//     related-search block is there but empty;
//  3. a reply set with setPathReply for the path alone (the target up to "?");
//  4. 404.
// A target in absolute form ("http://host/path?query", as sent to a proxy) is routed by its
// path and query, so the engine can stand in for a proxy too.
// The word is decoded from the raw target: "+" becomes a blank, %XX a byte, and the bytes are
// read as GBK.
class FakeEngine
{
public:
    FakeEngine();                       // listens on 127.0.0.1, system-chosen port
    explicit FakeEngine(quint16 port);  // a given port; 0 lets the system choose
    ~FakeEngine();                      // stops and joins every thread
    FakeEngine(const FakeEngine&) = delete;
    FakeEngine& operator=(const FakeEngine&) = delete;

    bool isListening() const;
    quint16 port() const;
    QString host() const;  // "127.0.0.1:<port>"

    // The word table, shared by both engine paths.
    void setPhrases(const QString& word, const QStringList& phrases);
    // Soso answers these when set for the word, else the shared table.
    void setSosoPhrases(const QString& word, const QStringList& phrases);

    struct Reply
    {
        int status = 200;
        QByteArray body;
        // Sent as given, in order. Content-Length is added unless given; Content-Type
        // (GBK HTML) too; "Connection: close" always.
        QList<std::pair<QByteArray, QByteArray>> headers;
        int delayMs = 0;                 // wait this long before answering
        bool cutShort = false;           // announce more body than is sent, then close
        bool closeWithoutAnswer = false; // read the request, then close without a byte
        bool bodyOnly = false;           // the body is the whole answer: no status line, no fields
        // For setReply (and setPathReply of a whole target): answer this many requests, then
        // route the target as if it had not been set; 0 answers every request.
        int times = 0;
    };
    void setReply(const QString& word, const Reply& reply);         // overrides the table
    void setPathReply(const QByteArray& path, const Reply& reply);  // see the routing above
    // Every request from the address `peer` gets `reply`, before any other routing.
    void setPeerReply(const QByteArray& peer, const Reply& reply);

    struct Request
    {
        QByteArray requestLine;  // exactly as received, without the line end
        QList<std::pair<QByteArray, QByteArray>> headers;  // as received, in order
        QString word;            // the decoded word for the engine paths, else empty
        QByteArray peer;         // the address the connection came from ("127.0.0.1")
    };
    QList<Request> requests() const;  // every request so far, in order of arrival
    QStringList words() const;        // the word of each of them (empty off the engine paths)
    void clearRequests();

    // Result pages shaped like the engines' own: GBK bytes, filler markup (with anchors that
    // the link patterns would take if they looked outside the block) before and after the
    // related-search block. Phrases with no GBK form are left out.
    static QByteArray baiduPage(const QStringList& phrases);
    static QByteArray sosoPage(const QStringList& phrases);

private:
    struct Server;
    std::unique_ptr<Server> server;
};

// A reply that keeps its request in flight for a minute, once: for a stop that must come while
// a word is being asked. Later requests get the table's answer.
inline FakeEngine::Reply inFlightUntilStopped()
{
    FakeEngine::Reply reply;
    reply.body = FakeEngine::baiduPage({});
    reply.delayMs = 60'000;
    reply.times = 1;
    return reply;
}
