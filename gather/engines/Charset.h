#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// Charset conversion through the C library's iconv, with two faces that share one converter:
// a strict one for GBK (Gbk), which refuses what has no exact form on the other side, and a
// lenient one for reading replies (ReplyText), which never fails.

// GBK conversion. Both directions refuse input that has no exact form on the other side
// instead of substituting characters.
namespace Gbk {

std::optional<QByteArray> encode(const QString& text);
std::optional<QString> decode(const QByteArray& bytes);

} // namespace Gbk

// Decoding of reply bodies into text, lenient and bounded: whatever the bytes, the result is
// valid UTF-8, made in one pass over the input. A byte that does not begin a character of the
// charset becomes one U+FFFD and decoding goes on at the very next byte, so an undecodable
// byte never takes the ASCII byte behind it along (GBK 0x81 0x3C gives U+FFFD then "<").
namespace ReplyText {

// A charset replies are read in. The four that Chinese engines and browsers use most have
// their own kinds; any other charset is one that the C library's iconv converts, kept by the
// lower-case label it was named with ("big5", "windows-1251", "koi8-r", "shift_jis", ...).
struct Charset
{
    enum Kind {
        Utf8,
        Gbk, // also gb2312 and the other labels browsers read as GBK
        Gb18030,
        Windows1252, // also iso-8859-1, latin1 and us-ascii, as browsers read them
        Iconv,       // iconvName names it
    };
    Kind kind = Utf8;
    QByteArray iconvName; // only for Iconv

    Charset(Kind kind = Utf8) : kind(kind) {} // so that Charset::Gbk is a charset
    static Charset iconv(QByteArray name)
    {
        Charset charset(Iconv);
        charset.iconvName = std::move(name);
        return charset;
    }
    friend bool operator==(const Charset&, const Charset&) = default;
};

// The charset a label names (case-insensitive, blanks around ignored): utf-8/utf8,
// gbk/gb2312/x-gbk/cp936/gb_2312-80, gb18030, iso-8859-1/latin1/l1/us-ascii/ascii/
// windows-1252/cp1252, and any other label that iconv can convert from into UTF-8 and that
// is at most 40 of ASCII letters, digits and "-_.:" (a label comes from a reply's header, so
// iconv's "//" options and anything unusual are not passed on). Nothing for any other label.
std::optional<Charset> charsetByName(QByteArrayView label);

// The charset of a Content-Type field value ("text/html; charset=GBK"): its charset
// parameter when it names one of the above that the web's encoding standard also names
// (the labels browsers know: big5, euc-jp, shift_jis, euc-kr, koi8-r, windows-1251,
// iso-8859-2, ...), else `fallback`. A reply is not trusted to pick any of the other
// converters iconv has.
Charset charsetOfContentType(QByteArrayView contentType, Charset fallback = Charset::Utf8);

// The lower-case name of a charset: "utf-8", "gbk", "gb18030", "windows-1252", or the
// label an iconv charset was named with.
QString charsetName(const Charset& charset);

// `bytes` read in `charset`, as UTF-8 (always valid UTF-8).
QByteArray toUtf8(QByteArrayView bytes, const Charset& charset);

// The same as text.
QString decode(QByteArrayView bytes, const Charset& charset);

} // namespace ReplyText
