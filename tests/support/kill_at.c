// Preloaded by the tests that kill kwgather-cli at a chosen moment of its file work: the
// process sends itself SIGKILL at the Nth call of one kind on files whose path ends with a
// given text, before the call (or, for a write, after writing half of its bytes).
//
//   KWGATHER_TEST_KILL_CALL    write, fsync or rename (fsync counts fdatasync too; rename
//                              counts the call by its new path)
//   KWGATHER_TEST_KILL_SUFFIX  the end of the file's path, say "words.txt"
//   KWGATHER_TEST_KILL_AT      N, counted from 1
//   KWGATHER_TEST_KILL_HALF    set: a write writes half its bytes first
//
// Without these the calls pass through untouched.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static atomic_long calls;

static int watching(const char* call)
{
    const char* watched = getenv("KWGATHER_TEST_KILL_CALL");
    return watched && strcmp(watched, call) == 0 && getenv("KWGATHER_TEST_KILL_SUFFIX") &&
           getenv("KWGATHER_TEST_KILL_AT");
}

static int endsWithSuffix(const char* path)
{
    const char* suffix = getenv("KWGATHER_TEST_KILL_SUFFIX");
    const size_t length = strlen(path);
    const size_t suffixLength = strlen(suffix);
    return length >= suffixLength && strcmp(path + length - suffixLength, suffix) == 0;
}

static int isWatchedDescriptor(int fd)
{
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return 0;
    path[length] = '\0';
    return endsWithSuffix(path);
}

// Counts a watched call; true when it is the one to die at.
static int dueNow(void)
{
    return atomic_fetch_add(&calls, 1) + 1 == atol(getenv("KWGATHER_TEST_KILL_AT"));
}

static void die(void)
{
    raise(SIGKILL);
    _exit(137);
}

ssize_t write(int fd, const void* buffer, size_t count)
{
    static ssize_t (*real)(int, const void*, size_t);
    if (!real)
        real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (watching("write") && isWatchedDescriptor(fd) && dueNow()) {
        if (getenv("KWGATHER_TEST_KILL_HALF") && count > 1)
            real(fd, buffer, count / 2);
        die();
    }
    return real(fd, buffer, count);
}

static int syncCall(const char* name, int fd)
{
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, name);
    if (watching("fsync") && isWatchedDescriptor(fd) && dueNow())
        die();
    return real(fd);
}

int fsync(int fd)
{
    return syncCall("fsync", fd);
}
int fdatasync(int fd)
{
    return syncCall("fdatasync", fd);
}

int rename(const char* from, const char* to)
{
    int (*real)(const char*, const char*) =
        (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    if (watching("rename") && endsWithSuffix(to) && dueNow())
        die();
    return real(from, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    int (*real)(int, const char*, int, const char*) =
        (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    if (watching("rename") && endsWithSuffix(to) && dueNow())
        die();
    return real(fromFolder, from, toFolder, to);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    int (*real)(int, const char*, int, const char*, unsigned) =
        (int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, "renameat2");
    if (watching("rename") && endsWithSuffix(to) && dueNow())
        die();
    return real(fromFolder, from, toFolder, to, flags);
}
