// GBK conversion: exact in both directions or refused. Fixtures under data/gbk/ are inputs
// that fuzz/fuzz_gbk found.

#include "engines/Charset.h"

#include <QFile>
#include <QTest>

namespace {

QByteArray fixture(const QString& name)
{
    QFile file(QStringLiteral(KWGATHER_TEST_DATA "/gbk/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

} // namespace

class TstGbk : public QObject
{
    Q_OBJECT

private slots:
    // Text with a GBK form goes there and back unchanged; text with a character that has
    // none is refused, never sent with the character left out.
    void encode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("gbk"); // empty: refused

        QTest::newRow("hanzi and ascii")
            << QStringLiteral("手机 case") << QByteArray("\xCA\xD6\xBB\xFA case");
        QTest::newRow("tag character (from a word typed as UTF-8)")
            << QString::fromUtf8(fixture(QStringLiteral("tag-character"))) << QByteArray();
        QTest::newRow("last tag character") << QString::fromUcs4(U"a\U000E007Fb") << QByteArray();
        QTest::newRow("no GBK form") << QStringLiteral("a☃b") << QByteArray();
    }

    void encode()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, gbk);

        const std::optional<QByteArray> encoded = Gbk::encode(text);
        QCOMPARE(encoded.value_or(QByteArray()), gbk);
        if (encoded)
            QCOMPARE(Gbk::decode(*encoded).value_or(QString()), text);
    }
};

QTEST_GUILESS_MAIN(TstGbk)
#include "tst_gbk.moc"
