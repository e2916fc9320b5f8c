/*
 * Drives ProcessingTransitionSoundPlayer through sync(state, choice, volume) calls with a loader
 * that hands out FakeSound objects, which record every load, play, stop and volume in one shared
 * SoundLog, so each test compares the exact sequence the player produced. The log and the
 * `current` pointer are reset before every test function. The remaining tests leave the player
 * aside and check CueSoundSynthesizer: that each cue is a distinct, audible, finite sound ending
 * in silence, that it is written as a mono WAV readable by libsndfile, and that the cue folder
 * under $XDG_RUNTIME_DIR or the cache folder never writes through a planted symbolic link.
 */
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "desktop/cuesoundsynthesizer.h"
#include "desktop/processingtransitionsoundplayer.h"

#include <sndfile.h>

#include <cmath>

#include <sys/stat.h>

namespace {

// What happened to the sounds the player loaded, in order.
struct SoundLog
{
    // `events` holds entries such as "load hero", "play hero", "stop hero" in call order, and
    // `volumes` holds every value passed to setVolume.
    QStringList events;
    QList<double> volumes;
    bool failLoads = false;
};

// Tracks whether it plays, so the player's isPlaying checks see what its own calls did.
class FakeSound : public LoopingSound
{
public:
    FakeSound(SoundLog *log, QString name) : m_log(log), m_name(std::move(name)) {}
    void setVolume(double v) override { m_log->volumes << v; }
    void play() override
    {
        m_playing = true;
        m_log->events << "play " + m_name;
    }
    void stop() override
    {
        m_playing = false;
        m_log->events << "stop " + m_name;
    }
    bool isPlaying() const override { return m_playing; }
    // Clears the playing flag without logging anything, like a sound that stopped without the
    // player asking.
    void endedByItself() { m_playing = false; }

private:
    SoundLog *m_log;
    QString m_name;
    bool m_playing = false;
};

// The type and mode of what is at `path` itself (a link is not followed).
int modeOf(const QString &path)
{
    struct stat st{};
    // lstat reports a link itself rather than its target; the mask keeps the file type and all
    // permission bits, so a private folder reads S_IFDIR | 0700, and a missing path gives −1.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & (S_IFMT | 07777)) : -1;
}

} // namespace

class TestProcessingTransitionSoundPlayer : public QObject
{
    Q_OBJECT

    SoundLog log;
    // Points at the latest fake, which belongs to the player once the loader returns.
    FakeSound *current = nullptr;

    ProcessingTransitionSoundPlayer::SoundLoader loader()
    {
        return [this](ProcessingTransitionSound s) -> std::unique_ptr<LoopingSound> {
            // A failed load returns null before logging, so only successful loads appear as "load"
            // events.
            if (log.failLoads)
                return nullptr;
            log.events << "load " + rawValue(s);
            auto sound = std::make_unique<FakeSound>(&log, rawValue(s));
            current = sound.get();
            return sound;
        };
    }

private slots:
    // Members outlive each test function, so the log and pointer start empty for every one.
    void init() { log = {}; current = nullptr; }

    void shouldPlay_data()
    {
        QTest::addColumn<DictationState>("state");
        QTest::addColumn<bool>("plays");
        // Only transcribing, optimizingQuality and refining play a sound.
        QTest::newRow("idle") << DictationState::idle() << false;
        QTest::newRow("recording") << DictationState::recording() << false;
        QTest::newRow("transcribing") << DictationState::transcribing() << true;
        QTest::newRow("optimizingQuality") << DictationState::optimizingQuality() << true;
        QTest::newRow("refining") << DictationState::refining() << true;
        QTest::newRow("pasting") << DictationState::pasting() << false;
        QTest::newRow("done") << DictationState::done() << false;
        QTest::newRow("error") << DictationState::error("x") << false;
    }
    void shouldPlay()
    {
        QFETCH(DictationState, state);
        QFETCH(bool, plays);
        ProcessingTransitionSoundPlayer player(loader());
        player.sync(state, ProcessingTransitionSound::hero, 0.5);
        QCOMPARE(player.hasSound(), plays);
        QCOMPARE(player.activeSelection(), plays ? ProcessingTransitionSound::hero : ProcessingTransitionSound::none);
    }

    void oneSoundThroughTheProcessingStates()
    {
        ProcessingTransitionSoundPlayer player(loader());
        // Idle loads nothing; the three processing states that follow share one load and one play,
        // with no restart between them.
        player.sync(DictationState::idle(), ProcessingTransitionSound::hero, 0.45);
        player.sync(DictationState::transcribing(), ProcessingTransitionSound::hero, 0.45);
        player.sync(DictationState::optimizingQuality(), ProcessingTransitionSound::hero, 0.45);
        player.sync(DictationState::refining(), ProcessingTransitionSound::hero, 0.45);
        QCOMPARE(log.events, QStringList({"load hero", "play hero"}));
        // Leaving processing stops the sound and the active choice goes back to none.
        player.sync(DictationState::pasting(), ProcessingTransitionSound::hero, 0.45);
        QCOMPARE(log.events, QStringList({"load hero", "play hero", "stop hero"}));
        QCOMPARE(player.activeSelection(), ProcessingTransitionSound::none);
    }

