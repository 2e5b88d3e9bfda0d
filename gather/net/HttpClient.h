#pragma once

#include "Exit.h"
#include "Limits.h"
#include "Result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

typedef void CURL;
typedef void CURLM;

// Synchronous HTTP/1.1 GET through libcurl, one new connection per request. Redirects are
// followed here, not by curl, so that the rules and limits are the scrapers' own.
namespace HttpClient {

// A reply that arrived: a final 200 or 206. A request that gave none is a Failure instead
// (see getAll).
struct Reply
{
    long status = 0; // the final status, 200 or 206
    QByteArray body;
    QByteArray finalUrl;    // the address that gave the final reply, after any redirects
    QByteArray contentType; // the final reply's Content-Type field, as sent
};

// The message of the transport failure of a reply whose body is past its cap.
QString replyTooLargeMessage();

// Lets another thread end a request at once: request() wakes the transfers that are waiting
// on the network, which then return Aborted. Once requested it stays requested until reset().
// The transfers that use one Cancel run on one thread, one TransferLoop (one call of getAll()
// or of AdAddress::fetch()) at a time; they share its multi handle, made at the first
// transfer.
class Cancel
{
public:
    Cancel() = default;
    ~Cancel();
    Cancel(const Cancel&) = delete;
    Cancel& operator=(const Cancel&) = delete;

    void request();
    bool requested() const { return flag.load(std::memory_order_acquire); }
    void reset() { flag.store(false, std::memory_order_release); }

    // For the transfer: the multi handle to run it in, woken by request(). Made at the first
    // call, so a Cancel that only ever stops costs nothing.
    CURLM* multiHandle() const;

private:
    std::atomic<bool> flag{false};
    mutable std::mutex mutex;
    mutable CURLM* multi = nullptr;
};

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

// The redirect fields of a reply's last header block.
struct RedirectFields
{
    std::optional<QByteArray> location;
    std::optional<QByteArray> uri;
};

// Reads one header line as the server sent it (line end included or not). A status line
// starts a new block and forgets the fields of the one before; the first "Location" and the
// first "URI" of a block are kept, names compared without case, values trimmed. A CR, LF or
// NUL inside the line counts as a blank.
void readHeaderLine(QByteArrayView line, RedirectFields& fields);

// Where a redirect leads: the absolute address and its Host field.
struct Address
{
    QByteArray url;
    QByteArray hostField;
};

// Resolves a redirect's reference against the address just requested, blanks sent as %20,
// a user name and password left out. Nothing unless the result is an absolute http or https
// address with a host.
std::optional<Address> resolveRedirect(const QByteArray& base, QByteArray reference);

// A reply body read up to a cap. readBodyInto() makes a transfer append what it receives to
// `bytes`; a piece that would take it past `maxBytes` ends the transfer (curl's
// CURLE_WRITE_ERROR) and sets `tooLarge`, and nothing of that piece is kept.
struct CappedBody
{
    QByteArray bytes;
    qsizetype maxBytes = 0;
    bool tooLarge = false;
};

// Makes the prepared easy transfer `easy` write its reply body into `body`, which must live
// until the transfer has ended.
void readBodyInto(CURL* easy, CappedBody& body);

// Runs prepared curl easy transfers at the same time on the calling thread: in the multi
// handle of a Cancel, which Cancel::request() wakes, or without one in a multi handle of its
// own. getAll() and the advertisement fetch both run their transfers in one.
class TransferLoop
{
public:
    enum class End {
        Finished, // every transfer added has ended and been handed to `ended`
        Aborted,  // the Cancel was requested
        Failed,   // the multi handle failed
        Going,    // step(): transfers may still be under way
    };

    explicit TransferLoop(const Cancel* cancel);
    ~TransferLoop();
    TransferLoop(const TransferLoop&) = delete;
    TransferLoop& operator=(const TransferLoop&) = delete;

    // Adds a prepared transfer; false when there is no multi handle or it refuses it. The
    // handle stays the caller's and must live until it has ended.
    bool add(CURL* easy);

    // Runs until no transfer is under way. Each transfer that curl ends is taken out of the
    // loop and handed to `ended` with its CURLcode; `ended` may add the next. Aborted and
    // Failed return at once, with every transfer still under way taken out of the loop and
    // not handed to `ended`.
    End run(const std::function<void(CURL* easy, int code)>& ended);

