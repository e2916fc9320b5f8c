// Measures what the engine adds around whisper-cli: path checks, the output
// folder, the child with both pipes drained and the deadline polled, and
// reading the transcript back. Baseline: the same stand-in started with
// posix_spawn and waited for, nothing else. The ratio is a reference.
//
// Usage: bench_engine_overhead [runs]   (default 100 runs of each, interleaved)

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
#include <cmath>
#include <cstdio>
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

double spawnAlone(const QStringList &arguments)
{
    std::vector<QByteArray> storage;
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

    // Warm up both paths (page cache, dynamic loader).
    for (int i = 0; i < 3; ++i) {
        engine.transcribe(TranscriptionRequest(audio));
        spawnAlone({"-m", model, "-f", audio, "-l", "ro", "-bo", "2", "-bs", "2", "-tp", "0", "-otxt", "-of",
                    dir.filePath("alone")});
    }

    std::vector<double> full, alone;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        const TranscriptionResult result = engine.transcribe(TranscriptionRequest(audio));
        full.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (result.text != QLatin1String("Benchmark transcript.")) {
            std::fprintf(stderr, "unexpected transcript\n");
            return 1;
        }
        const double ms = spawnAlone({"-m", model, "-f", audio, "-l", "ro", "-bo", "2", "-bs", "2", "-tp", "0",
                                      "-otxt", "-of", dir.filePath("alone")});
        if (ms < 0) {
            std::fprintf(stderr, "the stand-in failed on its own\n");
            return 1;
        }
        alone.push_back(ms);
    }

    const double fullMedian = median(full);
    const double aloneMedian = median(alone);
    std::printf("engine overhead (1 s recording, %d runs each)\n", runs);
    std::printf("  stand-in alone     median %.3f ms  min %.3f ms\n", aloneMedian,
                *std::min_element(alone.begin(), alone.end()));
    std::printf("  full transcribe    median %.3f ms  min %.3f ms\n", fullMedian,
                *std::min_element(full.begin(), full.end()));
    std::printf("  ratio (medians)    %.3f  (reference)\n", fullMedian / aloneMedian);
    std::printf("  added per call     %.3f ms\n", fullMedian - aloneMedian);
    return 0;
}
