#include "HttpClient.h"

#include <QElapsedTimer>
#include <QHash>

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace HttpClient {

namespace {

using Limits::Net::maxRedirectAddresses;
using Limits::Net::maxVisitsOfOneAddress;

struct CurlDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
    void operator()(char* text) const { curl_free(text); }
};
template <typename T> using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// What one request on one connection brought back.
struct Exchange
{
    CURLcode code = CURLE_OK;
    QString message;
    long status = 0;
    QByteArray body;
    QByteArray contentType;
    RedirectFields redirect;
};

size_t appendCapped(char* data, size_t size, size_t count, void* user)
{
    auto* body = static_cast<CappedBody*>(user);
    const auto bytes = static_cast<qsizetype>(size * count);
    if (bytes > body->maxBytes - body->bytes.size()) {
        // Read no further: returning less than was given makes curl end the transfer.
        body->tooLarge = true;
        return 0;
    }
    body->bytes.append(data, bytes);
    return size * count;
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* user)
{
    readHeaderLine(QByteArrayView(data, static_cast<qsizetype>(size * count)),
                   static_cast<Exchange*>(user)->redirect);
    return size * count;
}

// Makes the transfer leave by `exit` (see getAll).
void leaveBy(CURL* h, const Exit& exit)
{
    switch (exit.kind) {
    case Exit::Kind::Direct:
        return;
    case Exit::Kind::Source: {
        // "host!" makes curl take the text as an address, never as an interface's name.
        const QByteArray local = "host!" + exit.address;
        curl_easy_setopt(h, CURLOPT_INTERFACE, local.constData());
        return;
    }
    case Exit::Kind::Proxy:
        break;
    }
    curl_easy_setopt(h, CURLOPT_PROXY, exit.address.constData());
    // The proxy is used for every host: an empty list outweighs the environment's no_proxy.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    if (exit.address.startsWith("http://") || exit.address.startsWith("https://"))
        curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
    if (!exit.user.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, exit.user.constData());
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, exit.password.constData());
    }
}

// One request on one connection: the easy handle, what it sends and what it brought back.
// One is made for every hop of a redirect chain.
class Hop
{
public:
    Hop(const QByteArray& url, const QByteArray& hostField, const HeaderList& headers,
        const Exit& exit, qint64 timeoutMs, qsizetype maxBody)
    {
        received.maxBytes = maxBody;
        handle.reset(curl_easy_init());
        if (!handle)
            return;

        // The empty "Host:" and "Accept:" entries stop curl from adding its own fields, so
        // the request holds exactly the fields listed here, in this order.
        curl_slist* list = nullptr;
        const auto add = [&list](const QByteArray& line) {
            if (curl_slist* grown = curl_slist_append(list, line.constData()))
                list = grown;
        };
        add("Host:");
        add("Accept:");
        add("Accept-Encoding: identity");
        add("Host: " + hostField);
        add("Connection: close");
        for (const auto& [name, value] : headers)
            add(name + ": " + value);
        headerList.reset(list);
        // Through a proxy curl would add "Proxy-Connection: Keep-Alive"; the empty entry in
        // the proxy's own list keeps it out there too.
        proxyHeaderList.reset(curl_slist_append(nullptr, "Proxy-Connection:"));

        CURL* h = handle.get();
        curl_easy_setopt(h, CURLOPT_URL, url.constData());
        // The target is sent as given: no removal of "." or ".." segments.
        curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // A stop must not wait for a name lookup still running on curl's resolver thread:
        // the thread is left to end by itself.
        curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
        // Identity was asked for; whatever comes is handed on as it came.
        curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
        curl_easy_setopt(h, CURLOPT_PROXYHEADER, proxyHeaderList.get());
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
        readBodyInto(h, received);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeaderLine);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
        leaveBy(h, exit);
    }
    Hop(const Hop&) = delete;
    Hop& operator=(const Hop&) = delete;

    CURL* easy() const { return handle.get(); }

    // What the hop brought back, once curl has ended it with `code`.
    Exchange finish(CURLcode code)
    {
        exchange.code = code;
        if (!handle) {
            exchange.code = CURLE_FAILED_INIT;
            exchange.message = QString::fromUtf8(curl_easy_strerror(exchange.code));
            return std::move(exchange);
        }
        curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &exchange.status);
        char* contentType = nullptr;
        if (curl_easy_getinfo(handle.get(), CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK &&
            contentType)
            exchange.contentType = QByteArray(contentType);
        exchange.body = std::move(received.bytes);
        if (received.tooLarge) {
            exchange.code = CURLE_WRITE_ERROR;
            exchange.message = replyTooLargeMessage();
        } else if (exchange.code != CURLE_OK) {
            exchange.message = errorBuffer[0] != '\0'
                                   ? QString::fromUtf8(errorBuffer)
                                   : QString::fromUtf8(curl_easy_strerror(exchange.code));
        }
        return std::move(exchange);
    }

