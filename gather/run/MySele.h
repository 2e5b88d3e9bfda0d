#pragma once

#include "TickUnit.h"
#include "Trace.h"
#include "engines/Engine.h"
#include "engines/EngineDefinition.h"
#include "net/HttpClient.h"

#include <QByteArray>
#include <QString>

class OutputFile;
class SeenWordStore;

// The related-search scrapers of the old interface: a thin adapter over one Engine that asks
// it for one word and commits the phrases at once (GatherKeyword), with the old integer
// results. A run does not use them: its ticks ask every engine of the tick at once
// (askAll) and commit their phrases together (TickUnit). A scraper owns nothing: its user
// owns the file and the store.
class MySele
{
public:
    // The window's include and exclude predicate: 1 keeps a phrase.
    using Filter = std::function<int(const QString&)>;

    // Results of GatherKeyword besides "the query ran": the request failed (reported in the
    // log as a network or HTTP failure, or as a reply whose phrases took too long to read
    // out), or a local write to the output file or the store failed (reported in the log
    // too).
    static constexpr int RequestFailed = -1;
    static constexpr int WriteFailed = -2;
    // The engine answered with a verification page instead of results (it takes us for a
    // robot); logged.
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

    const Engine& engine() const { return asked; }
    const EngineDefinition& definition() const { return asked.definition(); }
    // The engine's name for the command line and the edges file ("baidu"), and the one
    // shown to a person in the log ("百度").
    QString name() const { return asked.name(); }
    QString label() const { return asked.label(); }

    // The built-in definition of that name; empty when there is none.
    static EngineDefinition builtIn(const QString& name);

protected:
    // The commit's filter over the window's predicate.
    TickUnit::Filter keeps() const;

    OutputFile* writeFile;
    QString lastWriteWord;
    qint64 wordNumOneTime = 0;
    Filter tellIncludeExclude;
    qint64 numIndex = 0;
    SeenWordStore* DBMobj;
    LogFunction outputLogFun;
    QByteArray keyWord;
    const HttpClient::Cancel* cancel = nullptr;
    Engine asked;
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
};

// Shown in the form but never queried: it only logs "google".
class MySeleGoogle : public MySele
{
public:
    using MySele::MySele;
    int GatherKeyword(qint64 numIndex) override;
};
