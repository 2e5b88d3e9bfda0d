// The HTTP client's reading of reply header lines and its resolution of redirect addresses,
// on their own. Fixtures under data/http/ are inputs that the fuzz targets found.

#include "net/HttpClient.h"

#include <QFile>
#include <QTest>

#include <optional>

namespace {

QByteArray fixture(const QString& name)
{
    QFile file(QStringLiteral(KWGATHER_TEST_DATA "/http/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// The block's lines handed over one call each, line ends included, as curl does.
HttpClient::RedirectFields readBlock(const QByteArray& block)
{
    HttpClient::RedirectFields fields;
    qsizetype start = 0;
    while (start < block.size()) {
        const qsizetype newline = block.indexOf('\n', start);
        const qsizetype end = newline < 0 ? block.size() : newline + 1;
        HttpClient::readHeaderLine(QByteArrayView(block).sliced(start, end - start), fields);
        start = end;
    }
    return fields;
}

using OptionalBytes = std::optional<QByteArray>;

// A field for QCOMPARE's output: its bytes in brackets, or "none".
QByteArray shown(const OptionalBytes& field)
{
    return field ? '[' + *field + ']' : QByteArray("none");
}

} // namespace

Q_DECLARE_METATYPE(OptionalBytes)

class TstHttpClient : public QObject
{
    Q_OBJECT

private slots:
    void headerLines_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<OptionalBytes>("location");
        QTest::addColumn<OptionalBytes>("uri");

        QTest::newRow("first of each, any case, trimmed")
            << QByteArray("HTTP/1.1 302 Found\r\nuRi:\t/u1 \r\nLOCATION :  /l1\r\n"
                          "Location: /l2\r\nURI: /u2\r\n\r\n")
            << OptionalBytes("/l1") << OptionalBytes("/u1");
        QTest::newRow("only the last block counts")
            << QByteArray("HTTP/1.1 100 Continue\r\nLocation: /old\r\nURI: /old\r\n\r\n"
                          "HTTP/1.1 301 Moved\r\nURI: /new\r\n\r\n")
            << OptionalBytes() << OptionalBytes("/new");
        QTest::newRow("other fields and lines without a name")
            << QByteArray("HTTP/1.1 302 Found\r\nContent-Location: /no\r\n: /no\r\nLocation\r\n")
            << OptionalBytes() << OptionalBytes();
        // A CR, LF or NUL inside a field value is read as a blank (RFC 9110, 5.5): kept, a
        // NUL cuts the address short where curl reads it as a C string.
        QTest::newRow("bare CR inside a value")
            << fixture(QStringLiteral("bare-cr-in-value")) << OptionalBytes("/r/final n: /r/final")
            << OptionalBytes();
        QTest::newRow("NUL inside a value")
            << QByteArray("HTTP/1.1 302 Found\r\nLocation: /a\0/b\r\nURI: \0/c\0\r\n", 48)
            << OptionalBytes("/a /b") << OptionalBytes("/c");
    }

    void headerLines()
    {
        QFETCH(QByteArray, block);
        QFETCH(OptionalBytes, location);
        QFETCH(OptionalBytes, uri);

        const HttpClient::RedirectFields fields = readBlock(block);
        QCOMPARE(shown(fields.location), shown(location));
        QCOMPARE(shown(fields.uri), shown(uri));
    }

    // Whatever is accepted is the address the transfer connects to: reading it once more
    // changes nothing. Around the refused case: numeric and percent-encoded hosts that read
    // the same every time.
    void resolveRedirect_data()
    {
        QTest::addColumn<QByteArray>("reference");
        QTest::addColumn<QByteArray>("url"); // empty: refused
        QTest::addColumn<QByteArray>("hostField");

        QTest::newRow("percent-encoded host that reads as a number the second time")
            << fixture(QStringLiteral("percent-encoded-numeric-host")) << QByteArray()
            << QByteArray();
        QTest::newRow("numeric host")
            << QByteArray("//0x7f.1:8080/a b") << QByteArray("http://127.0.0.1:8080/a%20b")
            << QByteArray("127.0.0.1:8080");
        QTest::newRow("percent-encoded host")
            << QByteArray("//%41b/x") << QByteArray("http://Ab/x") << QByteArray("Ab");
        QTest::newRow("credentials dropped")
            << QByteArray("//user:secret@example.com/x") << QByteArray("http://example.com/x")
            << QByteArray("example.com");
    }

    void resolveRedirect()
    {
        QFETCH(QByteArray, reference);
        QFETCH(QByteArray, url);
        QFETCH(QByteArray, hostField);

        const std::optional<HttpClient::Address> address =
            HttpClient::resolveRedirect("http://www.baidu.com/s?wd=ab", reference);
        QCOMPARE(address ? address->url : QByteArray(), url);
        QCOMPARE(address ? address->hostField : QByteArray(), hostField);
    }
};

QTEST_GUILESS_MAIN(TstHttpClient)
#include "tst_httpclient.moc"
