/*
 * Checks a reply for a verification page by testing, in order, the final URL's host, then its
 * path, then the page title, and returns the first sign found as text; isVerificationPage only
 * tests whether that text is empty.
 */
#include "BlockedPage.h"

#include "Charset.h"

#include <QUrl>

#include <algorithm>
#include <array>

namespace BlockedPage {

namespace {

qsizetype indexOfNoCase(QByteArrayView haystack, QByteArrayView needle, qsizetype from = 0)
{
    // Only ASCII letters are folded; any other bytes must be equal to match.
    const auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    // With an empty needle, std::search returns its first position, so the result is `from`.
    const auto found =
        std::search(haystack.begin() + from, haystack.end(), needle.begin(), needle.end(),
                    [&](char a, char b) { return lower(a) == lower(b); });
    return found == haystack.end() ? -1 : found - haystack.begin();
}

// Host name of "host" or "host:port", and of an address, without case.
QString hostName(const QString& hostField)
{
    return QUrl(QStringLiteral("http://") + hostField).host().toLower();
}

} // namespace

QByteArrayView titleOf(QByteArrayView page)
{
    constexpr qsizetype maxTitle = 64 * 1024;
    const qsizetype open = indexOfNoCase(page, "<title");
    if (open < 0)
        return {};
    // The '>' closes the opening tag, so attributes such as <title lang=...> are skipped.
    const qsizetype start = page.indexOf('>', open);
    if (start < 0)
        return {};
    const QByteArrayView rest = page.sliced(start + 1, std::min(page.size() - start - 1, maxTitle));
    const qsizetype end = indexOfNoCase(rest, "</title");
    return end < 0 ? rest : rest.first(end);
}

QString verificationSign(const QString& engineHost, const QByteArray& finalUrl,
                         const QByteArray& page)
{
    const QUrl address(QString::fromUtf8(finalUrl));
    if (!finalUrl.isEmpty() && address.host().toLower() != hostName(engineHost))
        return QStringLiteral("redirected to another host: %1").arg(address.host());

    // When fully encoded, non-ASCII path characters become percent escapes, so only the ASCII
    // signs below can match.
    const QByteArray path = address.path(QUrl::FullyEncoded).toLatin1();
    for (const char* sign : {"captcha", "antispider", "verify"}) {
        if (indexOfNoCase(path, sign) >= 0)
            return QStringLiteral("the address's path holds \"%1\"").arg(QLatin1String(sign));
    }

    const QByteArrayView title = titleOf(page);
    if (title.isEmpty())
        return {};
    for (const char* sign : {"安全验证", "验证码", "访问异常"}) {
        const QString text = QString::fromUtf8(sign);
        bool found = title.indexOf(text.toUtf8()) >= 0;
        // A GBK title holds the sign's GBK bytes rather than its UTF-8 bytes, so both forms are
        // searched; a sign that GBK cannot encode is looked for in UTF-8 only.
        if (const auto gbk = Gbk::encode(text); !found && gbk)
            found = title.indexOf(*gbk) >= 0;
        if (found)
            return QStringLiteral("the page's title holds \"%1\"").arg(text);
    }
    return {};
}

bool isVerificationPage(const QString& engineHost, const QByteArray& finalUrl,
                        const QByteArray& page)
{
    return !verificationSign(engineHost, finalUrl, page).isEmpty();
}

} // namespace BlockedPage