    // One round of run(): hands the transfers that curl has ended to `ended` and, when none
    // had, waits up to `waitMs` for the network (Cancel::request() ends the wait; so does
    // nothing, with no transfer under way, but the time). Going, or Aborted and Failed as
    // run() returns them.
    End step(const std::function<void(CURL* easy, int code)>& ended, int waitMs);

private:
    void takeOutAll();

    const Cancel* cancel = nullptr;
    CURLM* multi = nullptr;
    CURLM* ownMulti = nullptr;
    QList<CURL*> underWay;
};

// One GET of getAll(): `target` (already encoded, sent byte for byte) on `origin`,
// "http://" or "https://" and a host with an optional port, through `exit`.
struct Request
{
    QByteArray origin;
    QByteArray target;
    HeaderList headers;
    Exit exit; // direct unless set
};

// Requests under way at the same time on the calling thread, each started when its caller
// wants and handed back when it has ended: what a run with many words at once asks through.
// Every request goes as getAll() describes; its time limit runs from its own start.
class Session
{
public:
    using Id = quint64;
    using Ended = std::function<void(Id id, Result<Reply> reply)>;

    explicit Session(const Cancel* cancel, qsizetype maxBody = Limits::Net::maxBodyBytes);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts `request`; its reply comes with `id` through a later wait().
    Id start(const Request& request, long timeoutSeconds);
    // Hands every request that has ended to `ended` or, when none had, waits up to `waitMs`
    // for one. Once the Cancel is requested, every request under way ends as
    // Failure::aborted, handed to `ended`, and wait() returns Aborted; else Going.
    TransferLoop::End wait(int waitMs, const Ended& ended);
    // Requests started and not yet handed back.
    qsizetype underWay() const { return static_cast<qsizetype>(chains.size()); }

private:
    struct Chain;
    void startHop(Chain& chain);

    const Cancel* cancel = nullptr;
    qsizetype maxBody = 0;
    Id lastId = 0;
    std::vector<std::unique_ptr<Chain>> chains;
    // After the chains, so that it goes first and no hop's handle is gone before it.
    TransferLoop loop;
};

// Initialises libcurl once per process, for every user of it; false when that failed.
bool initialiseCurl();

// The requests of `requests` at the same time, on the calling thread; the replies in the
// same order. Returns once every request has ended; a stop ends them all as aborted at once,
// also while a host name is still being looked up.
//
// Each request is a GET of its `target` (already encoded, sent byte for byte) on its origin,
// on a connection of its own. It carries "Accept-Encoding: identity", "Host", "Connection:
// close" and then the given header fields, in that order, and nothing else.
//
// Each hop of a request leaves by the request's exit. `direct` honours the proxy of the
// environment; so does `source`, whose connections leave from its local address. A proxy
// exit sends every hop through that proxy whatever the environment's proxy and no_proxy
// say, with its user name and password given to curl apart from the address. An HTTP or
// HTTPS proxy is asked for a tunnel (CONNECT) also to http:// addresses, so the engine gets
// the request exactly as it was sent and a proxy's refusal (407, or any status of its own) is
// a transport failure with curl's reason, never taken for the engine's answer. A proxy that
// cannot be reached or refuses its user is a transport failure too; no failure holds the
// password.
//
// Redirects (301, 302, 303, 307) are followed through their "Location" field, else their
// "URI" field, resolved against the address just requested, blanks sent as %20. A redirect
// fails with its own status when it has no such field, points to something that is not an
// http or https address, when Limits::Net::maxRedirectAddresses distinct addresses have been
// redirected to already, or when it would lead to one address once more than
// Limits::Net::maxVisitsOfOneAddress times. A final 200 or 206 is a Reply; any other final
// status is Failure::status. `timeoutSeconds` bounds the whole exchange, redirects included.
// A request that fails on the way (curl's error, the time out, a body past `maxBody` bytes)
// is Failure::transport with curl's code and message. With `cancel`, a request of another
// thread ends it as Failure::aborted, also in the middle of a redirect chain.
QList<Result<Reply>> getAll(const QList<Request>& requests, long timeoutSeconds,
                            const Cancel* cancel = nullptr,
                            qsizetype maxBody = Limits::Net::maxBodyBytes);

} // namespace HttpClient
