#pragma once

#include "HttpClient.h"
#include "Result.h"
#include "Trace.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class OutputFile;
class SeenWordStore;
class PagePattern;

// The related-search scrapers. A scraper knows how to ask one engine for one word and how to
// cut the phrases out of the engine's answer (request() and read()); the tick asks every
// engine of the tick at once and commits their phrases together (TickUnit). GatherKeyword
// does both for this engine alone. A scraper owns nothing: the run owns the file and the
// store.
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

    // The engine's name for the command line and the edges file ("baidu"), and the one
    // shown to a person in the log ("百度").
    virtual QString name() const { return {}; }
    virtual QString label() const { return {}; }
    // The request for `word`, or nothing when there is nothing to ask (a word of fewer than
    // two characters, or an engine that asks nothing).
    virtual std::optional<HttpClient::Request> request(const QString& word) const;
    // The phrases of the engine's answer to `word`, in page order and unfiltered, or why
    // there are none: the request failed, or the engine asks for a verification.
    virtual Result<QStringList> read(const QString& word, const HttpClient::Reply& reply) const;
    // The log line that reports `failure` of a request for `word` (with its trace line).
    QString failureLine(const QString& word, const Failure& failure) const;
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
    // The request and the reading shared by the engines that scrape a result page.
    std::optional<HttpClient::Request> pageRequest(const QString& word, const QString& host,
                                                   const char* pathAndKey) const;
    Result<QStringList> readPage(const QString& word, const QString& host,
                                 const HttpClient::Reply& reply, const PagePattern& blockPattern,
                                 const PagePattern& linkPattern) const;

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
    QString name() const override { return QStringLiteral("baidu"); }
    QString label() const override;
    std::optional<HttpClient::Request> request(const QString& word) const override;
    Result<QStringList> read(const QString& word, const HttpClient::Reply& reply) const override;

    // The engine's patterns, compiled once per process.
    static const PagePattern& blockPattern();
    static const PagePattern& linkPattern();
};

class MySeleSoso : public MySele
{
public:
    using MySele::MySele;
    QString name() const override { return QStringLiteral("soso"); }
    QString label() const override;
    std::optional<HttpClient::Request> request(const QString& word) const override;
    Result<QStringList> read(const QString& word, const HttpClient::Reply& reply) const override;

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
    QString name() const override { return QStringLiteral("google"); }
};
