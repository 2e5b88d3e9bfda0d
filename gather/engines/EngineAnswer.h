#pragma once

#include "Engine.h"
#include "Extraction.h"
#include "Result.h"
#include "net/HttpClient.h"

#include <QList>
#include <QString>
#include <QStringList>

// What one engine answered to one word: the request it was asked (or why it was not), the
// reply, its phrases (or why there are none) and the extraction behind them.
struct EngineAnswer
{
    // A failure when the engine had nothing to ask for the word (see Engine::request); then
    // `reply` and `phrases` hold the same failure and the engine counts as not asked.
    Result<HttpClient::Request> request = Failure::notAsked(QString());
    Result<HttpClient::Reply> reply = Failure::notAsked(QString());
    Result<QStringList> phrases = Failure::notAsked(QString());
    Extraction extraction; // of a reply that arrived

    bool asked() const { return request.ok(); }
};

// Asks every engine of `engines` for `word` at once (HttpClient::getAll), through `exit`,
// and reads each reply (Engine::read); the answers in the engines' order. An engine with
// nothing to ask is left out of the requests. Nothing is sent when `cancel` is already requested:
// every engine asked then gets Failure::aborted. A stop during the replies' reading ends it: once
// an engine's reading failed while a stop was requested, every engine asked behind it gets
// Failure::aborted without being read.
QList<EngineAnswer> askAll(const QList<Engine>& engines, const QString& word, long timeoutSeconds,
                           const HttpClient::Cancel* cancel = nullptr, const Exit& exit = {});
