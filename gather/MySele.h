#pragma once

#include "HttpClient.h"
#include "Trace.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class OutputFile;
class SeenWordStore;
class PagePattern;

// The related-search scrapers. A scraper asks one engine for one word, cuts the engine's
// related-search block out of the page and appends every new phrase that passes the filter
// to the run's output file. It owns nothing: the window owns the file and the store.
class MySele
{
public:
    using Filter = std::function<int(const QString&)>;

    // Results of GatherKeyword besides "the query ran": the request failed (reported in the
    // log as a network or HTTP failure), or a local write to the output file or the store
    // failed (reported in the log too); either way the caller stops the run.
    static constexpr int RequestFailed = -1;
    static constexpr int WriteFailed = -2;
    // The engine answered with a verification page instead of results (it takes us for a
    // robot); logged, and the caller stops the run as for a failed request.
    static constexpr int Blocked = -3;
    // The request was ended by a stop (see setCancel); nothing was written or logged.
    static constexpr int Aborted = -4;

    MySele(OutputFile* writeFile, LogFunction outputLogFun, SeenWordStore* DBMobj,
           Filter tellIncludeExclude);
    virtual ~MySele();
    MySele(const MySele&) = delete;
    MySele& operator=(const MySele&) = delete;

    void setKeyword(const QByteArray& strKeyWord);
    // Lets another thread end this scraper's request at once.
    void setCancel(const HttpClient::Cancel* cancel) { this->cancel = cancel; }
    // 0 when the query ran or there was nothing to query, else one of the results above.
    virtual int GatherKeyword(qint64 numIndex);
    QString GetLastWriteWord() const { return lastWriteWord; }
    qint64 GetWordNumThisTime() const { return wordNumOneTime; }

    // The phrases of one result page, in page order: the first match of `blockPattern`, then
    // group 2 of every match of `linkPattern` inside it, decoded from GBK. Phrases that are
    // not valid GBK are left out. Empty when the page has no block.
    static QStringList extractPhrases(const QByteArray& page, const PagePattern& blockPattern,
                                      const PagePattern& linkPattern);

    // The query value for a word's GBK bytes: its pieces between single blanks, each with
    // every byte but ASCII letters, digits and "-._~" as %XX, joined with "+".
    static QByteArray queryValue(const QByteArray& gbkWord);

    // The User-Agent every scraper request carries.
    static constexpr char userAgent[] =
        "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.1.6) Gecko/20091201 Firefox/3.5.6";

protected:
    // The steps shared by the engines that scrape a result page.
    int gatherFromEngine(qint64 numIndex, const QString& engineName, const QString& host,
                         const char* pathAndKey, const PagePattern& blockPattern,
                         const PagePattern& linkPattern);

    OutputFile* writeFile;
    QString lastWriteWord;
    qint64 wordNumOneTime = 0;
    Filter tellIncludeExclude;
    qint64 numIndex = 0;
    SeenWordStore* DBMobj;
    LogFunction outputLogFun;
    HttpClient::HeaderList headers;
    QByteArray keyWord;
    const HttpClient::Cancel* cancel = nullptr;
};

class MySeleBaidu : public MySele
{
public:
    using MySele::MySele;
    int GatherKeyword(qint64 numIndex) override;

    // The engine's patterns, compiled once per process.
    static const PagePattern& blockPattern();
    static const PagePattern& linkPattern();
};

class MySeleSoso : public MySele
{
public:
    using MySele::MySele;
    int GatherKeyword(qint64 numIndex) override;

    // The engine's patterns, compiled once per process.
    static const PagePattern& blockPattern();
    static const PagePattern& linkPattern();
};

// Shown in the form but never queried: it only logs "google".
class MySeleGoogle : public MySele
{
public:
    using MySele::MySele;
    int GatherKeyword(qint64 numIndex) override;
};
