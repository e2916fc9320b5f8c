/*
 * Synthesizes short cue sounds in code and writes them as mono 16-bit WAV files. samples picks one
 * recipe per ProcessingTransitionSound. Each recipe builds a Mixer of fixed length, sums decaying
 * tones (Voice) and, for one cue, filtered noise into it, and finish normalizes the mix to a peak.
 * writeWav takes those samples, creates a fresh temporary file with private permissions, and hands
 * its descriptor to libsndfile. It renames the file into place only when every write and close
 * succeeded. cueFolder names the private directory for these files, or returns empty when that
 * directory cannot be made.
 */
#include "desktop/cuesoundsynthesizer.h"

#include "core/murmodefaultpaths.h"

#include <QFile>

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr double kPi = 3.14159265358979323846;

// One voice: a tone with a set of partials, a quick attack and an exponential
// decay, optionally gliding in pitch and trembling in loudness.
struct Voice
{
    double start = 0;         // seconds
    double duration = 0.3;    // seconds
    double frequency = 440;   // Hz at the start
    // Above 0, the pitch moves geometrically from frequency to glideTo across the voice's
    // duration.
    double glideTo = 0;       // Hz at the end; 0: no glide
    double decay = 8;         // 1/s of the exponential decay
    double attack = 0.004;    // seconds
    double amplitude = 0.5;
    double tremoloHz = 0;     // amplitude modulation rate; 0: none
    // At depth d the loudness dips to 1−d at each tremolo peak.
    double tremoloDepth = 0;  // 0...1
    // Each partial's frequency is the fundamental times its ratio. The weights are summed and
    // divided out, so their total does not change loudness. Partials past the eighth are not
    // played.
    std::vector<std::pair<double, double>> partials = {{1.0, 1.0}}; // (ratio, weight)
};

// Holds a float buffer of a fixed number of seconds at sampleRate. Voices and noise are added into
// it, and finish normalizes it; any sample that would fall past the buffer's end is dropped.
class Mixer
{
public:
    explicit Mixer(double seconds) : m_buffer(int(seconds * CueSoundSynthesizer::sampleRate), 0.0f) {}

    void add(const Voice &v)
    {
        const int rate = CueSoundSynthesizer::sampleRate;
        // Start and length are truncated to whole samples, as int(start·rate) and
        // int(duration·rate).
        const int first = int(v.start * rate);
        const int count = int(v.duration * rate);
        double weightSum = 0;
        for (const auto &p : v.partials)
            weightSum += p.second;
        double phase[8] = {};
        // The loop stops at the voice's end or the buffer's end, whichever comes first, so a voice
        // that overruns the Mixer is cut short.
        for (int i = 0; i < count && first + i < m_buffer.size(); ++i) {
            const double t = double(i) / rate;
            // progress runs from 0 to 1 across the voice; max(1, …) keeps a one-sample voice from
            // dividing by zero.
            const double progress = double(i) / std::max(1, count - 1);
            // The glide is geometric: for 900→280 Hz, halfway through the pitch is
            // 900·(280/900)^0.5 ≈ 502 Hz, not the arithmetic 590.
            const double freq = v.glideTo > 0 ? v.frequency * std::pow(v.glideTo / v.frequency, progress)
                                              : v.frequency;
            // The envelope is exponential decay times a linear ramp over the attack, whose length
            // is floored at 0.1 ms. For example, decay 18 at t = 0.05 s gives e^−0.9 ≈ 0.41 once
            // the attack is over.
            double envelope = std::exp(-v.decay * t) * std::min(1.0, t / std::max(v.attack, 1e-4));
            // A short fade at the very end so that no voice stops with a click.
            const double tail = (count - i) / double(rate);
            // tail is the time left in the voice; the final 10 ms fall linearly to zero.
            envelope *= std::min(1.0, tail / 0.01);
            if (v.tremoloHz > 0)
                envelope *= 1.0 - v.tremoloDepth * 0.5 * (1.0 + std::sin(2 * kPi * v.tremoloHz * t));
            double sample = 0;
            int k = 0;
            for (const auto &p : v.partials) {
                // Phase accumulates per partial, sample by sample, so a gliding pitch stays
                // continuous with no jumps.
                phase[k] += 2 * kPi * freq * p.first / rate;
                sample += p.second * std::sin(phase[k]);
                if (++k == 8)
                    break;
            }
            // Dividing by the weight sum keeps the peak near amplitude: the bell set's weights sum
            // to 1.5, so its fundamental contributes two thirds.
            m_buffer[first + i] += float(v.amplitude * envelope * sample / weightSum);
        }
    }

