// kwfake-engine --port N --words FILE
//
// Serves a word table on 127.0.0.1 the way the engines answer, so the program can be tried
// offline: point KWGATHER_BAIDU_HOST and KWGATHER_SOSO_HOST at the printed host:port. The
// table is a UTF-8 text file with one line per word: the word, then its related phrases,
// separated by tabs. Empty lines and lines starting with "#" are skipped. Runs until killed.

#include "FakeEngine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <unistd.h>

#include <cstdio>

namespace {

// Loads the table into `engine`; returns the number of words, or -1 when the file is unreadable.
int loadWords(const QString& path, FakeEngine& engine)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    int words = 0;
    for (QByteArray line : file.readAll().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        QStringList fields = QString::fromUtf8(line).split(QLatin1Char('\t'));
        const QString word = fields.takeFirst();
        fields.removeAll(QString());
        engine.setPhrases(word, fields);
        ++words;
    }
    return words;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kwfake-engine"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Serves a word table as Baidu (/s?wd=) and Soso (/q?w=) result pages."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port on 127.0.0.1 (0: any free one)."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption wordsOption(
        QStringLiteral("words"), QStringLiteral("UTF-8 table: word<TAB>phrase<TAB>phrase..."),
        QStringLiteral("FILE"));
    parser.addOption(portOption);
    parser.addOption(wordsOption);
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "kwfake-engine: bad port\n");
        return 2;
    }

    FakeEngine engine(static_cast<quint16>(port));
    if (!engine.isListening()) {
        std::fprintf(stderr, "kwfake-engine: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    if (parser.isSet(wordsOption)) {
        const int words = loadWords(parser.value(wordsOption), engine);
        if (words < 0) {
            std::fprintf(stderr, "kwfake-engine: cannot read %s\n",
                         qPrintable(parser.value(wordsOption)));
            return 1;
        }
        std::fprintf(stderr, "kwfake-engine: %d words\n", words);
    }

    std::printf("%s\n", qPrintable(engine.host()));
    std::fflush(stdout);
    for (;;)
        ::pause();
}
