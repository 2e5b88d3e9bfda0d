#include "AdAddress.h"

#include "HttpClient.h"
#include "Limits.h"
#include "Trace.h"

#include <QUrl>

#include <curl/curl.h>

namespace AdAddress {

namespace {

size_t appendBody(char* data, size_t size, size_t count, void* target)
{
    auto* body = static_cast<QByteArray*>(target);
    const auto bytes = static_cast<qsizetype>(size * count);
    if (bytes > Limits::Net::maxAdBodyBytes - body->size()) {
        trace(QStringLiteral("advertisement reply too large: ") +
              HttpClient::replyTooLargeMessage());
        return 0; // ends the transfer
    }
    body->append(data, bytes);
    return size * count;
}

} // namespace

std::optional<QByteArray> fetch(const QString& host, const HttpClient::Cancel* cancel)
{
    if (!HttpClient::initialiseCurl())
        return std::nullopt;
    CURL* curl = curl_easy_init();
    if (!curl)
        return std::nullopt;

    const QByteArray url = "http://" + host.toUtf8() + "/service/ad/";
    QByteArray body;
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Closing the window must not wait for a name lookup still under way.
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, Limits::Net::adConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, Limits::Net::adTotalTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);

    long status = 0;
    bool aborted = false;
    const auto result = static_cast<CURLcode>(HttpClient::performTransfer(curl, cancel, aborted));
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (aborted || result != CURLE_OK || (status != 200 && status != 206))
        return std::nullopt;
    return body;
}

bool isWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

std::optional<QString> pageAddress(const QByteArray& body)
{
    const QString address = QString::fromUtf8(body).trimmed();
    if (!isWebAddress(QUrl(address)))
        return std::nullopt;
    return address;
}

} // namespace AdAddress
