// Preloaded into a test process (LD_PRELOAD): name lookups of hosts under "slow-lookup.test"
// wait KWGATHER_TEST_LOOKUP_DELAY_MS milliseconds (default 20000) and then resolve to
// 127.0.0.1, so a test can stop a run while a lookup is under way. When a lookup begins, the
// file named by KWGATHER_TEST_LOOKUP_MARK (if set) is created. Every other lookup goes to the
// C library untouched.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int isSlowHost(const char* node)
{
    static const char suffix[] = "slow-lookup.test";
    if (!node)
        return 0;
    const size_t length = strlen(node);
    const size_t suffixLength = sizeof suffix - 1;
    return length >= suffixLength && strcmp(node + length - suffixLength, suffix) == 0;
}

int kwgather_slow_lookup_loaded = 1;

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** result)
{
    typedef int (*Real)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    Real real = (Real)dlsym(RTLD_NEXT, "getaddrinfo");
    if (!isSlowHost(node))
        return real(node, service, hints, result);

    const char* mark = getenv("KWGATHER_TEST_LOOKUP_MARK");
    if (mark && *mark) {
        const int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    }
    const char* delay = getenv("KWGATHER_TEST_LOOKUP_DELAY_MS");
    const long ms = delay && *delay ? atol(delay) : 20000;
    struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0) {
    }
    return real("127.0.0.1", service, hints, result);
}
