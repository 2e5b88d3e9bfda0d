// libFuzzer target for the advertisement address rules: the reply body that names the page
// to show, and the clicked addresses that may go to the external browser.
#include "FuzzCheck.h"
#include "net/AdAddress.h"

#include <QUrl>

namespace {

bool startsAsWebAddress(const QString& text)
{
    return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
}

// What a clicked address that passes the rule turns into: the browser's one argument. It has
// to read as the same web address, and never as an option.
void checkClicked(const QUrl& url)
{
    if (!AdAddress::isWebAddress(url))
        return;
    const QString argument = url.toString();
    FUZZ_CHECK(startsAsWebAddress(argument));
    FUZZ_CHECK(AdAddress::isWebAddress(QUrl(argument)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = fuzzInput(data, size);

    if (const std::optional<QString> address = AdAddress::pageAddress(body)) {
        FUZZ_CHECK(!address->isEmpty());
        FUZZ_CHECK(*address == address->trimmed());
        // The window loads QUrl(address).
        const QUrl url(*address);
        FUZZ_CHECK(url.isValid());
        FUZZ_CHECK(url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
        FUZZ_CHECK(!url.host().isEmpty());
        FUZZ_CHECK(startsAsWebAddress(url.toString()));
    }

    // Links come from the web engine already parsed; both the encoded and the text form.
    checkClicked(QUrl::fromEncoded(body));
    checkClicked(QUrl(QString::fromUtf8(body)));
    return 0;
}
