#pragma once

// Doubles of the dictation controller's faces: time that moves only when the
// test moves it, a microphone and a live capture that record nothing unless
// told what to write, a paste that answers later on the main thread, a hot
// key the test presses, and a sound player, an overlay and an audio cache
// that remember what they were asked. Each starts as the quiet, granting
// case; a test sets the knobs its scenario needs.

#include "dictation/audiocachestore.h"
#include "dictation/dictationflowmanager.h"
#include "dictation/dictationflowservices.h"

#include <QDateTime>
#include <QDir>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QSemaphore>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace DictationDoubles {

// Timers fire only when advance() passes their due time, in the order they
// fall due (in the order they were set, when due together).
class ManualClock final : public DictationFlowClock
{
public:
    qint64 nowMs() const override { return now; }
    void singleShot(int ms, QObject *context, std::function<void()> action) override
    {
        timers.push_back({ now + ms, nextSeq++, context, std::move(action) });
    }
    // Moves time forward, firing every timer that falls due on the way; each
    // sees the time it was due at.
    void advance(qint64 ms)
    {
        const qint64 target = now + ms;
        for (;;) {
            auto next = timers.end();
            for (auto it = timers.begin(); it != timers.end(); ++it) {
                if (it->due <= target
                    && (next == timers.end() || it->due < next->due || (it->due == next->due && it->seq < next->seq)))
                    next = it;
            }
            if (next == timers.end())
                break;
            Timer timer = std::move(*next);
            timers.erase(next);
            now = timer.due;
            if (timer.context)
                timer.action();
        }
        now = target;
    }

    qint64 now = 1000;

private:
    struct Timer
    {
        qint64 due;
        quint64 seq;
        QPointer<QObject> context;
        std::function<void()> action;
    };
    std::vector<Timer> timers;
    quint64 nextSeq = 0;
};

// What the microphone and the live capture share: a level, counts of starts
// and stops, a start that can be made to fail, what a recording leaves in
// its file (nothing unless `record` is set), and whether the input went
// away part of the way through the recordings.
template <typename Face>
struct Recorder : Face
{
    bool failStart = false;
    bool cut = false;
    double level = 0.0;
    int starts = 0;
    int stops = 0;
    QString lastPath;
    std::function<void(const QString &path)> record;

    std::optional<QString> stopRecording() override
    {
        ++stops;
        return std::nullopt;
    }
    double currentLevel() override { return level; }
    bool lastRecordingWasCut() override { return cut; }

protected:
    void begin(const QString &path, DictationCaptureStartError::Kind failure, const QString &reason)
    {
        if (failStart)
            throw DictationCaptureStartError(failure, reason);
        ++starts;
        lastPath = path;
        if (record)
            record(path);
    }
};

struct Microphone : Recorder<DictationMicrophone>
{
    // `wait` keeps the answer in `pendingAnswer` until the test gives it.
    enum class Permission { grant, deny, wait };
    Permission permission = Permission::grant;
    std::function<void(bool)> pendingAnswer;

    void requestPermission(QObject *, std::function<void(bool)> answer) override
    {
        if (permission == Permission::wait)
            pendingAnswer = std::move(answer);
        else
            answer(permission == Permission::grant);
    }
    void startRecording(const QString &path) override
    {
        begin(path, DictationCaptureStartError::Kind::recorderFailure, QStringLiteral("recorder refused"));
    }
};

struct LiveCapture : Recorder<DictationLiveCapture>
{
    double preRollPeak = 0.0;
    int warmups = 0;

    void warmupIfAuthorized() override { ++warmups; }
    void startRecording(const QString &path) override
    {
        begin(path, DictationCaptureStartError::Kind::other, QStringLiteral("device busy"));
    }
    double currentPreRollPeak() override { return preRollPeak; }
};