private:
    CurlPtr<CURL> handle;
    CurlPtr<curl_slist> headerList;
    CurlPtr<curl_slist> proxyHeaderList;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CappedBody received;
    Exchange exchange;
};

} // namespace

void readBodyInto(CURL* easy, CappedBody& body)
{
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &appendCapped);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
}

TransferLoop::TransferLoop(const Cancel* cancel) : cancel(cancel)
{
    initialiseCurl();
    if (cancel) {
        multi = cancel->multiHandle();
    } else {
        ownMulti = curl_multi_init();
        multi = ownMulti;
    }
}

TransferLoop::~TransferLoop()
{
    for (CURL* easy : std::as_const(underWay))
        curl_multi_remove_handle(multi, easy);
    if (ownMulti)
        curl_multi_cleanup(ownMulti);
}

bool TransferLoop::add(CURL* easy)
{
    if (!multi || !easy || curl_multi_add_handle(multi, easy) != CURLM_OK)
        return false;
    underWay.append(easy);
    return true;
}

void TransferLoop::takeOutAll()
{
    for (CURL* easy : std::as_const(underWay))
        curl_multi_remove_handle(multi, easy);
    underWay.clear();
}

TransferLoop::End TransferLoop::step(const std::function<void(CURL* easy, int code)>& ended,
                                     int waitMs)
{
    if (cancel && cancel->requested()) {
        takeOutAll();
        return End::Aborted;
    }
    if (!multi)
        return End::Failed;
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
        takeOutAll();
        return End::Failed;
    }
    bool anyEnded = false;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE || !underWay.contains(message->easy_handle))
            continue;
        CURL* easy = message->easy_handle;
        const CURLcode code = message->data.result;
        curl_multi_remove_handle(multi, easy);
        underWay.removeOne(easy);
        anyEnded = true;
        ended(easy, code);
    }
    if (!anyEnded && waitMs > 0)
        curl_multi_poll(multi, nullptr, 0, std::min(waitMs, Limits::Net::maxPollWaitMs), nullptr);
    return End::Going;
}

TransferLoop::End TransferLoop::run(const std::function<void(CURL* easy, int code)>& ended)
{
    for (;;) {
        if (underWay.isEmpty())
            return End::Finished;
        if (const End end = step(ended, underWay.isEmpty() ? 0 : Limits::Net::maxPollWaitMs);
            end != End::Going)
            return end;
    }
}

namespace {

QByteArray urlPart(CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK)
        return {};
    CurlPtr<char> owned(text);
    return QByteArray(text);
}

bool isFollowedRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307;
}

} // namespace

void readHeaderLine(QByteArrayView data, RedirectFields& fields)
{
    QByteArray line = data.toByteArray().trimmed();
    // A CR, LF or NUL inside the line is read as a blank (RFC 9110, 5.5). Kept, it would end
    // up in a value, and a NUL cuts an address short where curl reads it as a C string.
    for (char& c : line) {
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    }
    if (line.startsWith("HTTP/")) {
        // A new header block (after an interim 1xx reply): only the last one counts.
        fields = {};
        return;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "location" && !fields.location)
        fields.location = value;
    else if (name == "uri" && !fields.uri)
        fields.uri = value;
}

