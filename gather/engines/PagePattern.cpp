#include "PagePattern.h"
#include "Limits.h"

#include <pcre2.h>

#include <cstring>

PagePattern::PagePattern(const char* pattern, Jit jit)
{
    compile(QByteArrayView(pattern, static_cast<qsizetype>(std::strlen(pattern))), Mode::Bytes,
            jit);
}

PagePattern::PagePattern(QByteArrayView pattern, Mode mode, Jit jit)
{
    compile(pattern, mode, jit);
}

void PagePattern::compile(QByteArrayView pattern, Mode mode, Jit jit)
{
    this->mode = mode;
    // In UTF mode the subject may still hold bytes that are no UTF-8 (MATCH_INVALID_UTF):
    // they never match anything instead of making the search undefined.
    const uint32_t options =
        mode == Mode::Utf
            ? PCRE2_DOTALL | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_NEVER_BACKSLASH_C
            : PCRE2_DOTALL;
    static const char empty = '\0';
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data() ? pattern.data() : &empty),
                         static_cast<PCRE2_SIZE>(pattern.size()), options, &errorCode, &errorOffset,
                         nullptr);
    if (!code) {
        PCRE2_UCHAR message[256];
        const int length = pcre2_get_error_message(errorCode, message, sizeof message);
        compileError =
            QStringLiteral("%1 (offset %2)")
                .arg(length > 0 ? QString::fromUtf8(reinterpret_cast<const char*>(message), length)
                                : QString::number(errorCode))
                .arg(errorOffset);
        return;
    }

    if (jit == Jit::Use)
        jitCompiled = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;

    matchData = pcre2_match_data_create_from_pattern(code, nullptr);
    matchContext = pcre2_match_context_create(nullptr);
    if (!matchData || !matchContext) {
        pcre2_match_data_free(matchData);
        pcre2_match_context_free(matchContext);
        pcre2_code_free(code);
        matchData = nullptr;
        matchContext = nullptr;
        code = nullptr;
        jitCompiled = false;
        compileError = QStringLiteral("out of memory");
        return;
    }
    uint32_t captures = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
    groupCount = static_cast<int>(captures);
    pcre2_set_match_limit(matchContext, jitCompiled ? Limits::Engines::jitMatchLimit
                                                    : Limits::Engines::interpreterMatchLimit);
    pcre2_set_depth_limit(matchContext,
                          Limits::Engines::interpreterDepthLimit); // the JIT ignores this one
    if (jitCompiled) {
        // The default JIT stack is 32 KiB of machine stack; a larger one of our own keeps long
        // blocks from failing for lack of stack rather than for lack of a match.
        jitStack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
        if (jitStack)
            pcre2_jit_stack_assign(matchContext, nullptr, jitStack);
    }
}

PagePattern::~PagePattern()
{
    pcre2_jit_stack_free(jitStack);
    pcre2_match_context_free(matchContext);
    pcre2_match_data_free(matchData);
    pcre2_code_free(code);
}

int PagePattern::matchAt(QByteArrayView subject, qsizetype offset) const
{
    // A null view still has to point somewhere for PCRE2.
    static const char empty = '\0';
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data() ? subject.data() : &empty);
    const int rc = pcre2_match(code, bytes, static_cast<PCRE2_SIZE>(subject.size()),
                               static_cast<PCRE2_SIZE>(offset), 0, matchData, matchContext);
    // Below zero: no match, or a limit was hit (match, depth, heap, JIT stack); all of them
    // count as no match. Zero cannot happen as the match data fits every group.
    return rc > 0 ? rc : 0;
}

std::optional<QByteArrayView> PagePattern::firstMatch(QByteArrayView subject) const
{
    if (!code)
        return std::nullopt;
    std::lock_guard lock(searchLock);
    if (matchAt(subject, 0) == 0)
        return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(matchData);
    return subject.sliced(static_cast<qsizetype>(ovector[0]),
                          static_cast<qsizetype>(ovector[1] - ovector[0]));
}

void PagePattern::readGroups(QByteArrayView subject, int filled, Groups& groups) const
{
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(matchData);
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const PCRE2_SIZE start = ovector[2 * i];
        const PCRE2_SIZE end = ovector[2 * i + 1];
        groups[i] =
            i < filled && start != PCRE2_UNSET && end >= start
                ? subject.sliced(static_cast<qsizetype>(start), static_cast<qsizetype>(end - start))
                : QByteArrayView();
    }
}

std::optional<PagePattern::Groups> PagePattern::firstMatchGroups(QByteArrayView subject) const
{
    if (!code)
        return std::nullopt;
    std::lock_guard lock(searchLock);
    const int filled = matchAt(subject, 0);
    if (filled == 0)
        return std::nullopt;
    Groups groups(static_cast<qsizetype>(pcre2_get_ovector_count(matchData)));
    readGroups(subject, filled, groups);
    return groups;
}

void PagePattern::forEachMatch(QByteArrayView subject,
                               const std::function<void(const Groups&)>& onMatch) const
{
    forEachMatchWhile(subject, [&onMatch](const Groups& groups) {
        onMatch(groups);
        return true;
    });
}

void PagePattern::forEachMatchWhile(QByteArrayView subject,
                                    const std::function<bool(const Groups&)>& onMatch) const
{
    if (!code)
        return;
    std::lock_guard lock(searchLock);
    Groups groups(static_cast<qsizetype>(pcre2_get_ovector_count(matchData)));
    qsizetype offset = 0;
    while (offset <= subject.size()) {
        const int filled = matchAt(subject, offset);
        if (filled == 0)
            return;
        readGroups(subject, filled, groups);
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(matchData);
        const auto matchStart = static_cast<qsizetype>(ovector[0]);
        const auto matchEnd = static_cast<qsizetype>(ovector[1]);
        if (!onMatch(groups))
            return;
        if (matchEnd > matchStart) {
            offset = matchEnd;
        } else {
            // After an empty match go on at the next character: in UTF mode that skips the
            // continuation bytes of a multi-byte character as well.
            offset = matchEnd + 1;
            if (mode == Mode::Utf) {
                while (offset < subject.size() &&
                       (static_cast<unsigned char>(subject[offset]) & 0xC0) == 0x80)
                    ++offset;
            }
        }
    }
}
