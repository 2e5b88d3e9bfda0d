#pragma once

#include "Result.h"
#include "TickUnit.h"
#include "Trace.h"
#include "engines/EngineDefinition.h"
#include "net/HttpClient.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class OutputFile;
class SeenWordStore;
class PagePattern;

// The related-search scrapers, one extraction routine driven by an engine definition. A
// scraper knows how to ask its engine for one word and how to cut the phrases out of the
// engine's answer (request() and read()); the tick asks every engine of the tick at once and
// commits their phrases together (TickUnit). GatherKeyword does both for this engine alone.
// A scraper owns nothing: the run owns the file and the store.
class MySele
{
public:
    using Filter = TickUnit::Filter;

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

    // A scraper of `definition`; one without a definition asks nothing.
    MySele(OutputFile* writeFile, LogFunction outputLogFun, SeenWordStore* DBMobj,
           Filter tellIncludeExclude, EngineDefinition definition = {});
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

    const EngineDefinition& definition() const { return engine; }
    // The engine's name for the command line and the edges file ("baidu"), and the one
    // shown to a person in the log ("百度").
    QString name() const { return engine.name; }
    QString label() const { return engine.label; }
    // The request for `word`, or nothing when there is nothing to ask: a word of fewer than
    // two characters, a word with no form in the engine's query charset, or no engine.
    std::optional<HttpClient::Request> request(const QString& word) const;
    // The phrases of the engine's answer to `word`, in page order and unfiltered, or why
    // there are none: the request failed, the engine asks for a verification, or reading
    // the phrases out took longer than EngineLimits::extractionMilliseconds (Extraction).
    // A stop (see setCancel) also ends the reading, as Aborted. `details`, when given,
    // receives the whole extraction of a reply that arrived.
    Result<QStringList> read(const QString& word, const HttpClient::Reply& reply,
                             Extraction* details = nullptr) const;
    // The log line that reports `failure` of a request for `word` (with its trace line).
    QString failureLine(const QString& word, const Failure& failure) const;
    // The engine's host and port, as a verification check compares them.
    QString host() const;

    // The extraction of the two GBK result-page engines as it stood before engines were
    // data, on the raw page: the first match of `blockPattern`, then group 2 of every match
    // of `linkPattern` inside it, decoded from GBK, phrases that are not valid GBK left out.
    // The definitions of "baidu" and "soso" are checked against it.
    static QStringList extractPhrases(const QByteArray& page, const PagePattern& blockPattern,
                                      const PagePattern& linkPattern);

    // The query value for a word's GBK bytes: its pieces between single blanks, each with
    // every byte but ASCII letters, digits and "-._~" as %XX, joined with "+".
    static QByteArray queryValue(const QByteArray& gbkWord);

    // The User-Agent every scraper request carries unless its definition names another.
    static constexpr char userAgent[] =
        "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.1.6) Gecko/20091201 Firefox/3.5.6";

    // The built-in definition of that name; empty when there is none.
    static EngineDefinition builtIn(const QString& name);

protected:
    OutputFile* writeFile;
    QString lastWriteWord;
    qint64 wordNumOneTime = 0;
    Filter tellIncludeExclude;
    qint64 numIndex = 0;
    SeenWordStore* DBMobj;
    LogFunction outputLogFun;
    QByteArray keyWord;
    const HttpClient::Cancel* cancel = nullptr;
    EngineDefinition engine;
};

// Baidu's result page; by default the built-in definition "baidu".
class MySeleBaidu : public MySele
{
public:
    MySeleBaidu(OutputFile* writeFile, LogFunction outputLogFun, SeenWordStore* DBMobj,
                Filter tellIncludeExclude,
                EngineDefinition definition = builtIn(QStringLiteral("baidu")))
        : MySele(writeFile, std::move(outputLogFun), DBMobj, std::move(tellIncludeExclude),
                 std::move(definition))
    {
    }

    // The page patterns of the built-in definition, for extractPhrases.
    static const PagePattern& blockPattern();
    static const PagePattern& linkPattern();
};

// Soso's result page; by default the built-in definition "soso".
class MySeleSoso : public MySele
{
public:
    MySeleSoso(OutputFile* writeFile, LogFunction outputLogFun, SeenWordStore* DBMobj,
               Filter tellIncludeExclude,
               EngineDefinition definition = builtIn(QStringLiteral("soso")))
        : MySele(writeFile, std::move(outputLogFun), DBMobj, std::move(tellIncludeExclude),
                 std::move(definition))
    {
    }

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
