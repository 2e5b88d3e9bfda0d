/*
 * Fetches the advertisement endpoint with one libcurl easy handle, driven by HttpClient's transfer
 * loop, and checks addresses taken from its reply or clicked in the page. fetch builds the URL,
 * caps the body, sets its own short timeouts and runs the loop. The body comes back only when the
 * loop finished, curl reported success and the status was 200 or 206.
 */
#include "AdAddress.h"

#include "HttpClient.h"
#include "Limits.h"
#include "Trace.h"

#include <QUrl>

#include <curl/curl.h>

#include <memory>

namespace AdAddress {

namespace {

// Cleans up the easy handle on every return path of fetch.
struct EasyDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

} // namespace

std::optional<QByteArray> fetch(const QString& host, const HttpClient::Cancel* cancel)
{
    // Curl's global set-up has to succeed before any easy handle is made.
    if (!HttpClient::initialiseCurl())
        return std::nullopt;
    const std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle)
        return std::nullopt;
    CURL* curl = handle.get();

    const QByteArray url = "http://" + host.toUtf8() + "/service/ad/";
    HttpClient::CappedBody body;
    body.maxBytes = Limits::Net::maxAdBodyBytes;
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Closing the window must not wait for a name lookup still under way.
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, Limits::Net::adConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, Limits::Net::adTotalTimeoutSeconds);
    HttpClient::readBodyInto(curl, body);

    HttpClient::TransferLoop loop(cancel);
    int result = CURLE_FAILED_INIT;
    const auto ended = [&result](CURL*, int code) { result = code; };
    const bool finished =
        loop.add(curl) && loop.run(ended) == HttpClient::TransferLoop::End::Finished;
    // Traced here so the reason shows in the log; the return below depends only on the transfer
    // result and the status.
    if (body.tooLarge)
        trace(QStringLiteral("advertisement reply too large: ") +
              HttpClient::replyTooLargeMessage());
    long status = 0;
    // The status stays 0 when no reply arrived, which fails the check below.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (!finished || result != CURLE_OK || (status != 200 && status != 206))
        return std::nullopt;
    return std::move(body.bytes);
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