// Answers like the real paste service: later, on the main thread, and only
// while the caller's context lives. With `hold` set the outcome waits until
// the test calls judge() (the oldest paste first); with `holdHandBack` set
// the clipboard is handed back only once the test calls handBack(), else
// right after the outcome. Until its hand-back, a paste judged other than
// read can still be read late: readLate() (the oldest first).
struct Paster : DictationPaster
{
    using Outcome = PasteTargetCapture::Outcome;

    QStringList texts;
    QList<AppLanguage> languages;
    // Where the text lands; at the moment of the paste unless `timestamp` is set.
    QString appName = QStringLiteral("Editor");
    std::optional<QString> bundleID;
    std::optional<QDateTime> timestamp;
    bool hold = false;
    bool holdHandBack = false;
    // How the pastes end, unless judge() is given another outcome; when not
    // sent, whether the text stays on the clipboard.
    Outcome outcome = Outcome::read;
    bool leftOnClipboard = true;
    // Pastes not judged yet, oldest first, those that may still be read
    // late, and those not handed back yet.
    QList<std::function<void(Outcome)>> pending;
    QList<std::function<void()>> pendingLateRead;
    QList<std::function<void()>> pendingHandBack;
    // Calls of prepareAhead(), and how many had come when each paste began.
    int aheads = 0;
    QList<int> aheadsAtPaste;

    void prepareAhead() override { ++aheads; }

    void paste(const QString &text, AppLanguage language, QObject *context,
               std::function<void(const PasteTargetCapture &)> judged, std::function<void()> handedBack) override
    {
        texts << text;
        languages << language;
        aheadsAtPaste << aheads;
        QPointer<QObject> guard(context);
        pending << [this, guard, judged, handedBack](Outcome outcome) {
            if (!guard)
                return;
            PasteTargetCapture target{appName, bundleID, timestamp.value_or(QDateTime::currentDateTimeUtc()), outcome,
                                      outcome == Outcome::notSent && leftOnClipboard};
            judged(target);
            auto lateRead = std::make_shared<std::function<void()>>();
            if (outcome != Outcome::read) {
                target.outcome = Outcome::read;
                target.textOnClipboard = false;
                *lateRead = [guard, judged, target] {
                    if (guard)
                        judged(target);
                };
                pendingLateRead << [lateRead] {
                    if (*lateRead)
                        std::exchange(*lateRead, {})();
                };
            }
            pendingHandBack << [guard, handedBack, lateRead] {
                // No read comes after the hand-back.
                *lateRead = {};
                if (guard && handedBack)
                    handedBack();
            };
            if (!holdHandBack)
                handBack();
        };
        if (!hold)
            QTimer::singleShot(0, context, [this] { judge(); });
    }
    void judge() { judge(outcome); }
    void judge(Outcome with)
    {
        if (!pending.isEmpty())
            pending.takeFirst()(with);
    }
    void handBack()
    {
        if (!pendingHandBack.isEmpty())
            pendingHandBack.takeFirst()();
    }
    // The application asks for the text of the oldest paste judged unread
    // (or not pasted) that is not handed back yet.
    void readLate()
    {
        if (!pendingLateRead.isEmpty())
            pendingLateRead.takeFirst()();
    }
};

struct SoundPlayer : DictationSoundPlayer
{
    QList<DictationState> states;
    QList<ProcessingTransitionSound> selections;
    void sync(const DictationState &state, ProcessingTransitionSound selection, double) override
    {
        states << state;
        selections << selection;
    }
};

struct Hotkey : DictationHotkey
{
    bool trusted = true;
    int startCount = 0;
    int stopCount = 0;
    int prompts = 0;
    std::function<void()> down;
    std::function<void()> up;
    std::function<void()> chord;
    std::function<void(bool)> watchLost;
    std::function<void()> watchBack;