std::optional<Address> resolveRedirect(const QByteArray& base, QByteArray reference)
{
    reference.replace(' ', "%20");
    CurlPtr<CURLU> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.constData(), 0) != CURLUE_OK)
        return std::nullopt;
    // An empty reference is the base itself; anything else is resolved against it.
    if (!reference.isEmpty() &&
        curl_url_set(url.get(), CURLUPART_URL, reference.constData(), 0) != CURLUE_OK)
        return std::nullopt;

    const QByteArray scheme = urlPart(url.get(), CURLUPART_SCHEME).toLower();
    if (scheme != "http" && scheme != "https")
        return std::nullopt;
    // A user name or password in the address would make curl send an Authorization field
    // that the server chose: they are dropped, so the request holds only our own fields.
    curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_OPTIONS, nullptr, 0);
    Address address;
    address.url = urlPart(url.get(), CURLUPART_URL);
    address.hostField = urlPart(url.get(), CURLUPART_HOST);
    const QByteArray port = urlPart(url.get(), CURLUPART_PORT); // empty unless given
    if (!port.isEmpty())
        address.hostField += ':' + port;
    if (address.url.isEmpty() || address.hostField.isEmpty())
        return std::nullopt;
    // curl reads a numeric host ("0x7f.1", "2") before it decodes %XX in a host, so "//%302"
    // comes out as "http://02/", which the transfer reads once more, as 0.0.0.2. An address
    // that reads differently a second time is refused: the address counted against the
    // redirect limits, the Host field and the address connected to must be one.
    CurlPtr<CURLU> again(curl_url());
    if (!again ||
        curl_url_set(again.get(), CURLUPART_URL, address.url.constData(), 0) != CURLUE_OK ||
        urlPart(again.get(), CURLUPART_URL) != address.url)
        return std::nullopt;
    return address;
}

QString replyTooLargeMessage()
{
    return QStringLiteral("回复过大");
}

Cancel::~Cancel()
{
    if (multi)
        curl_multi_cleanup(multi);
}

void Cancel::request()
{
    flag.store(true, std::memory_order_release);
    const std::lock_guard lock(mutex);
    if (multi)
        curl_multi_wakeup(multi);
}

CURLM* Cancel::multiHandle() const
{
    const std::lock_guard lock(mutex);
    if (!multi) {
        initialiseCurl();
        multi = curl_multi_init();
    }
    return multi;
}

bool initialiseCurl()
{
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return initialised;
}

namespace {

// What the hop brings back decides the chain's next step: its reply, or the next hop's
// address.
template <typename Chain> void takeExchange(Chain& chain, Exchange exchange)
{
    if (exchange.code != CURLE_OK) {
        chain.reply = Failure::transport(exchange.code, exchange.message);
        return;
    }
    const long status = exchange.status;
    if (status == 200 || status == 206) {
        chain.reply = Reply{status, std::move(exchange.body), chain.address.url,
                            std::move(exchange.contentType)};
        return;
    }
    if (!isFollowedRedirect(status)) {
        chain.reply = Failure::status(status);
        return;
    }
    const std::optional<QByteArray>& reference =
        exchange.redirect.location ? exchange.redirect.location : exchange.redirect.uri;
    if (!reference || chain.redirectedTo.size() >= maxRedirectAddresses) {
        chain.reply = Failure::status(status);
        return;
    }
    const std::optional<Address> next = resolveRedirect(chain.address.url, *reference);
    if (!next || chain.redirectedTo.value(next->url) >= maxVisitsOfOneAddress) {
        chain.reply = Failure::status(status);
        return;
    }
    ++chain.redirectedTo[next->url];
    chain.address = *next;
}

// The Host field of an origin: what follows "://".
QByteArray hostFieldOf(const QByteArray& origin)
{
    const qsizetype scheme = origin.indexOf("://");
    QByteArray host = scheme < 0 ? origin : origin.mid(scheme + 3);
    const qsizetype slash = host.indexOf('/');
    return slash < 0 ? host : host.left(slash);
}

} // namespace

struct Session::Chain
{
    Id id = 0;
    Address address;
    HeaderList headers;
    Exit exit;
    QElapsedTimer clock;
    qint64 budgetMs = 0;
    QHash<QByteArray, int> redirectedTo; // address -> times a redirect led there
    std::unique_ptr<Hop> hop;            // the hop under way
    std::optional<Result<Reply>> reply;  // set once the request has ended
};

