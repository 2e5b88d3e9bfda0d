#include "PagePattern.h"

#include <pcre2.h>

#include <cstring>

PagePattern::PagePattern(const char* pattern, Jit jit)
{
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), std::strlen(pattern),
                         PCRE2_DOTALL, &errorCode, &errorOffset, nullptr);
    if (!code)
        return;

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
        return;
    }
    pcre2_set_match_limit(matchContext, jitCompiled ? jitMatchLimit : interpreterMatchLimit);
    pcre2_set_depth_limit(matchContext, interpreterDepthLimit); // the JIT ignores this one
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
    const auto* bytes =
        reinterpret_cast<PCRE2_SPTR>(subject.data() ? subject.data() : &empty);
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

void PagePattern::forEachMatch(QByteArrayView subject,
                               const std::function<void(const Groups&)>& onMatch) const
{
    if (!code)
        return;
    std::lock_guard lock(searchLock);
    const int groupCount = static_cast<int>(pcre2_get_ovector_count(matchData));
    Groups groups(groupCount);
    qsizetype offset = 0;
    while (offset <= subject.size()) {
        const int filled = matchAt(subject, offset);
        if (filled == 0)
            return;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(matchData);
        for (int i = 0; i < groupCount; ++i) {
            const PCRE2_SIZE start = ovector[2 * i];
            const PCRE2_SIZE end = ovector[2 * i + 1];
            groups[i] = i < filled && start != PCRE2_UNSET
                            ? subject.sliced(static_cast<qsizetype>(start),
                                             static_cast<qsizetype>(end - start))
                            : QByteArrayView();
        }
        const auto matchStart = static_cast<qsizetype>(ovector[0]);
        const auto matchEnd = static_cast<qsizetype>(ovector[1]);
        onMatch(groups);
        offset = matchEnd > matchStart ? matchEnd : matchEnd + 1;
    }
}
