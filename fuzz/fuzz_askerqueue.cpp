// libFuzzer target for what a run and its askers read from Redis, and for the Redis address:
// whatever is accepted is within its caps and reads back the same after writing, and a shown
// address holds no password. The first byte chooses the reader: 0 a request, 1 an answer
// (its JSON, a NUL, then its body), else an address.
#include "Limits.h"
#include "net/RedisAddress.h"
#include "run/AskerQueue.h"

#include <cstddef>
#include <cstdint>

namespace {

// A request that decodes must decode again from its own encoding with run, id, attempt, word,
// interval, timeout and the engine's name, origin and path unchanged; any difference traps, which
// libFuzzer reports as a crash and keeps the input.
void checkRequest(const QByteArray& bytes)
{
    const Result<AskerQueue::Request> request = AskerQueue::decodeRequest(bytes);
    // Refused bytes are not a failure; only accepted requests carry the round-trip property.
    if (!request)
        return;
    const Result<AskerQueue::Request> again =
        AskerQueue::decodeRequest(AskerQueue::encodeRequest(*request));
    if (!again || again->run != request->run || again->id != request->id ||
        again->attempt != request->attempt || again->word != request->word ||
        again->intervalMs != request->intervalMs ||
        again->timeoutSeconds != request->timeoutSeconds ||
        again->engine.name != request->engine.name ||
        again->engine.origin != request->engine.origin ||
        again->engine.path != request->engine.path)
        __builtin_trap();
}

void checkAnswer(const QByteArray& bytes)
{
    // Only the first NUL splits, so a body may itself hold NULs: "{...}\0a\0b" gives the JSON
    // "{...}" and the body "a\0b".
    const qsizetype split = bytes.indexOf('\0');
    const QByteArray json = split < 0 ? bytes : bytes.left(split);
    const QByteArray body = split < 0 ? QByteArray() : bytes.mid(split + 1);
    const Result<AskerQueue::Answer> answer = AskerQueue::decodeAnswer(json, body);
    if (!answer)
        return;
    // The exit text of any accepted answer stays within the text cap.
    if (answer->exit.size() > AskerQueue::maxTextCharacters)
        __builtin_trap();
    const AskerQueue::AnswerFields fields = AskerQueue::encodeAnswer(*answer);
    const Result<AskerQueue::Answer> again = AskerQueue::decodeAnswer(fields.answer, fields.body);
    // Equal reply.ok() here is what lets the branches below dereference again->reply or read
    // again->reply.failure() on the same side as answer.
    if (!again || again->run != answer->run || again->id != answer->id ||
        again->attempt != answer->attempt || again->engine != answer->engine ||
        again->reply.ok() != answer->reply.ok() || again->restMs != answer->restMs)
        __builtin_trap();
    // A successful reply keeps its body within the byte cap and unchanged, with status 200 or 206;
    // a failed one keeps its failure kind and HTTP status.
    if (answer->reply) {
        if (answer->reply->body.size() > Limits::Net::maxBodyBytes ||
            again->reply->body != answer->reply->body ||
            (answer->reply->status != 200 && answer->reply->status != 206))
            __builtin_trap();
    } else if (again->reply.failure().kind != answer->reply.failure().kind ||
               again->reply.failure().httpStatus != answer->reply.failure().httpStatus) {
        __builtin_trap();
    }
}

void checkAddress(const QByteArray& bytes)
{
    // Latin-1 maps each byte to one character, so every byte value reaches the parser.
    const Result<RedisAddress> address = RedisAddress::parse(QString::fromLatin1(bytes));
    if (!address) {
        return;
    }
    const QString shown = address->display();
    // Without a password the shown form must parse back to an equal address.
    if (address->password.isEmpty()) {
        const Result<RedisAddress> again = RedisAddress::parse(shown);
        if (!again || *again != *address)
            __builtin_trap();
        return;
    }
    // With a password the shown form must mask it as ":***@"; replacing the mask with "pw" must
    // parse to the same host, port, user and database, with "pw" as the password.
    if (!shown.contains(QStringLiteral(":***@")))
        __builtin_trap();
    QString withPassword = shown;
    withPassword.replace(QStringLiteral(":***@"), QStringLiteral(":pw@"));
    const Result<RedisAddress> again = RedisAddress::parse(withPassword);
    if (!again || again->host != address->host || again->port != address->port ||
        again->user != address->user || again->database != address->database ||
        again->password != "pw")
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Empty input has no selector byte to read.
    if (size == 0)
        return 0;
    // The bytes after the selector are copied into the buffer.
    const QByteArray bytes =
        QByteArray(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    // Any selector other than 0 or 1 parses an address, so 254 of the 256 byte values go there.
    switch (data[0]) {
    case 0:
        checkRequest(bytes);
        break;
    case 1:
        checkAnswer(bytes);
        break;
    default:
        checkAddress(bytes);
        break;
    }
    return 0;
}
