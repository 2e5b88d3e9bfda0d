#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;
struct pcre2_real_match_context_8;
struct pcre2_real_jit_stack_8;

// A regular expression over raw page bytes (PCRE2, 8-bit code units, "." matching line
// ends too). The pattern is compiled once, JIT compiled when the platform allows it, and its
// match data is reused by every search, so one object is meant to live for the whole process.
// Every search is bounded: a search that reaches a match limit counts as "no match" instead
// of running on, which matters when the interpreter has to stand in for the JIT.
//
// Searches on one object are serialised by a mutex; a callback given to forEachMatch must not
// search with the same object.
class PagePattern
{
public:
    enum class Jit { Use, Off };
    // Bytes: the subject is any bytes and "." is one byte. Utf: the pattern and the subject
    // are UTF-8 text and "." is one character; a subject that is not valid UTF-8 never
    // matches, and "\C" (one byte inside a character) is refused at compile time.
    enum class Mode { Bytes, Utf };

    // Groups of one match: index 0 is the whole match, then the capture groups in order.
    // A group that took no part in the match is a null view.
    using Groups = QList<QByteArrayView>;

    explicit PagePattern(const char* pattern, Jit jit = Jit::Use);
    // A pattern of any bytes (a NUL included), in either mode.
    PagePattern(QByteArrayView pattern, Mode mode, Jit jit = Jit::Use);
    ~PagePattern();
    PagePattern(const PagePattern&) = delete;
    PagePattern& operator=(const PagePattern&) = delete;

    // False when the pattern did not compile; such a pattern never matches.
    bool isValid() const { return code != nullptr; }
    // True when searches run on JIT-compiled code.
    bool usesJit() const { return jitCompiled; }
    // Why the pattern did not compile: PCRE2's message and the offset in the pattern where
    // it stopped; empty for a valid pattern.
    QString errorString() const { return compileError; }
    // The number of capture groups; 0 for a pattern that did not compile.
    int captureCount() const { return groupCount; }

    // The span of the first match of the whole pattern, or nothing.
    std::optional<QByteArrayView> firstMatch(QByteArrayView subject) const;

    // The groups of the first match, or nothing.
    std::optional<Groups> firstMatchGroups(QByteArrayView subject) const;

    // Calls `onMatch` for every match, left to right; each search starts where the previous
    // match ended (one byte further after an empty match; one character in UTF mode).
    void forEachMatch(QByteArrayView subject,
                      const std::function<void(const Groups&)>& onMatch) const;
    // The same, stopping as soon as `onMatch` gives false.
    void forEachMatchWhile(QByteArrayView subject,
                           const std::function<bool(const Groups&)>& onMatch) const;

private:
    // Runs one search from `offset`; returns the number of filled groups, 0 for no match.
    int matchAt(QByteArrayView subject, qsizetype offset) const;
    // The groups of the last search, `filled` of them set.
    void readGroups(QByteArrayView subject, int filled, Groups& groups) const;
    void compile(QByteArrayView pattern, Mode mode, Jit jit);

    pcre2_real_code_8* code = nullptr;
    pcre2_real_match_data_8* matchData = nullptr;
    pcre2_real_match_context_8* matchContext = nullptr;
    pcre2_real_jit_stack_8* jitStack = nullptr;
    bool jitCompiled = false;
    Mode mode = Mode::Bytes;
    int groupCount = 0;
    QString compileError;
    mutable std::mutex searchLock;
};