    void volumeIsClampedAndAppliedLive_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<double>("applied");
        // Volume is clamped to [0, 1] at the first sync.
        QTest::newRow("below") << -0.2 << 0.0;
        QTest::newRow("inside") << 0.3 << 0.3;
        QTest::newRow("above") << 1.7 << 1.0;
    }
    void volumeIsClampedAndAppliedLive()
    {
        QFETCH(double, volume);
        QFETCH(double, applied);
        ProcessingTransitionSoundPlayer player(loader());
        player.sync(DictationState::transcribing(), ProcessingTransitionSound::glass, volume);
        QCOMPARE(log.volumes.last(), applied);
        // A new volume reaches the sound already playing without a second play.
        player.sync(DictationState::refining(), ProcessingTransitionSound::glass, 0.8);
        QCOMPARE(log.volumes.last(), 0.8);
        QCOMPARE(log.events.count("play glass"), 1); // not restarted
    }

    void newChoiceSwitchesAndNoneSilences()
    {
        ProcessingTransitionSoundPlayer player(loader());
        player.sync(DictationState::transcribing(), ProcessingTransitionSound::hero, 0.5);
        // A new choice within the same state stops the old sound before loading the new one.
        player.sync(DictationState::transcribing(), ProcessingTransitionSound::glass, 0.5);
        QCOMPARE(log.events, QStringList({"load hero", "play hero", "stop hero", "load glass", "play glass"}));
        // None stops the current sound and leaves the player with no sound.
        player.sync(DictationState::transcribing(), ProcessingTransitionSound::none, 0.5);
        QCOMPARE(log.events.last(), QString("stop glass"));
        QVERIFY(!player.hasSound());
    }

    void soundStoppedByOtherMeansStartsAgain()
    {
        ProcessingTransitionSoundPlayer player(loader());
        player.sync(DictationState::transcribing(), ProcessingTransitionSound::ping, 0.5);
        current->endedByItself();
        player.sync(DictationState::refining(), ProcessingTransitionSound::ping, 0.5);
        // The stopped sound is played again, not loaded again: one load, two plays.
        QCOMPARE(log.events, QStringList({"load ping", "play ping", "play ping"}));
    }

    void soundThatCannotLoadLeavesItSilentAndRetries()
    {
        ProcessingTransitionSoundPlayer player(loader());
        log.failLoads = true;
        player.sync(DictationState::transcribing(), ProcessingTransitionSound::basso, 0.5);
        QVERIFY(!player.hasSound());
        QCOMPARE(player.activeSelection(), ProcessingTransitionSound::none);
        log.failLoads = false;
        // The next sync tries loading again; the failed attempt left nothing in the log.
        player.sync(DictationState::transcribing(), ProcessingTransitionSound::basso, 0.5);
        QCOMPARE(log.events, QStringList({"load basso", "play basso"}));
    }

    void everyCueIsItsOwnAudibleSound()
    {
        QList<QVector<float>> seen;
        // Every cue except none must last at least half a second, stay finite, peak above 0.3 and
        // at most 1, and differ in full from every cue before it.
        for (ProcessingTransitionSound s : processingTransitionSoundAllCases()) {
            const QVector<float> samples = CueSoundSynthesizer::samples(s);
            if (s == ProcessingTransitionSound::none) {
                QVERIFY(samples.isEmpty());
                continue;
            }
            QVERIFY2(samples.size() >= CueSoundSynthesizer::sampleRate / 2, qPrintable(rawValue(s)));
            float peak = 0;
            for (float x : samples) {
                QVERIFY(std::isfinite(x));
                peak = std::max(peak, std::fabs(x));
            }
            QVERIFY2(peak > 0.3f && peak <= 1.0f, qPrintable(rawValue(s)));
            // Ends in silence, so the loop pauses between cues and does not click.
            QVERIFY2(std::fabs(samples.last()) < 0.01f, qPrintable(rawValue(s)));
            for (const QVector<float> &other : seen)
                QVERIFY(other != samples);
            seen << samples;
        }
        // Only cues other than none enter `seen`, so 14 audible cues in all.
        QCOMPARE(seen.size(), 14);
    }

    void cueIsWrittenAsAWavFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("hero.wav");
        QVERIFY(CueSoundSynthesizer::writeWav(ProcessingTransitionSound::hero, path));
        // None has no samples, so writing it reports failure.
        QVERIFY(!CueSoundSynthesizer::writeWav(ProcessingTransitionSound::none, dir.filePath("none.wav")));
        SF_INFO info = {};
        SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
        QVERIFY(file);
        QCOMPARE(info.channels, 1);
        QCOMPARE(info.samplerate, CueSoundSynthesizer::sampleRate);
        // Read back with libsndfile: mono, at the synthesiser's rate, one frame per sample.
        QCOMPARE(info.frames, sf_count_t(CueSoundSynthesizer::samples(ProcessingTransitionSound::hero).size()));
        sf_close(file);
        // No temporary ".part" file may remain next to the finished cue.
        QVERIFY(!QFile::exists(path + ".part"));
    }

    // The cue files go into Murmo's private folder, and whatever has been
    // planted there is never written through: a link at the temporary name,
    // at the cue's name or in place of a folder leaves the user's file and
    // folder as they were.
    void cuesAreNeverWrittenThroughALink_data()
    {
        QTest::addColumn<bool>("runtime");    // $XDG_RUNTIME_DIR, else the cache folder
        QTest::addColumn<QString>("planted"); // a link, below the base folder, to the user's file or folder
        // A link planted at the temporary name, at the cue file, or in place of the murmo or cues
        // folder, under either base.
        QTest::newRow("runtime: the temporary file") << true << "murmo/cues/hero.wav.part";
        QTest::newRow("cache: the temporary file") << false << "murmo/cues/hero.wav.part";
        QTest::newRow("runtime: the cue file") << true << "murmo/cues/hero.wav";
        QTest::newRow("runtime: the murmo folder") << true << "murmo";
        QTest::newRow("cache: the murmo folder") << false << "murmo";
        QTest::newRow("runtime: the cues folder") << true << "murmo/cues";
    }
    void cuesAreNeverWrittenThroughALink()
    {
        QFETCH(bool, runtime);
        QFETCH(QString, planted);
        QTemporaryDir dir;
        const QString base = dir.filePath(runtime ? "runtime" : "cache");
        QVERIFY(QDir().mkpath(base));
        // The base is made owner-only, as a private base folder would be.
        QVERIFY(QFile::setPermissions(base, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const bool hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        const bool hadCache = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
        // Puts both variables back on leaving, unsetting those that were not set, so later tests
        // see the environment as it was.
        const auto restore = qScopeGuard([&] {
            hadRuntime ? qputenv("XDG_RUNTIME_DIR", savedRuntime) : qunsetenv("XDG_RUNTIME_DIR");
            hadCache ? qputenv("XDG_CACHE_HOME", savedCache) : qunsetenv("XDG_CACHE_HOME");
        });
        // Runtime rows point $XDG_RUNTIME_DIR at the base and the cache elsewhere; cache rows
        // unset it, so the cue folder must come from $XDG_CACHE_HOME, set to the base.
        if (runtime)
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(base));
        else
            qunsetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(runtime ? dir.filePath("unused-cache") : base));

        // The user's own folder, open to others, and a file in it.
        const QString userFolder = dir.filePath("documents");
        QVERIFY(QDir().mkpath(userFolder));
        QVERIFY(::chmod(QFile::encodeName(userFolder).constData(), 0755) == 0);
        const QString precious = userFolder + "/precious.txt";
        {
            QFile file(precious);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("mine\n");
        }
        const QString at = base + "/" + planted;
        QVERIFY(QDir().mkpath(QFileInfo(at).path()));
        // Rows planting "murmo" or "murmo/cues" link to the user's folder; the others link to the
        // user's file.
        const bool linksAFolder = !planted.endsWith(".wav") && !planted.endsWith(".part");
        QVERIFY(QFile::link(linksAFolder ? userFolder : precious, at));

        // A replaced folder must produce exactly this warning; QTest fails the test if an expected
        // message never comes.
        if (linksAFolder)
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(at + " was a symbolic link; made a private folder in its place"));
        const QString folder = CueSoundSynthesizer::cueFolder();
        // An empty folder path skips the write, leaving `written` false.
        const bool written = !folder.isEmpty()
            && CueSoundSynthesizer::writeWav(ProcessingTransitionSound::hero, folder + "/hero.wav");

        QCOMPARE(folder, base + "/murmo/cues");
        QVERIFY(written);
        QFile file(precious);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("mine\n"));
        // The user's folder keeps only its one file: nothing was written into it through a folder
        // link.
        QCOMPARE(QDir(userFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"precious.txt"});
        QCOMPARE(modeOf(userFolder), S_IFDIR | 0755);
        // lstat on both folders fails these checks if either were still a link; each must be a
        // real directory with mode 0700.
        QCOMPARE(modeOf(base + "/murmo"), S_IFDIR | 0700);
        QCOMPARE(modeOf(base + "/murmo/cues"), S_IFDIR | 0700);
        const QFileInfo cue(folder + "/hero.wav");
        QVERIFY(cue.isFile() && !cue.isSymLink());
        // exists() follows links, so isSymLink also catches a link at the temporary name that
        // points nowhere.
        QVERIFY(!QFileInfo(folder + "/hero.wav.part").exists() && !QFileInfo(folder + "/hero.wav.part").isSymLink());
    }
};

// A plain core application is enough, since nothing here shows a window.
QTEST_GUILESS_MAIN(TestProcessingTransitionSoundPlayer)
#include "tst_processingtransitionsoundplayer.moc"
