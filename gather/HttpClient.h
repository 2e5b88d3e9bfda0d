#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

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

// GET of `target` (already encoded) on `host` (host or host:port) with exactly the given
// header fields, in order, besides those curl cannot leave out. Honours the proxy of the
// environment. `timeoutSeconds` bounds the whole exchange, redirects included.
Reply get(const QString& host, const QByteArray& target, const HeaderList& headers,
          long timeoutSeconds);

} // namespace HttpClient
