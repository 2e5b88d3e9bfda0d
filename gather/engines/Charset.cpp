#include "Charset.h"

#include <QList>
#include <QSet>

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

namespace {

constexpr char replacement[] = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

// The length of the well-formed UTF-8 character at `at` (Unicode's table of well-formed byte
// sequences: no overlong forms, no surrogates, nothing above U+10FFFF), or 0 when the bytes
// there do not form one.
qsizetype utf8CharacterLength(QByteArrayView bytes, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[at + i]); };
    const auto inRange = [&](qsizetype i, unsigned char low, unsigned char high) {
        return at + i < bytes.size() && byte(i) >= low && byte(i) <= high;
    };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return inRange(1, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return inRange(1, low, high) && inRange(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return inRange(1, low, high) && inRange(2, 0x80, 0xBF) && inRange(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

QByteArray utf8Lenient(QByteArrayView bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype length = utf8CharacterLength(bytes, at);
        if (length == 0) {
            out.append(replacement);
            ++at;
        } else {
            out.append(bytes.sliced(at, length));
            at += length;
        }
    }
    return out;
}

// What windows-1252 gives for 0x80 to 0x9F (the rest is Latin-1); the five bytes it leaves
// open read as the C1 controls of the same number, as in browsers.
constexpr char16_t windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QByteArray windows1252(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        *out++ = byte >= 0x80 && byte <= 0x9F ? QChar(windows1252High[byte - 0x80]) : QChar(byte);
    }
    return text.toUtf8();
}

// One iconv descriptor, for one direction on one thread, reset before each use: opening one
// is far dearer than converting a phrase or a reply. Converts strictly (all or nothing) or
// leniently (an undecodable byte becomes U+FFFD).
class Converter
{
public:
    Converter(const char* to, const char* from) : cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (valid())
            iconv_close(cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return cd != reinterpret_cast<iconv_t>(-1); }

    // Converts all of `input` or nothing: an unconvertible or truncated character fails.
    std::optional<QByteArray> strict(const QByteArray& input)
    {
        if (!valid())
            return std::nullopt;
        Pass pass(cd, input, input.size() * 2 + 16);
        while (pass.inLeft > 0) {
            if (pass.step())
                continue;
            if (errno != E2BIG)
                return std::nullopt; // EILSEQ or EINVAL
            pass.resize(pass.output.size() * 2);
        }
        if (iconv(cd, nullptr, nullptr, &pass.out, &pass.outLeft) == static_cast<size_t>(-1))
            return std::nullopt;
        return pass.finish();
    }

    // Converts into UTF-8 whatever the input: a byte where the converter stops becomes U+FFFD.
    QByteArray lenient(QByteArrayView input)
    {
        if (!valid()) // no such converter here
            return asciiOnly(input);
        Pass pass(cd, input, input.size() * 3 + 16);
        const auto grow = [&pass] {
            pass.resize(std::max(pass.output.size() * 2, pass.used() + 16));
        };
        while (pass.inLeft > 0) {
            if (pass.step())
                continue;
            if (errno == E2BIG) {
                grow();
                continue;
            }
            // EILSEQ, or EINVAL for a character cut off at the end: the byte where the
            // converter stopped counts as undecodable, and decoding restarts behind it.
            if (pass.outLeft < sizeof replacement)
                grow();
            std::memcpy(pass.out, replacement, 3);
            pass.out += 3;
            pass.outLeft -= 3;
            ++pass.in;
            --pass.inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        return pass.finish();
    }

    // ASCII as it is, every other byte undecodable.
    static QByteArray asciiOnly(QByteArrayView input)
    {
        QByteArray out;
        for (const char c : input) {
            if (static_cast<unsigned char>(c) < 0x80)
                out.append(c);
            else
                out.append(replacement);
        }
        return out;
    }

private:
    // One conversion under way, from a converter just reset: the input still to convert and
    // the output so far.
    struct Pass
    {
        Pass(iconv_t cd, QByteArrayView input, qsizetype capacity)
            : cd(cd), output(capacity, Qt::Uninitialized), in(const_cast<char*>(input.data())),
              inLeft(static_cast<size_t>(input.size())), out(output.data()),
              outLeft(static_cast<size_t>(output.size()))
        {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        // Converts what it can; false when iconv stopped short (errno says why).
        bool step() { return iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1); }
        qsizetype used() const { return out - output.constData(); }
        void resize(qsizetype size)
        {
            const qsizetype kept = used();
            output.resize(size);
            out = output.data() + kept;
            outLeft = static_cast<size_t>(output.size() - kept);
        }
        QByteArray finish()
        {
            output.truncate(used());
            return std::move(output);
        }

        iconv_t cd;
        QByteArray output;
        char* in;
        size_t inLeft;
        char* out;
        size_t outLeft;
    };

    iconv_t cd;
};

// The converter from `name` for this thread, or null when iconv has none. Opening one is far
// dearer than converting a reply, so the first few charsets a thread meets are kept; a
// thread that meets more (each reply's header may name another) gets a fresh one each time
// beyond those, in `spare`.
Converter* converterFor(const QByteArray& name, std::unique_ptr<Converter>& spare)
{
    constexpr std::size_t kept = 8;
    thread_local std::map<QByteArray, std::unique_ptr<Converter>> converters;
    if (const auto found = converters.find(name); found != converters.end())
        return found->second.get();
    auto converter = std::make_unique<Converter>("UTF-8", name.constData());
    if (!converter->valid())
        return nullptr;
    Converter* made = converter.get();
    if (converters.size() < kept)
        converters.emplace(name, std::move(converter));
    else
        spare = std::move(converter);
    return made;
}

bool isPlainLabel(QByteArrayView name)
{
    if (name.isEmpty() || name.size() > 40)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.' || c == ':';
    });
}

} // namespace

