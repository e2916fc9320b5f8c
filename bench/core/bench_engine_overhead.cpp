// Measures what the engine adds around whisper-cli: path checks, the output
// folder, murmo-launcher (which runs whisper-cli as a process group of its
// own), the child with both pipes drained and the deadline polled, and
// reading the transcript back. Baseline: the same stand-in started with
// posix_spawn and waited for, nothing else; a third row starts the stand-in
// the same bare way through the launcher, to show the launcher's own part.
// The ratio is a reference.
//
// The caller may hold memory as Murmo does (resident MB), kept written by a
// thread of its own while the calls run, as Murmo's other threads write
// theirs: what starting a child costs can grow with the caller's memory.
//
// Each row gives the time it took and the processor time it used: that of
// the calling thread and of every process it started (the launcher, the
// stand-in). On a busy machine the time taken mostly tells how long the
// processes waited for a processor; the processor time is what they cost.
//
// Usage: bench_engine_overhead [runs] [resident MB]
//        (default 100 runs of each, interleaved; 0 MB)

#include "core/whispercliengine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

const QString fakeWhisper = QStringLiteral(MURMO_FAKE_WHISPER_CLI);

bool writeSpeechLikeWav(const QString &path, double seconds)
{
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    std::vector<short> samples(size_t(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = short(8000 * std::sin(2 * M_PI * 220.0 * double(i) / 16000.0));
    sf_write_short(file, samples.data(), sf_count_t(samples.size()));
    sf_close(file);
    return true;
}

// Time taken and processor time used by one call.
struct Cost
{
    double ms = -1;
    double cpuMs = -1;
};

double cpuMsNow()
{
    timespec thread{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread);
    // Every process started and waited for, with those it waited for itself.
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    return double(thread.tv_sec) * 1e3 + double(thread.tv_nsec) / 1e6 + double(children.ru_utime.tv_sec) * 1e3
        + double(children.ru_utime.tv_usec) / 1e3 + double(children.ru_stime.tv_sec) * 1e3
        + double(children.ru_stime.tv_usec) / 1e3;
}

template<typename Call>
Cost measure(Call call)
{
    const double cpuBefore = cpuMsNow();
    QElapsedTimer clock;
    clock.start();
    if (!call())
        return Cost{};
    return Cost{double(clock.nsecsElapsed()) / 1e6, cpuMsNow() - cpuBefore};
}

// The stand-in started and waited for with nothing else, or through the
// launcher with nothing else: its report descriptor goes to /dev/null.
bool spawnAlone(const QStringList &arguments, const QString &launcher = QString())
{
    std::vector<QByteArray> storage;
    if (!launcher.isEmpty()) {
        storage.push_back(QFile::encodeName(launcher));
        storage.push_back("3");
    }
    storage.push_back(QFile::encodeName(fakeWhisper));
    for (const QString &a : arguments)
        storage.push_back(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    // Its chatter goes nowhere, as cheaply as the platform allows.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!launcher.isEmpty())
        posix_spawn_file_actions_addopen(&actions, 3, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Memory held resident and written page by page, round after round, by a
// thread of its own until the object goes.
class BusyMemory
{
public:
    explicit BusyMemory(size_t bytes) : m_pages(bytes / 4096)
    {
        if (m_pages == 0)
            return;
        m_memory.assign(m_pages * 4096, 1);
        m_writer = std::thread([this] {
            for (char round = 2; !m_stop.load(std::memory_order_relaxed); ++round) {
                for (size_t page = 0; page < m_pages && !m_stop.load(std::memory_order_relaxed); ++page)
                    m_memory[page * 4096] = round;
            }
        });
    }
    ~BusyMemory()
    {
        m_stop = true;
        if (m_writer.joinable())
            m_writer.join();
    }

private:
    const size_t m_pages;
    std::vector<char> m_memory;
    std::atomic<bool> m_stop{false};
    std::thread m_writer;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(5, atoi(argv[1])) : 100;
    const int residentMB = argc > 2 ? std::max(0, atoi(argv[2])) : 0;
    const QString launcher = WhisperCLIEngine::bundledLauncherPath();

    QTemporaryDir dir;
    const QString model = dir.filePath("ggml-bench.bin");
    const QString audio = dir.filePath("one-second.wav");
    const QString output = dir.filePath("transcripts");
    {
        QFile m(model);
        m.open(QIODevice::WriteOnly);
        m.write("ggml");
    }
    // The stand-in reads and checks the whole recording, as whisper-cli would.
    {
        QFile control(model + ".fake.json");
        control.open(QIODevice::WriteOnly);
        control.write(QJsonDocument(QJsonObject{{"mode", "wav-check"}, {"text", "Benchmark transcript."}}).toJson());
    }
    if (!writeSpeechLikeWav(audio, 1.0)) {
        std::fprintf(stderr, "could not write the recording\n");
        return 1;
    }
    QDir().mkpath(output);

    const QStringList passArguments{"-bo", "2", "-bs", "2", "-tp", "0"};
    WhisperCLIEngine engine(WhisperCLIConfiguration(fakeWhisper, model, "ro", output, passArguments, 60.0));
    const QStringList aloneArguments{"-m", model, "-f", audio, "-l", "ro", "-bo", "2", "-bs", "2", "-tp", "0",
                                     "-otxt", "-of", dir.filePath("alone")};
    const BusyMemory busy(size_t(residentMB) * 1024 * 1024);

    // Warm up every path (page cache, dynamic loader).
    for (int i = 0; i < 3; ++i) {
        engine.transcribe(TranscriptionRequest(audio));
        spawnAlone(aloneArguments);
        spawnAlone(aloneArguments, launcher);
    }

    std::vector<Cost> full, alone, launched;
    for (int i = 0; i < runs; ++i) {
        full.push_back(measure([&] {
            return engine.transcribe(TranscriptionRequest(audio)).text == QLatin1String("Benchmark transcript.");
        }));
        alone.push_back(measure([&] { return spawnAlone(aloneArguments); }));
        launched.push_back(measure([&] { return spawnAlone(aloneArguments, launcher); }));
        if (full.back().ms < 0 || alone.back().ms < 0 || launched.back().ms < 0) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
    }

    auto medianOf = [](const std::vector<Cost> &costs, double Cost::*field) {
        std::vector<double> values;
        for (const Cost &cost : costs)
            values.push_back(cost.*field);
        return median(values);
    };
    auto minOf = [](const std::vector<Cost> &costs) {
        double least = costs.front().ms;
        for (const Cost &cost : costs)
            least = std::min(least, cost.ms);
        return least;
    };
    const double fullMedian = medianOf(full, &Cost::ms);
    const double aloneMedian = medianOf(alone, &Cost::ms);
    const double launchedMedian = medianOf(launched, &Cost::ms);
    const double fullCpu = medianOf(full, &Cost::cpuMs);
    const double aloneCpu = medianOf(alone, &Cost::cpuMs);
    const double launchedCpu = medianOf(launched, &Cost::cpuMs);
    std::printf("engine overhead (1 s recording, %d runs each, caller holding %d MB written by a thread)\n", runs,
                residentMB);
    std::printf("  %-28s %14s %14s %16s\n", "(medians)", "time taken", "(min)", "processor time");
    auto row = [](const char *label, double ms, double least, double cpu) {
        std::printf("  %-28s %11.3f ms %11.3f ms %13.3f ms\n", label, ms, least, cpu);
    };
    row("stand-in alone", aloneMedian, minOf(alone), aloneCpu);
    row("stand-in through launcher", launchedMedian, minOf(launched), launchedCpu);
    row("full transcribe", fullMedian, minOf(full), fullCpu);
    std::printf("  ratio (medians)             %.3f  (reference)\n", fullMedian / aloneMedian);
    std::printf("  %-28s %11.3f ms %14s %13.3f ms\n", "launcher's part", launchedMedian - aloneMedian, "",
                launchedCpu - aloneCpu);
    std::printf("  %-28s %11.3f ms %14s %13.3f ms  (the launcher's part included)\n", "added per call",
                fullMedian - aloneMedian, "", fullCpu - aloneCpu);
    return 0;
}
