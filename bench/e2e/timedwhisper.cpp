// Stands where whisper-cli is for bench_release_to_text and becomes the
// stand-in whisper-cli: it notes the monotonic clock (nanoseconds) and
// execs the stand-in in its own place, with the same arguments, so Murmo
// starts one process per transcription as it does with the real program.
// The stand-in, told by MURMO_BENCH_WHISPER_LOG_FD and
// MURMO_BENCH_WHISPER_START, writes the line "<start> <end>" to the log as
// its last act. That span, from this program's first instruction to the
// stand-in's last write, is what the benchmark takes away as whisper-cli's
// run; Murmo's fork/exec of this program, the stand-in's exit and Murmo
// noticing it stay on Murmo's side. The log file (MURMO_BENCH_WHISPER_LOG)
// is opened before the clock is read, so no file is opened on either side
// of the count.
//
// With MURMO_BENCH_WHISPER_NOOP set it only exits: the benchmark spawns it
// that way to print what one process start and exit costs on the machine.
//
// Linked statically where it can be: its start is then no longer than the
// exec a real whisper-cli needs too.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

extern char **environ;

int main(int argc, char *argv[])
{
    (void)argc;
    if (std::getenv("MURMO_BENCH_WHISPER_NOOP"))
        return 0;
    static char standIn[] = MURMO_FAKE_WHISPER_CLI;
    argv[0] = standIn;

    std::vector<char *> env;
    for (char **e = environ; *e; ++e) {
        if (std::strncmp(*e, "MURMO_BENCH_WHISPER_", 20) != 0)
            env.push_back(*e);
    }
    // Room for the clock, filled in once it is read.
    static char start[64] = "MURMO_BENCH_WHISPER_START=";
    static char fd[64];
    if (const char *log = std::getenv("MURMO_BENCH_WHISPER_LOG")) {
        const int file = ::open(log, O_WRONLY | O_APPEND | O_CREAT, 0644); // kept open across the exec
        if (file >= 0) {
            std::snprintf(fd, sizeof fd, "MURMO_BENCH_WHISPER_LOG_FD=%d", file);
            env.push_back(fd);
            env.push_back(start);
        }
    }
    env.push_back(nullptr);

    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    const size_t prefix = std::strlen(start);
    std::snprintf(start + prefix, sizeof start - prefix, "%lld", (long long)t.tv_sec * 1000000000LL + t.tv_nsec);
    execve(standIn, argv, env.data());
    std::fprintf(stderr, "error: could not start the stand-in whisper-cli\n");
    return 127;
}
