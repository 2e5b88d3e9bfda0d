#pragma once

#include "Result.h"
#include "engines/EngineDefinition.h"
#include "net/HttpClient.h"

#include <QByteArray>
#include <QList>
#include <QString>

// How a run and the askers of other machines share its requests through Redis: what the keys
// are, and what a request and an answer hold. Every key begins with the prefix
// (Settings::redisPrefix):
//
//   <prefix>runs                          a hash: each run under way -> "<lease ms> <engine>..."
//   <prefix>run:<run>:requests:<engine>   a stream of the run's requests to one engine, read by
//                                         the consumer group "askers": each entry's field
//                                         "request" is a request as JSON
//   <prefix>run:<run>:answers             a stream of the answers, read by the run alone: each
//                                         entry's field "answer" is JSON, "body" the reply's bytes
//
// One stream per engine, so that an asker takes requests for the engines its exits may ask
// soon, and none that would wait for a lane while another lane has nothing to do.
//
// A run's two streams expire unless the run keeps them alive, so that a run whose machine
// died leaves nothing behind for long; a run that ends removes them and its entry in the hash.
// An asker that takes a request acknowledges and deletes it once answered, and takes over one
// that another asker has held past its lease (the request time limit and a margin).
//
// Everything read from Redis is checked as a file or a reply from the network would be: the
// sizes, the shape, and a request's engine through the checks of a user's definitions file.
namespace AskerQueue {

constexpr char groupName[] = "askers";
// How long the streams of a run live without their run.
constexpr int keysLifeMs = 120'000;
// What a request's lease adds to its time limit and interval.
constexpr int leaseMarginMs = 5000;
// The largest request entry and answer (besides its body) that is read.
constexpr qsizetype maxRequestBytes = 512 * 1024;
constexpr qsizetype maxAnswerBytes = 64 * 1024;
// A reason or an exit's name in an answer is cut at this many characters.
constexpr qsizetype maxTextCharacters = 500;
// A request's word and time limit are at most this long (a run asks no longer word: an
// output line is at most Limits::Store::maxRefillLineBytes).
constexpr qsizetype maxWordCharacters = 64 * 1024;
constexpr long maxTimeoutSeconds = 3600;

// A text from outside as a line may show it: control characters as blanks, cut at
// maxTextCharacters.
QString shownText(const QString& text);

// The prefix of the setting, or "kwgather:" when it is not printable ASCII of at most 64
// characters.
QByteArray keyPrefix();
QByteArray runsKey(const QByteArray& prefix);
QByteArray requestsKey(const QByteArray& prefix, const QByteArray& run, const QString& engine);
QByteArray answersKey(const QByteArray& prefix, const QByteArray& run);

// A run's entry in the hash of runs: the lease of its requests and the names of its engines.
struct RunEntry
{
    qint64 leaseMs = 0;
    QStringList engines;
};
QByteArray encodeRunEntry(const RunEntry& entry);
// Nothing when it is not one (a lease outside a day, an engine name that is not one, more
// than Limits::Engines::maxEngines engines).
std::optional<RunEntry> decodeRunEntry(QByteArrayView text);

// A new run's id: 16 hexadecimal digits from the system's random source.
QByteArray newRunId();
// Whether `id` could be a run's id (what a key may be built from).
bool isRunId(QByteArrayView id);

// One engine's request of one word, as a run puts it on its stream.
struct Request
{
    QByteArray run;
    QByteArray id;   // within the run: "<word's number>.<engine's number>"
    int attempt = 1; // asked again after a failure through an exit: 2, 3
    QString word;
    EngineDefinition engine;
    qint64 intervalMs = 0; // the pace: from the end of a request to an engine to the next
    long timeoutSeconds = 30;
};

// What names a request, read from one that is not valid otherwise, so that its run hears why
// it cannot be asked: nothing when even that cannot be read.
struct RequestIdentity
{
    QByteArray run;
    QByteArray id;
    int attempt = 1;
};
std::optional<RequestIdentity> requestIdentity(QByteArrayView json);

// The request as the stream's field "request" holds it: the engine as the text of a
// definitions file of that engine alone, with the origin the run asks.
QByteArray encodeRequest(const Request& request);
// A request read from a stream; refused (Failure::Kind::Invalid) when it is not one.
Result<Request> decodeRequest(QByteArrayView json);

// What an asker sends back.
struct Answer
{
    QByteArray run;
    QByteArray id;
    int attempt = 1;
    QString engine; // the engine's name
    QString exit;   // the asker's exit that asked it, as a person reads it
    // The engine's reply, or why there is none: a Transport, Status or Blocked failure (the
    // exit's trouble, or for Transport a request the asker could not make).
    Result<HttpClient::Reply> reply = Failure::aborted();
    qint64 restMs = 0; // after an exit's trouble: how long that exit rests
};

// The answer as the stream's fields "answer" and "body" hold it.
struct AnswerFields
{
    QByteArray answer;
    QByteArray body;
};
AnswerFields encodeAnswer(const Answer& answer);
// An answer read from a stream; refused (Failure::Kind::Invalid) when it is not one or is
// larger than a reply may be.
Result<Answer> decodeAnswer(QByteArrayView answer, QByteArrayView body);

// A stream entry's fields as a list of names and values, the value of `name` (the first).
std::optional<QByteArray> fieldOf(const QList<QByteArray>& fields, QByteArrayView name);

} // namespace AskerQueue
