#pragma once

#include "HttpClient.h"

#include <QString>
#include <QUrl>

#include <optional>

// The advertisement endpoint: GET /service/ad/ on a host, the body being the address of the
// page to show. It runs beside the window under short time limits of its own
// (Limits::Net::adConnectTimeoutSeconds, adTotalTimeoutSeconds).
namespace AdAddress {

// The whole body of a 200 or 206 reply; nothing on any failure, a body past
// Limits::Net::maxAdBodyBytes included. With `cancel`, another thread can end the request at
// once.
std::optional<QByteArray> fetch(const QString& host, const HttpClient::Cancel* cancel = nullptr);

// The address to show for a reply body: white space and line ends around it trimmed, and
// only http or https accepted, since the body is remote input.
std::optional<QString> pageAddress(const QByteArray& body);

// Whether a clicked address may go to the external browser.
bool isWebAddress(const QUrl& url);

} // namespace AdAddress
