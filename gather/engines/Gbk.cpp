#include "Gbk.h"

#include <iconv.h>

#include <cerrno>

namespace {

// One iconv descriptor per direction and thread, reset before each use: opening one is far
// dearer than a conversion of a short phrase.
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

    // Converts all of `input` or nothing: an unconvertible or truncated character fails.
    std::optional<QByteArray> run(const QByteArray& input)
    {
        if (!valid())
            return std::nullopt;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);

        QByteArray output(input.size() * 2 + 16, Qt::Uninitialized);
        char* in = const_cast<char*>(input.constData());
        size_t inLeft = static_cast<size_t>(input.size());
        char* out = output.data();
        size_t outLeft = static_cast<size_t>(output.size());

        while (inLeft > 0) {
            if (iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1))
                continue;
            if (errno != E2BIG)
                return std::nullopt; // EILSEQ or EINVAL
            const qsizetype used = out - output.data();
            output.resize(output.size() * 2);
            out = output.data() + used;
            outLeft = static_cast<size_t>(output.size() - used);
        }
        if (iconv(cd, nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1))
            return std::nullopt;
        output.truncate(out - output.data());
        return output;
    }

private:
    bool valid() const { return cd != reinterpret_cast<iconv_t>(-1); }

    iconv_t cd;
};

} // namespace

namespace Gbk {

std::optional<QByteArray> encode(const QString& text)
{
    thread_local Converter toGbk("GBK", "UTF-8");
    const QByteArray utf8 = text.toUtf8();
    // glibc's iconv leaves out the Unicode tag characters (U+E0000 to U+E007F, in UTF-8
    // F3 A0 80 xx and F3 A0 81 xx) instead of failing on them. GBK has none of them.
    if (utf8.contains("\xF3\xA0\x80") || utf8.contains("\xF3\xA0\x81"))
        return std::nullopt;
    return toGbk.run(utf8);
}

std::optional<QString> decode(const QByteArray& bytes)
{
    thread_local Converter fromGbk("UTF-8", "GBK");
    const auto utf8 = fromGbk.run(bytes);
    if (!utf8)
        return std::nullopt;
    return QString::fromUtf8(*utf8);
}

} // namespace Gbk