namespace ReplyText {

std::optional<Charset> charsetByName(QByteArrayView label)
{
    const QByteArray name = label.trimmed().toByteArray().toLower();
    if (name == "utf-8" || name == "utf8" || name == "unicode-1-1-utf-8")
        return Charset::Utf8;
    if (name == "gbk" || name == "gb2312" || name == "x-gbk" || name == "cp936" ||
        name == "gb_2312-80" || name == "csgb2312" || name == "chinese")
        return Charset::Gbk;
    if (name == "gb18030")
        return Charset::Gb18030;
    if (name == "iso-8859-1" || name == "iso8859-1" || name == "latin1" || name == "l1" ||
        name == "us-ascii" || name == "ascii" || name == "windows-1252" || name == "cp1252" ||
        name == "x-cp1252")
        return Charset::Windows1252;
    std::unique_ptr<Converter> spare;
    if (isPlainLabel(name) && converterFor(name, spare))
        return Charset::iconv(name);
    return std::nullopt;
}

namespace {

// Labels of the web's encoding standard beyond the ones charsetByName knows itself.
bool isWebCharsetLabel(const QByteArray& label)
{
    static const QSet<QByteArray> labels{
        "big5",           "big5-hkscs",   "cn-big5",      "x-x-big5",     "euc-jp",
        "x-euc-jp",       "iso-2022-jp",  "shift_jis",    "sjis",         "ms_kanji",
        "windows-31j",    "csshiftjis",   "euc-kr",       "cseuckr",      "ks_c_5601-1987",
        "windows-949",    "koi8-r",       "koi8",         "koi8-u",       "ibm866",
        "cp866",          "866",          "macintosh",    "mac",          "x-mac-roman",
        "x-mac-cyrillic", "windows-874",  "utf-16le",     "utf-16be",     "utf-16",
        "iso-8859-2",     "iso-8859-3",   "iso-8859-4",   "iso-8859-5",   "iso-8859-6",
        "iso-8859-7",     "iso-8859-8",   "iso-8859-8-i", "iso-8859-10",  "iso-8859-13",
        "iso-8859-14",    "iso-8859-15",  "iso-8859-16",  "latin2",       "latin3",
        "latin4",         "cyrillic",     "arabic",       "greek",        "hebrew",
        "latin6",         "windows-1250", "windows-1251", "windows-1253", "windows-1254",
        "windows-1255",   "windows-1256", "windows-1257", "windows-1258", "cp1250",
        "cp1251",         "cp1253",       "cp1254",       "cp1255",       "cp1256",
        "cp1257",         "cp1258"};
    return labels.contains(label.trimmed().toLower());
}

} // namespace

Charset charsetOfContentType(QByteArrayView contentType, Charset fallback)
{
    const QList<QByteArray> parameters = contentType.toByteArray().split(';');
    for (qsizetype i = 1; i < parameters.size(); ++i) {
        const QByteArray parameter = parameters[i].trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.first(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parameter.sliced(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.sliced(1, value.size() - 2);
        const std::optional<Charset> charset = charsetByName(value);
        if (charset && (charset->kind != Charset::Iconv || isWebCharsetLabel(value)))
            return *charset;
        return fallback;
    }
    return fallback;
}

QString charsetName(const Charset& charset)
{
    switch (charset.kind) {
    case Charset::Utf8:
        return QStringLiteral("utf-8");
    case Charset::Gbk:
        return QStringLiteral("gbk");
    case Charset::Gb18030:
        return QStringLiteral("gb18030");
    case Charset::Windows1252:
        return QStringLiteral("windows-1252");
    case Charset::Iconv:
        return QString::fromLatin1(charset.iconvName);
    }
    return QString();
}

QByteArray toUtf8(QByteArrayView bytes, const Charset& charset)
{
    switch (charset.kind) {
    case Charset::Utf8:
        return utf8Lenient(bytes);
    case Charset::Gbk: {
        thread_local Converter gbk("UTF-8", "GBK");
        return gbk.lenient(bytes);
    }
    case Charset::Gb18030: {
        thread_local Converter gb18030("UTF-8", "GB18030");
        return gb18030.lenient(bytes);
    }
    case Charset::Windows1252:
        return windows1252(bytes);
    case Charset::Iconv: {
        std::unique_ptr<Converter> spare;
        if (Converter* converter = converterFor(charset.iconvName, spare))
            return converter->lenient(bytes);
        break; // not a charset of charsetByName's: every non-ASCII byte is undecodable
    }
    }
    return Converter::asciiOnly(bytes);
}

QString decode(QByteArrayView bytes, const Charset& charset)
{
    return QString::fromUtf8(toUtf8(bytes, charset));
}

} // namespace ReplyText

namespace Gbk {

std::optional<QByteArray> encode(const QString& text)
{
    thread_local Converter toGbk("GBK", "UTF-8");
    const QByteArray utf8 = text.toUtf8();
    // glibc's iconv leaves out the Unicode tag characters (U+E0000 to U+E007F, in UTF-8
    // F3 A0 80 xx and F3 A0 81 xx) instead of failing on them. GBK has none of them.
    if (utf8.contains("\xF3\xA0\x80") || utf8.contains("\xF3\xA0\x81"))
        return std::nullopt;
    return toGbk.strict(utf8);
}

std::optional<QString> decode(const QByteArray& bytes)
{
    thread_local Converter fromGbk("UTF-8", "GBK");
    const auto utf8 = fromGbk.strict(bytes);
    if (!utf8)
        return std::nullopt;
    return QString::fromUtf8(*utf8);
}

} // namespace Gbk
