#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The advertisement endpoint: GET /service/ad/ on a host, the body being the address of the
// page to show. The window is built only after this returns, so it runs under a short time
// limit of its own.
namespace AdAddress {

constexpr long connectTimeoutSeconds = 3;
constexpr long totalTimeoutSeconds = 5;

// The whole body of a 200 or 206 reply; nothing on any failure.
std::optional<QByteArray> fetch(const QString& host);

// The address to show for a reply body: white space and line ends around it trimmed, and
// only http or https accepted, since the body is remote input.
std::optional<QString> pageAddress(const QByteArray& body);

// Whether a clicked address may go to the external browser.
bool isWebAddress(const QUrl& url);

} // namespace AdAddress
