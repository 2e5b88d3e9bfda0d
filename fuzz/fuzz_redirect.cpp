// libFuzzer target for redirect resolution. The input is a reference as a Location or URI
// field gives it, resolved against the address of a search request; or, when it holds a line
// end, the address to resolve against, a line end, and the reference.
#include "FuzzCheck.h"
#include "net/HttpClient.h"

namespace {

bool isAbsoluteWebAddress(const QByteArray& url)
{
    return url.startsWith("http://") || url.startsWith("https://");
}

// Bytes that would end or split a request line or a Host field.
bool hasBlankOrControl(const QByteArray& text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Owned copies: the callers' values always are.
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype newline = input.indexOf('\n');
    const QByteArray base =
        newline < 0 ? QByteArray("http://www.baidu.com/s?wd=%C3%E6+x") : input.left(newline);
    const QByteArray reference = newline < 0 ? input : input.mid(newline + 1);

    const std::optional<HttpClient::Address> address = HttpClient::resolveRedirect(base, reference);
    if (!address)
        return 0;

    FUZZ_CHECK(isAbsoluteWebAddress(address->url));
    FUZZ_CHECK(!hasBlankOrControl(address->url));
    FUZZ_CHECK(!address->hostField.isEmpty());
    FUZZ_CHECK(!hasBlankOrControl(address->hostField));
    for (const char c : QByteArrayView("/?#@\\"))
        FUZZ_CHECK(!address->hostField.contains(c));

    // The result is absolute and final: resolving it again, against itself or against any
    // other address, gives it back.
    const std::optional<HttpClient::Address> again = HttpClient::resolveRedirect(address->url, {});
    FUZZ_CHECK(again && again->url == address->url && again->hostField == address->hostField);
    const std::optional<HttpClient::Address> elsewhere =
        HttpClient::resolveRedirect("https://elsewhere.example:8443/a/b?c=d", address->url);
    FUZZ_CHECK(elsewhere && elsewhere->url == address->url &&
               elsewhere->hostField == address->hostField);
    return 0;
}
