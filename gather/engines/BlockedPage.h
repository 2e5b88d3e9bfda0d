#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Engines answer a client they take for a robot with a verification page (status 200, after
// a redirect or not) instead of results. Such a page must stop the run: counting it as a
// query without related searches would silently drop the whole subtree of the word.
namespace BlockedPage {

// Whether a reply without a related-search block is a verification page: a redirect led to
// another host than `engineHost` (host or host:port), the final path holds "captcha",
// "antispider" or "verify", or the page's title holds "安全验证", "验证码" or "访问异常" (in
// GBK or UTF-8).
bool isVerificationPage(const QString& engineHost, const QByteArray& finalUrl,
                        const QByteArray& page);
// The sign that makes it one, in words ("the page's title holds ..."); empty when none.
QString verificationSign(const QString& engineHost, const QByteArray& finalUrl,
                         const QByteArray& page);

// The bytes between the page's first <title ...> and the next </title>, without case; empty
// when there is none. Reads at most the first 64 KiB of the title.
QByteArrayView titleOf(QByteArrayView page);

} // namespace BlockedPage
