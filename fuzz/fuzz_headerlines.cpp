// libFuzzer target for the reply header reader: the input is a run of header lines as curl
// hands them over, one call per line, interim status lines and blocks included.
#include "FuzzCheck.h"
#include "net/HttpClient.h"

#include <QByteArrayList>

namespace {

using HttpClient::RedirectFields;

QList<QByteArrayView> splitLines(QByteArrayView input)
{
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    while (start < input.size()) {
        const qsizetype newline = input.indexOf('\n', start);
        const qsizetype end = newline < 0 ? input.size() : newline + 1;
        lines.append(input.sliced(start, end - start));
        start = end;
    }
    return lines;
}

RedirectFields read(const QList<QByteArrayView>& lines)
{
    RedirectFields fields;
    for (const QByteArrayView line : lines)
        HttpClient::readHeaderLine(line, fields);
    return fields;
}

bool sameFields(const RedirectFields& a, const RedirectFields& b)
{
    return a.location == b.location && a.uri == b.uri;
}

void checkValue(const std::optional<QByteArray>& value)
{
    if (!value)
        return;
    FUZZ_CHECK(*value == value->trimmed());
    for (const char c : {'\r', '\n', '\0'})
        FUZZ_CHECK(!value->contains(c));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArrayView> lines = splitLines(fuzzInput(data, size));
    const RedirectFields fields = read(lines);
    checkValue(fields.location);
    checkValue(fields.uri);

    // Line ends do not matter.
    QList<QByteArray> bareLines;
    for (const QByteArrayView line : lines) {
        QByteArray bare = line.toByteArray();
        while (bare.endsWith('\n') || bare.endsWith('\r'))
            bare.chop(1);
        bareLines.append(bare);
    }
    QList<QByteArrayView> bareViews(bareLines.begin(), bareLines.end());
    FUZZ_CHECK(sameFields(read(bareViews), fields));

    // Only the block after the last status line counts: reading it alone gives the same.
    qsizetype lastStatus = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed().startsWith("HTTP/"))
            lastStatus = i;
    }
    const QList<QByteArrayView> lastBlock = lines.mid(lastStatus + 1);
    FUZZ_CHECK(sameFields(read(lastBlock), fields));

    // In that block the first line that would give a field on its own gives it.
    std::optional<QByteArray> firstLocation;
    std::optional<QByteArray> firstUri;
    for (const QByteArrayView line : lastBlock) {
        const RedirectFields alone = read({line});
        if (!firstLocation)
            firstLocation = alone.location;
        if (!firstUri)
            firstUri = alone.uri;
    }
    FUZZ_CHECK(firstLocation == fields.location);
    FUZZ_CHECK(firstUri == fields.uri);
    return 0;
}