Session::Session(const Cancel* cancel, qsizetype maxBody)
    : cancel(cancel), maxBody(maxBody), loop(cancel)
{
}

Session::~Session() = default;

void Session::startHop(Chain& chain)
{
    const qint64 remainingMs = chain.budgetMs - chain.clock.elapsed();
    if (remainingMs <= 0) {
        chain.reply =
            Failure::transport(CURLE_OPERATION_TIMEDOUT,
                               QString::fromUtf8(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)));
        return;
    }
    if (cancel && cancel->requested()) {
        chain.reply = Failure::aborted();
        return;
    }
    chain.hop = std::make_unique<Hop>(chain.address.url, chain.address.hostField, chain.headers,
                                      chain.exit, remainingMs, maxBody);
    if (!loop.add(chain.hop->easy())) {
        takeExchange(chain, chain.hop->finish(CURLE_FAILED_INIT));
        chain.hop.reset();
    }
}

Session::Id Session::start(const Request& request, long timeoutSeconds)
{
    initialiseCurl();
    auto chain = std::make_unique<Chain>();
    chain->id = ++lastId;
    chain->address = {request.origin + request.target, hostFieldOf(request.origin)};
    chain->headers = request.headers;
    chain->exit = request.exit;
    chain->clock.start();
    chain->budgetMs = static_cast<qint64>(timeoutSeconds) * 1000;
    startHop(*chain);
    chains.push_back(std::move(chain));
    return lastId;
}

TransferLoop::End Session::wait(int waitMs, const Ended& ended)
{
    // A chain that ended without a transfer under way (refused by curl, out of time) is
    // handed back at once.
    const bool anyReady = std::any_of(chains.cbegin(), chains.cend(),
                                      [](const auto& chain) { return chain->reply.has_value(); });
    const TransferLoop::End end = loop.step(
        [&](CURL* easy, int code) {
            const auto done = std::find_if(chains.begin(), chains.end(), [&](const auto& c) {
                return c->hop && c->hop->easy() == easy;
            });
            if (done == chains.end())
                return;
            Chain& chain = **done;
            Exchange exchange = chain.hop->finish(static_cast<CURLcode>(code));
            chain.hop.reset();
            takeExchange(chain, std::move(exchange));
            if (!chain.reply)
                startHop(chain);
        },
        anyReady ? 0 : waitMs);
    // The hops a stop or a failed multi handle left under way.
    if (end != TransferLoop::End::Going) {
        for (const auto& chain : chains) {
            if (!chain->hop)
                continue;
            if (end == TransferLoop::End::Aborted)
                chain->reply = Failure::aborted();
            else
                takeExchange(*chain, chain->hop->finish(CURLE_FAILED_INIT));
            chain->hop.reset();
        }
    }
    // Handed back in the order they were started.
    std::vector<std::unique_ptr<Chain>> done;
    const auto firstEnded = std::stable_partition(
        chains.begin(), chains.end(), [](const auto& c) { return !c->reply.has_value(); });
    std::move(firstEnded, chains.end(), std::back_inserter(done));
    chains.erase(firstEnded, chains.end());
    for (const auto& chain : done)
        ended(chain->id, std::move(*chain->reply));
    return end == TransferLoop::End::Aborted ? end : TransferLoop::End::Going;
}

QList<Result<Reply>> getAll(const QList<Request>& requests, long timeoutSeconds,
                            const Cancel* cancel, qsizetype maxBody)
{
    Session session(cancel, maxBody);
    QList<Session::Id> ids;
    ids.reserve(requests.size());
    for (const Request& request : requests)
        ids.append(session.start(request, timeoutSeconds));
    QHash<Session::Id, Result<Reply>> replies;
    while (session.underWay() > 0) {
        session.wait(Limits::Net::maxPollWaitMs, [&](Session::Id id, Result<Reply> reply) {
            replies.insert(id, std::move(reply));
        });
    }
    QList<Result<Reply>> ordered;
    ordered.reserve(requests.size());
    for (const Session::Id id : ids)
        ordered.append(replies.value(id, Failure::aborted()));
    return ordered;
}

} // namespace HttpClient
