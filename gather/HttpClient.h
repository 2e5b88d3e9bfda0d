#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// Synchronous HTTP/1.1 GET through libcurl, one new connection per request. Redirects are
// followed here, not by curl, so that the rules and limits are the scrapers' own.
namespace HttpClient {

struct Reply
{
    enum class Kind { Ok, TransportFailure, StatusFailure };
    Kind kind = Kind::TransportFailure;
    long status = 0;       // the final status; for StatusFailure the status that failed
    QByteArray body;       // the body of a 200 or 206 reply
    int errorCode = 0;     // for TransportFailure: curl's error number
    QString errorMessage;  // for TransportFailure: its message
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
// first "URI" of a block are kept, names compared without case, values trimmed.
void readHeaderLine(QByteArrayView line, RedirectFields& fields);

// Where a redirect leads: the absolute address and its Host field.
struct Address
{
    QByteArray url;
    QByteArray hostField;
};

// Resolves a redirect's reference against the address just requested, blanks sent as %20.
// Nothing unless the result is an absolute http or https address with a host.
std::optional<Address> resolveRedirect(const QByteArray& base, QByteArray reference);

// Initialises libcurl once per process, for every user of it; false when that failed.
bool initialiseCurl();

// GET of `target` (already encoded, sent byte for byte) on `host` (host or host:port). The
// request carries "Accept-Encoding: identity", "Host", "Connection: close" and then the given
// header fields, in that order, and nothing else. Honours the proxy of the environment.
//
// Redirects (301, 302, 303, 307) are followed through their "Location" field, else their
// "URI" field, resolved against the address just requested, blanks sent as %20. A redirect
// fails with its own status when it has no such field, points to something that is not an
// http or https address, when 10 distinct addresses have been redirected to already, or when
// it would lead to one address for the fifth time. A final 200 or 206 is Ok; any other final
// status is a StatusFailure. `timeoutSeconds` bounds the whole exchange, redirects included.
Reply get(const QString& host, const QByteArray& target, const HeaderList& headers,
          long timeoutSeconds);

} // namespace HttpClient
