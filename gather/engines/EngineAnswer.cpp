/*
 * Asks several engines for one word in one batch. Each engine's request is built first, only the
 * asked ones are sent together through getAll, and the replies are read back in the engines'
 * order. A reply is matched to its engine by counting asked engines only, so the requests list and
 * the replies list must stay in step.
 */
#include "EngineAnswer.h"

#include <functional>

QList<EngineAnswer> askAll(const QList<Engine>& engines, const QString& word, long timeoutSeconds,
                           const HttpClient::Cancel* cancel, const Exit& exit)
{
    QList<EngineAnswer> answers(engines.size());
    QList<HttpClient::Request> requests;
    for (qsizetype i = 0; i < engines.size(); ++i) {
        EngineAnswer& answer = answers[i];
        answer.request = engines.at(i).request(word);
        if (answer.asked()) {
            // The caller's exit replaces the empty one Engine::request set.
            answer.request.value().exit = exit;
            requests.append(*answer.request);
        } else {
            answer.reply = answer.request.failure();
            answer.phrases = answer.request.failure();
        }
    }
    if (requests.isEmpty())
        return answers;

    // A stop already requested means nothing is sent: each asked engine gets Failure::aborted as
    // its reply, and reading it then ends as well.
    const bool stopped = cancel && cancel->requested();
    const QList<Result<HttpClient::Reply>> replies =
        stopped ? QList<Result<HttpClient::Reply>>(requests.size(), Failure::aborted())
                : HttpClient::getAll(requests, timeoutSeconds, cancel);
    // Without a cancel, stop stays empty, so read is never asked to stop and the check below skips
    // it.
    const std::function<bool()> stop =
        cancel ? std::function<bool()>([cancel] { return cancel->requested(); })
               : std::function<bool()>();
    qsizetype next = 0;
    bool ended = false;
    for (qsizetype i = 0; i < engines.size(); ++i) {
        EngineAnswer& answer = answers[i];
        if (!answer.asked())
            continue;
        answer.reply = replies.at(next++);
        // Once a stop has ended one reading, the replies behind it are not read at all.
        if (ended) {
            answer.phrases = Failure::aborted();
            continue;
        }
        answer.phrases = engines.at(i).read(word, answer.reply, &answer.extraction, stop);
        // A failed reading ends the loop either when read reported Aborted or when a stop is
        // requested by now, so the replies behind it are skipped.
        ended = !answer.phrases &&
                (answer.phrases.failure().kind == Failure::Kind::Aborted || (stop && stop()));
    }
    return answers;
}