    void setHandlers(std::function<void()> onKeyDown, std::function<void()> onKeyUp) override
    {
        down = std::move(onKeyDown);
        up = std::move(onKeyUp);
    }
    void setChordHandler(std::function<void()> onChord) override { chord = std::move(onChord); }
    void setWatchHandlers(std::function<void(bool)> lost, std::function<void()> back) override
    {
        watchLost = std::move(lost);
        watchBack = std::move(back);
    }
    void start() override { ++startCount; }
    void stop() override { ++stopCount; }
    bool checkAccessibility() override { return trusted; }
    void promptForAccessibility() override { ++prompts; }
    void openAccessibilitySettings() override {}
    void press()
    {
        if (down)
            down();
    }
    void release()
    {
        if (up)
            up();
    }
    // Another key went down while the hot key is held (AltGr+Q).
    void typeWhileHeld()
    {
        if (chord)
            chord();
    }
    // What watches the key lost the desktop, with the key held or not; and
    // it came back.
    void loseWatch(bool held)
    {
        if (watchLost)
            watchLost(held);
    }
    void restoreWatch()
    {
        if (watchBack)
            watchBack();
    }
};

struct Overlay : DictationOverlay
{
    QStringList events;
    QList<double> levels;
    void show(const DictationState &state, AppLanguage) override
    {
        events << (state.isError() ? QStringLiteral("show:error:") + state.message()
                                   : QStringLiteral("show:%1").arg(int(state.kind())));
    }
    void hide() override { events << QStringLiteral("hide"); }
    void updateAudioLevel(double level) override
    {
        levels << level;
        events << QStringLiteral("level:%1").arg(level);
    }
};

// An overlay factory for the controller; `last`, when given, points at the
// overlay it made last.
inline std::function<std::unique_ptr<DictationOverlay>()> overlays(Overlay **last = nullptr)
{
    return [last] {
        auto made = std::make_unique<Overlay>();
        if (last)
            *last = made.get();
        return std::unique_ptr<DictationOverlay>(std::move(made));
    };
}

// Recordings under `root`, made on demand.
struct AudioCache : DictationAudioCache
{
    QString root;
    std::atomic<int> sweeps{ 0 };
    std::atomic<bool> failSweeps{ false };
    // When set, the next sweep waits for `release` and then records what the
    // in-use test says of every file in the folder.
    std::atomic<bool> holdNextSweep{ false };
    QSemaphore entered;
    QSemaphore release;
    QMutex mutex;
    QMap<QString, bool> inUseSeen;

    QString rootDirectory() const override { return root; }
    QString makeRecordingPath() override
    {
        if (!QDir().mkpath(root))
            throw DictationCaptureStartError(DictationCaptureStartError::Kind::other,
                                             QStringLiteral("cannot create %1").arg(root));
        return root + QStringLiteral("/recording-") + QUuid::createUuid().toString(QUuid::WithoutBraces)
            + QStringLiteral(".wav");
    }
    std::optional<QString> relativePath(const QString &path) const override
    {
        const QString rel = QDir(root).relativeFilePath(path);
        if (rel.startsWith(QStringLiteral("..")) || QDir::isAbsolutePath(rel))
            return std::nullopt;
        return rel;
    }
    void sweep(const QString &dir, int, int, const std::function<bool(const QString &)> &inUse) override
    {
        if (failSweeps)
            throw AudioCacheError(AudioCacheError::Kind::couldNotCreateFolder, dir, QStringLiteral("Permission denied"));
        if (holdNextSweep.exchange(false)) {
            entered.release();
            release.acquire();
            QMutexLocker lock(&mutex);
            for (const QString &name : QDir(dir).entryList(QDir::Files))
                inUseSeen[name] = inUse(dir + QLatin1Char('/') + name);
        }
        ++sweeps;
    }
};

// Hands the controller's `slot` a new `Double` and returns it, for the test
// to drive while the controller owns it.
template <typename Double, typename Face>
Double *install(std::unique_ptr<Face> &slot)
{
    auto made = std::make_unique<Double>();
    Double *kept = made.get();
    slot = std::move(made);
    return kept;
}

} // namespace DictationDoubles