    // Breath-like noise: white noise through a one-pole low-pass, swelling and fading.
    void addNoise(double start, double duration, double amplitude, double smoothing)
    {
        const int rate = CueSoundSynthesizer::sampleRate;
        const int first = int(start * rate);
        const int count = int(duration * rate);
        // A fixed seed makes the noise identical on every run.
        quint32 seed = 0x2545F491u;
        double state = 0;
        for (int i = 0; i < count && first + i < m_buffer.size(); ++i) {
            seed = seed * 1664525u + 1013904223u; // fixed sequence: the cue is the same every run
            // The top 24 bits of the 32-bit state are scaled into [−1, 1).
            const double white = (seed >> 8) / double(1u << 24) * 2.0 - 1.0;
            // This is a one-pole low-pass: smoothing 0.08 moves the state 8% of the way toward
            // each new sample, so lower values give darker noise.
            state += smoothing * (white - state);
            const double progress = double(i) / count;
            // A half-sine envelope swells from 0 to full loudness at the midpoint and returns to 0
            // at the end.
            const double envelope = std::sin(kPi * progress);
            // finish rescales the whole mix afterwards, so this factor only sets the noise's
            // balance against the tones added to the same Mixer.
            m_buffer[first + i] += float(amplitude * envelope * state * 4.0);
        }
    }

    // Scales the whole buffer so its loudest sample equals peak: a maximum of 1.6 with peak 0.8
    // gives gain 0.5. A silent buffer is left as it is.
    QVector<float> finish(double peak = 0.8)
    {
        float maxAbs = 0;
        for (float s : m_buffer)
            maxAbs = std::max(maxAbs, std::fabs(s));
        if (maxAbs > 0) {
            const float gain = float(peak) / maxAbs;
            for (float &s : m_buffer)
                s *= gain;
        }
        return m_buffer;
    }

private:
    QVector<float> m_buffer;
};

// Partial sets are (ratio, weight) pairs: non-integer ratios such as 2.76 give bell-like tones,
// while whole-number ratios give harmonic ones.
const std::vector<std::pair<double, double>> bell = {{1.0, 1.0}, {2.76, 0.35}, {5.4, 0.15}};
const std::vector<std::pair<double, double>> glassy = {{1.0, 1.0}, {2.32, 0.45}, {4.25, 0.25}, {6.8, 0.1}};
const std::vector<std::pair<double, double>> hollow = {{1.0, 1.0}, {3.0, 0.3}, {5.0, 0.12}};
const std::vector<std::pair<double, double>> reedy = {{1.0, 1.0}, {2.0, 0.6}, {3.0, 0.45}, {4.0, 0.3}, {5.0, 0.2}};
const std::vector<std::pair<double, double>> pure = {{1.0, 1.0}};

} // namespace

