#pragma once

#include "EngineDefinition.h"
#include "Extraction.h"
#include "Limits.h"
#include "Result.h"
#include "net/HttpClient.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// One engine as the run asks it: its definition, how a word becomes a request, and how the
// engine's reply becomes phrases. A value: cheap to copy, shared patterns, no state.
class Engine
{
public:
    // An engine of `definition`; one without a definition (no name) asks nothing.
    explicit Engine(EngineDefinition definition = {});

    const EngineDefinition& definition() const { return engineDefinition; }
    // The engine's name for the command line and the edges file ("baidu"), and the one
    // shown to a person in the log ("百度").
    QString name() const { return engineDefinition.name; }
    QString label() const { return engineDefinition.label; }
    // The engine's host and port, as a verification check compares them.
    QString host() const;

    // The request for `word`, with the definition's User-Agent. Failure::notAsked when there
    // is nothing to ask: a word of fewer than two characters, a word with no form in the
    // engine's query charset, or no engine; refused (Failure::invalid) when the engine's host
    // setting is not valid (see engineOrigin).
    Result<HttpClient::Request> request(const QString& word) const;

    // The phrases of the engine's answer to `word`, in page order and unfiltered, or why
    // there are none: the request failed (its failure as getAll gave it), the engine asks for
    // a verification (Failure::blocked), or reading the phrases out took longer than
    // Limits::Engines::extractionMilliseconds (Failure::extraction). `stopped`, when given, is
    // asked between the searches; when it says yes the reading ends as Failure::aborted.
    // `details`, when given, receives the whole extraction of a reply that arrived.
    Result<QStringList> read(const QString& word, const Result<HttpClient::Reply>& reply,
                             Extraction* details = nullptr,
                             const std::function<bool()>& stopped = {}) const;

    // The log line that reports `failure` of a request for `word` (with its trace line).
    QString failureLine(const QString& word, const Failure& failure) const;

private:
    EngineDefinition engineDefinition;
};

// The query value of a word in the definition's query charset: the word's bytes split at
// single blanks (empty pieces kept), every byte of each piece but ASCII letters, digits and
// "-._~" as %XX, the pieces joined with "+". Refused for a word with no form in the charset.
Result<QByteArray> queryValue(const EngineDefinition& engine, const QString& word);

// The same on bytes already in the charset.
QByteArray queryValueOfBytes(const QByteArray& wordBytes);

// The request target: the definition's path with every "{query}" replaced by queryValue.
Result<QByteArray> requestTarget(const EngineDefinition& engine, const QString& word);
