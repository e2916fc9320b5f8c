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
#include <fcntl.h>
#include <spawn.h>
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

// The stand-in started and waited for with nothing else, or through the
// launcher with nothing else: its report descriptor goes to /dev/null, as
// nothing is reported when the stand-in starts.
double spawnAlone(const QStringList &arguments, const QString &launcher = QString())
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

    QElapsedTimer clock;
    clock.start();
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
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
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

    std::vector<double> full, alone, launched;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        const TranscriptionResult result = engine.transcribe(TranscriptionRequest(audio));
        full.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (result.text != QLatin1String("Benchmark transcript.")) {
            std::fprintf(stderr, "unexpected transcript\n");
            return 1;
        }
        const double ms = spawnAlone(aloneArguments);
        const double throughLauncher = spawnAlone(aloneArguments, launcher);
        if (ms < 0 || throughLauncher < 0) {
            std::fprintf(stderr, "the stand-in failed on its own\n");
            return 1;
        }
        alone.push_back(ms);
        launched.push_back(throughLauncher);
    }

    const double fullMedian = median(full);
    const double aloneMedian = median(alone);
    const double launchedMedian = median(launched);
    std::printf("engine overhead (1 s recording, %d runs each, caller holding %d MB written by a thread)\n", runs,
                residentMB);
    std::printf("  stand-in alone              median %.3f ms  min %.3f ms\n", aloneMedian,
                *std::min_element(alone.begin(), alone.end()));
    std::printf("  stand-in through launcher   median %.3f ms  min %.3f ms\n", launchedMedian,
                *std::min_element(launched.begin(), launched.end()));
    std::printf("  full transcribe             median %.3f ms  min %.3f ms\n", fullMedian,
                *std::min_element(full.begin(), full.end()));
    std::printf("  ratio (medians)             %.3f  (reference)\n", fullMedian / aloneMedian);
    std::printf("  launcher's part             %.3f ms\n", launchedMedian - aloneMedian);
    std::printf("  added per call              %.3f ms  (the launcher's part included)\n", fullMedian - aloneMedian);
    return 0;
}