QVector<float> CueSoundSynthesizer::samples(ProcessingTransitionSound sound)
{
    using S = ProcessingTransitionSound;
    switch (sound) {
    case S::none:
        // An empty result makes writeWav return false without creating a file.
        return {};
    case S::funk: {
        Mixer m(1.0);
        m.add({.start = 0.0, .duration = 0.12, .frequency = 196, .decay = 18, .amplitude = 0.8, .partials = reedy});
        m.add({.start = 0.14, .duration = 0.16, .frequency = 294, .decay = 14, .amplitude = 0.7, .partials = reedy});
        return m.finish();
    }
    case S::submarine: {
        Mixer m(1.4);
        m.add({.duration = 0.9, .frequency = 540, .glideTo = 500, .decay = 4.5, .attack = 0.01, .amplitude = 0.8,
               .partials = {{1.0, 1.0}, {2.0, 0.12}}});
        return m.finish();
    }
    case S::blow: {
        Mixer m(1.0);
        m.addNoise(0.0, 0.45, 0.6, 0.08);
        m.add({.duration = 0.45, .frequency = 320, .decay = 3, .attack = 0.15, .amplitude = 0.12, .partials = pure});
        return m.finish(0.6);
    }
    case S::morse: {
        Mixer m(1.0);
        // Three 60 ms beeps, one starting every 110 ms.
        for (int i = 0; i < 3; ++i)
            m.add({.start = i * 0.11, .duration = 0.06, .frequency = 880, .decay = 2, .attack = 0.003,
                   .amplitude = 0.6, .partials = pure});
        return m.finish(0.6);
    }
    case S::pop: {
        Mixer m(0.8);
        m.add({.duration = 0.07, .frequency = 900, .glideTo = 280, .decay = 30, .attack = 0.001, .amplitude = 0.9,
               .partials = pure});
        return m.finish();
    }
    case S::bottle: {
        Mixer m(1.0);
        m.add({.duration = 0.45, .frequency = 290, .decay = 6, .attack = 0.03, .amplitude = 0.8, .tremoloHz = 7,
               .tremoloDepth = 0.25, .partials = hollow});
        return m.finish();
    }
    case S::frog: {
        Mixer m(1.0);
        for (int i = 0; i < 2; ++i)
            m.add({.start = i * 0.16, .duration = 0.11, .frequency = 380, .glideTo = 300, .decay = 6,
                   .amplitude = 0.7, .tremoloHz = 45, .tremoloDepth = 0.9, .partials = reedy});
        return m.finish();
    }
    case S::purr: {
        Mixer m(1.0);
        m.add({.duration = 0.5, .frequency = 110, .decay = 2.5, .attack = 0.05, .amplitude = 0.8, .tremoloHz = 24,
               .tremoloDepth = 0.8, .partials = reedy});
        return m.finish(0.7);
    }
    case S::sosumi: {
        Mixer m(1.0);
        m.add({.duration = 0.18, .frequency = 1046.5, .decay = 14, .attack = 0.002, .amplitude = 0.7, .partials = bell});
        m.add({.start = 0.1, .duration = 0.3, .frequency = 784, .decay = 10, .attack = 0.002, .amplitude = 0.7,
               .partials = bell});
        return m.finish();
    }
    case S::tink: {
        Mixer m(0.8);
        m.add({.duration = 0.12, .frequency = 2800, .decay = 35, .attack = 0.001, .amplitude = 0.7,
               .partials = {{1.0, 1.0}, {1.47, 0.4}, {2.09, 0.2}}});
        return m.finish(0.6);
    }
    case S::hero: {
        Mixer m(1.2);
        // Four notes start 70 ms apart and shorten from 0.5 s to 0.35 s, each ringing over the
        // ones before.
        const double notes[] = {523.25, 659.25, 783.99, 1046.5};
        for (int i = 0; i < 4; ++i)
            m.add({.start = i * 0.07, .duration = 0.5 - i * 0.05, .frequency = notes[i], .decay = 6,
                   .attack = 0.003, .amplitude = 0.5, .partials = bell});
        return m.finish();
    }
    case S::glass: {
        Mixer m(1.2);
        m.add({.duration = 0.8, .frequency = 1568, .decay = 5, .attack = 0.002, .amplitude = 0.8, .partials = glassy});
        return m.finish(0.7);
    }
    case S::basso: {
        Mixer m(1.0);
        m.add({.duration = 0.42, .frequency = 98, .decay = 5, .attack = 0.006, .amplitude = 0.9, .partials = reedy});
        return m.finish();
    }
    case S::ping: {
        Mixer m(1.0);
        m.add({.duration = 0.5, .frequency = 1318.5, .decay = 8, .attack = 0.002, .amplitude = 0.8, .partials = pure});
        return m.finish(0.7);
    }
    }
    // Reached for a value that no case matches, which gives silence.
    return {};
}

QString CueSoundSynthesizer::cueFolder()
{
    // An empty string tells callers there is no folder to use.
    const QString folder = MurmoDefaultPaths::privateTemporaryDirectory() + QStringLiteral("/cues");
    return MurmoDefaultPaths::ensurePrivateDirectory(folder) ? folder : QString();
}

bool CueSoundSynthesizer::writeWav(ProcessingTransitionSound sound, const QString &path)
{
    const QVector<float> data = samples(sound);
    if (data.isEmpty())
        return false;
    // libsndfile would open any name it is given, links included: the
    // temporary file is made here, new and never through a link, and
    // libsndfile only writes into it.
    const QByteArray temporary = QFile::encodeName(path + QStringLiteral(".part"));
    const auto create = [&temporary] {
        return ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    };
    // O_EXCL with O_NOFOLLOW refuses any name that already exists, a symbolic link included,
    // instead of opening it.
    int fd = create();
    if (fd < 0 && errno == EEXIST) {
        // Left by a run that ended half way, or planted: the name goes (a
        // link, not what it points to) and a new file takes it.
        ::unlink(temporary.constData());
        // If this second attempt also fails, writeWav gives up below.
        fd = create();
    }
    if (fd < 0)
        return false;
    SF_INFO info = {};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // With SF_FALSE, libsndfile leaves the descriptor open, and it is closed exactly once below.
    SNDFILE *file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    bool written = false;
    if (file) {
        // The file is mono, so the frame count equals the sample count. sf_close must also
        // succeed, since closing completes the file.
        written = sf_write_float(file, data.constData(), data.size()) == data.size();
        written = sf_close(file) == 0 && written;
    }
    // A failed close counts as a failed write.
    written = ::close(fd) == 0 && written;
    // rename() replaces whatever has the name, a link too, and follows none.
    if (!written || ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temporary.constData());
        // On any failure the partial file is removed and the destination name is left as it was.
        return false;
    }
    return true;
}
