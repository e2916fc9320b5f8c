// Stands where whisper-cli is for bench_release_to_text: runs the stand-in
// whisper-cli with the same arguments and appends to the file named by
// MURMO_BENCH_WHISPER_LOG one line "<start> <end>", the monotonic clock in
// nanoseconds just before the stand-in is spawned and just after it has
// ended. That span is the stand-in's whole process life, which the benchmark
// takes away from what Murmo costs; this program's own start and end stay on
// Murmo's side of the count. Exits as the stand-in did.

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

long long nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

} // namespace

int main(int argc, char *argv[])
{
    (void)argc;
    static char standIn[] = MURMO_FAKE_WHISPER_CLI;
    argv[0] = standIn;
    const long long start = nowNs();
    pid_t child = 0;
    if (posix_spawn(&child, standIn, nullptr, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "error: could not start the stand-in whisper-cli\n");
        return 127;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    const long long end = nowNs();
    if (const char *log = std::getenv("MURMO_BENCH_WHISPER_LOG")) {
        if (FILE *file = std::fopen(log, "a")) {
            std::fprintf(file, "%lld %lld\n", start, end);
            std::fclose(file);
        }
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
