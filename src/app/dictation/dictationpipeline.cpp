#include "dictation/dictationpipeline.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <utility>

#include "common/murmologging.h"
#include "common/workers.h"
#include "core/murmodefaultpaths.h"
#include "core/textrefiner.h"
#include "core/transcriptionengineerror.h"
#include "dictation/dictationdisplay.h"
#include "dictation/dictationflowservices.h"
#include "dictation/dictationrefiners.h"
#include "dictation/transcriptionhistory.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"
#include "transcription/transcriptionsanitizer.h"

namespace {

using Stage = DictationRun::Stage;

struct TranscriptionAttempt
{
    std::optional<AdaptiveTranscriptionOutcome> outcome;
    QString error;
    // Set when the private folder for the transcripts was refused.
    MurmoDefaultPaths::PrivateFolderRefusal refusedFolder;
    // With the filler rules as the only refiner, their answer is worked out
    // by the same worker right after the transcript: the text then needs no
    // second trip through the pool on its way to the paste.
    std::optional<std::optional<QString>> byRules;
};

// A path as one word of a shell command the user may copy.
QString shellWord(const QString &path)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./-]+$"));
    if (plain.match(path).hasMatch())
        return path;
    return QLatin1Char('\'') + QString(path).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

// A private folder that only the user can mend stands in the way of every
// dictation: the user is told which, why, and the command that mends it, in
// the interface language. Empty for any other refusal.
QString privateFolderAdvice(const MurmoDefaultPaths::PrivateFolderRefusal &refusal, AppLanguage language)
{
    using Kind = MurmoDefaultPaths::PrivateFolderRefusal::Kind;
    if (refusal.kind == Kind::unusable)
        return QString();
    const QString folder = shellWord(refusal.folder);
    // Another user's folder may also be open to others: one command mends both.
    const QString command = refusal.kind == Kind::writableByOthers
        ? QStringLiteral("chmod 700 ") + folder
        : QStringLiteral("sudo chown -R \"$USER\" %1 && chmod 700 %1").arg(folder);
    const L10n::Key why = refusal.kind == Kind::writableByOthers ? L10n::Key::dictationPrivateFolderWritableByOthers
                                                                 : L10n::Key::dictationPrivateFolderOwnedByAnotherUser;
    return L10n::text(why, language) + QLatin1Char(' ') + refusal.folder + QStringLiteral(". ")
        + L10n::text(L10n::Key::dictationPrivateFolderMend, language) + QLatin1Char(' ') + command;
}

} // namespace

DictationPipeline::DictationPipeline(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    m_transcriptionQueue.setMaxThreadCount(1);
    m_transcriptionQueue.setObjectName(QStringLiteral("Murmo.DictationFlowManager.transcription"));
    m_refinementPool.setObjectName(QStringLiteral("Murmo.DictationFlowManager.processing"));
}

DictationPipeline::~DictationPipeline()
{
    m_transcriptionQueue.waitForDone();
    m_refinementPool.waitForDone();
}

DictationRun *DictationPipeline::run(quint64 id)
{
    const auto found = m_runs.find(id);
    return found == m_runs.end() ? nullptr : &found->second;
}

const DictationRun *DictationPipeline::latest() const
{
    return m_runs.empty() ? nullptr : &m_runs.rbegin()->second;
}

DictationRun *DictationPipeline::recordingRun()
{
    if (m_runs.empty() || m_runs.rbegin()->second.stage != Stage::recording)
        return nullptr;
    return &m_runs.rbegin()->second;
}

bool DictationPipeline::working() const
{
    for (const auto &[id, run] : m_runs) {
        if (run.stage == Stage::transcribing || run.stage == Stage::refining)
            return true;
    }
    return false;
}

// ---- recording ---------------------------------------------------------------

DictationRun &DictationPipeline::beginRecording(quint64 dictation, const QString &recordingPath)
{
    const quint64 id = ++m_lastRun;
    DictationRun &run = m_runs[id];
    run.id = id;
    run.dictation = dictation;
    run.recordingPath = recordingPath;
    // Once the recording shows, not before it.
    if (m_services.prepareTranscription)
        QTimer::singleShot(0, this, m_services.prepareTranscription);
    return run;
}

void DictationPipeline::discard(quint64 id)
{
    m_runs.erase(id);
}

void DictationPipeline::recorded(quint64 id, double peak, bool cut, bool releaseUnseen,
                                 const std::optional<QString> &captureProblem)
{
    DictationRun &run = m_runs.at(id);
    run.stage = Stage::transcribing;
    run.peak = peak;
    run.recordingCut = cut;
    run.releaseUnseen = releaseUnseen;
    if (captureProblem) {
        // A file with no audio would come back as an empty transcript and
        // pass for a quiet success; the user is told the microphone failed.
        onTranscriptionFailed(id, *captureProblem);
        return;
    }
    transcribe(run);
}

// ---- transcription -----------------------------------------------------------

void DictationPipeline::transcribe(DictationRun &run)
{
    const quint64 id = run.id;
    const SettingsStore &settings = m_services.settings;
    run.processingStartedMs = m_services.clock.nowMs();

    AdaptiveTranscriptionRequest request;
    request.audioFileURL = run.recordingPath;
    request.binaryURL = settings.whisperBinaryPath();
    request.modelURL = settings.modelPath();
    request.language = settings.language();
    request.outputDirectoryURL = m_services.transcriptOutputDirectory;
    request.transcriptionEngine = settings.transcriptionEngine();
    request.performanceMode = settings.performanceMode();
    request.peakLevel = run.peak;

    QPointer<DictationPipeline> self(this);
    // Called on the worker just before the second pass; the state changes on
    // the main thread, ahead of the result, which is posted after it.
    std::function<void()> onFallbackStart = [self, id] {
        Workers::post(QCoreApplication::instance(), [self, id] {
            if (!self)
                return;
            DictationRun *run = self->run(id);
            if (run && run->shown.is(DictationState::Kind::transcribing))
                self->m_services.display.present(*run, DictationState::optimizingQuality());
        });
    };

    auto transcribe = m_services.transcribe;
    // Whether they are still the refiner to use is decided when the result is in.
    const std::shared_ptr<TextRefiner> rulesAhead = m_services.refiners.rulesAhead();
    // One whisper-cli at a time: a recording made while an earlier one is
    // transcribed waits for it, and the transcripts come in the order said.
    Workers::run(
        &m_transcriptionQueue, this,
        [transcribe, request, onFallbackStart, rulesAhead] {
            TranscriptionAttempt result;
            try {
                result.outcome = transcribe(request, onFallbackStart);
            } catch (const TranscriptionEngineError &error) {
                result.error = error.description();
                result.refusedFolder = error.refusal();
            } catch (...) {
                result.error = describeCurrentException();
            }
            if (result.outcome && rulesAhead && !result.outcome->text.isEmpty())
                result.byRules = DictationRefiners::refine(nullptr, rulesAhead, result.outcome->text);
            return result;
        },
        [this, id](const TranscriptionAttempt &result) {
            nextTranscriptionStarts(id);
            if (result.outcome)
                onTranscribed(id, *result.outcome, result.byRules);
            else
                onTranscriptionFailed(id, result.error,
                                      privateFolderAdvice(result.refusedFolder, m_services.settings.uiLanguage()));
        });
    // whisper-cli is on its way before the overlay changes: the state's
    // repaint and sound must not hold up its start. Its fallback
    // announcement and its result are posted, so they still follow this.
    m_services.display.present(run, DictationState::transcribing());
    // While it runs, the paste gets ready: what the clipboard holds is
    // read now, not between the transcript and the keystroke.
    m_services.paster.prepareAhead();
}

void DictationPipeline::nextTranscriptionStarts(quint64 finished)
{
    // The worker takes the next recording as soon as it is done with this
    // one: that recording's processing begins now, not at its release.
    for (auto &[id, run] : m_runs) {
        if (id > finished && run.stage == Stage::transcribing) {
            run.processingStartedMs = std::max(run.processingStartedMs, m_services.clock.nowMs());
            return;
        }
    }
}

void DictationPipeline::onTranscriptionFailed(quint64 id, const QString &message, const QString &shown)
{
    DictationRun *run = this->run(id);
    if (!run)
        return;
    if (m_shutDown) {
        // No text came of it; the recording stays in the audio cache.
        qCWarning(lcDictation).noquote()
            << QStringLiteral("quitting: the dictation is dropped without a transcript: %1").arg(message.simplified());
        finish(*run);
        return;
    }
    logDictationFailure(message);
    m_services.display.end(*run, DictationState::error(shown.isEmpty() ? message : shown));
    finish(*run);
    moveOn();
}

void DictationPipeline::onTranscribed(quint64 id, const AdaptiveTranscriptionOutcome &outcome,
                                      const std::optional<std::optional<QString>> &byRules)
{
    DictationRun *run = this->run(id);
    if (!run)
        return;
    emit transcribed(outcome.firstPassScore, outcome.usedFallback);

    const QString text = outcome.text;
    if (!m_services.settings.refinementEnabled() || text.isEmpty()) {
        textFinal(*run, outcome, text);
        return;
    }

    // ---- refinement ----
    run->stage = Stage::refining;
    m_services.display.present(*run, DictationState::refining());
    const DictationRefiners::Choice refiners = m_services.refiners.choose();
    // Quitting: the language model is not asked; the rules refine right here.
    if (m_shutDown || (!refiners.model && byRules)) {
        const std::optional<QString> refined =
            byRules ? *byRules : DictationRefiners::refine(nullptr, refiners.rules, text);
        textFinal(*run, outcome, TranscriptionSanitizer::sanitize(refined.value_or(text), run->peak));
        return;
    }
    Workers::run(
        &m_refinementPool, this,
        [refiners, text] { return DictationRefiners::refine(refiners.model, refiners.rules, text); },
        [this, id, outcome](const std::optional<QString> &refined) {
            DictationRun *run = this->run(id);
            if (!run)
                return;
            textFinal(*run, outcome, TranscriptionSanitizer::sanitize(refined.value_or(outcome.text), run->peak));
        });
}

void DictationPipeline::textFinal(DictationRun &run, const AdaptiveTranscriptionOutcome &outcome,
                                  const QString &finalText)
{
    // Refinements run side by side and may finish out of order: what the
    // views show as the last transcript is the newest dictation's.
    if (run.id > m_lastFinalText) {
        m_lastFinalText = run.id;
        emit this->finalText(finalText);
    }
    const double durationSeconds = double(m_services.clock.nowMs() - run.processingStartedMs) / 1000.0;

    if (finalText.isEmpty()) {
        qCInfo(lcDictation, "dictation ended without text: the transcript was empty; nothing pasted");
        m_services.display.end(run, doneState(run));
        finish(run);
        moveOn();
        return;
    }

    run.stage = Stage::awaitingPaste;
    run.text = DictationRun::Text{outcome, finalText, durationSeconds};
    // The paste goes first, then the entry is kept, with no target until the
    // paste's outcome names one; both are done before the keystroke, which
    // follows on a timer. The paste answers on a later turn, so the state
    // below is "pasting" by then; it is set once the paste is on its way, so
    // that its repaint and sound do not hold up the keystroke.
    const quint64 id = run.id;
    moveOn();
    // Quitting: nothing is shown any more.
    if (m_shutDown)
        return;
    if (DictationRun *still = this->run(id))
        m_services.display.present(*still, DictationState::pasting());
}

// ---- paste and history -------------------------------------------------------

void DictationPipeline::moveOn()
{
    pumpPastes();
    keepTexts();
}

void DictationPipeline::pumpPastes()
{
    if (m_shutDown)
        return;
    for (auto &[id, run] : m_runs) {
        if (run.stage == Stage::judged)
            continue;
        if (run.stage == Stage::awaitingPaste)
            paste(run);
        return;
    }
}

void DictationPipeline::keepTexts()
{
    for (auto &[id, run] : m_runs) {
        // An earlier dictation still to bring its text holds the later ones
        // back, so that History lists them in the order said.
        if (!run.text)
            return;
        if (!run.entry)
            keep(run);
    }
}

void DictationPipeline::keep(DictationRun &run)
{
    const DictationRun::Text &text = *run.text;
    run.entry = m_services.history.add(text.outcome.text, text.finalText, m_services.settings.language(),
                                       text.durationSeconds, std::nullopt, std::nullopt, std::nullopt,
                                       m_services.audioCache.relativePath(run.recordingPath),
                                       text.outcome.qualityPass);
}

void DictationPipeline::paste(DictationRun &run)
{
    const quint64 id = run.id;
    run.stage = Stage::pasting;
    m_services.paster.paste(
        run.text->finalText, m_services.settings.uiLanguage(), this,
        [this, id](const PasteTargetCapture &target) { onJudged(id, target); }, [this, id] { onHandedBack(id); });
}

void DictationPipeline::onJudged(quint64 id, const PasteTargetCapture &target)
{
    DictationRun *found = run(id);
    if (!found || m_shutDown)
        return;
    DictationRun &run = *found;
    if (run.stage == Stage::judged) {
        // The application asked for the text after the paste had stopped
        // waiting for it: it went in after all. The user, told it may not
        // have, learns otherwise while that is still on screen; History
        // holds the truth either way.
        if (target.pasted() && !run.pasted) {
            claim(run, target);
            m_services.display.pastedAfterAll(run, doneState(run));
        }
        return;
    }
    if (run.stage != Stage::pasting)
        return;
    run.stage = Stage::judged;
    // A text the application did not read stays in History, but not as pasted.
    if (target.pasted())
        claim(run, target);
    // The paste service has logged why; the user learns where the text is.
    using Outcome = PasteTargetCapture::Outcome;
    switch (target.outcome) {
    case Outcome::read:
        m_services.display.end(run, doneState(run));
        break;
    case Outcome::notSent:
        m_services.display.end(run, notPasted(target.textOnClipboard ? L10n::Key::dictationNotPastedOnClipboard
                                                                     : L10n::Key::dictationNotPastedClipboardTaken));
        break;
    case Outcome::taken:
        m_services.display.end(run, notPasted(L10n::Key::dictationNotPastedClipboardTaken));
        break;
    case Outcome::unread:
        m_services.display.end(run, notPasted(L10n::Key::dictationNotPastedUnread));
        break;
    }
    emit processed(run.recordingPath);
    pumpPastes();
}

void DictationPipeline::claim(DictationRun &run, const PasteTargetCapture &target)
{
    run.pasted = true;
    // A run is pasted only once every run before it has its outcome, by which
    // time its own text was kept.
    if (run.entry)
        m_services.history.setPasteTarget(*run.entry, target.appName, target.bundleID, target.timestamp);
}

void DictationPipeline::onHandedBack(quint64 id)
{
    // Its paste is over: nothing more can come of it.
    const DictationRun *run = this->run(id);
    if (run && run->stage == Stage::judged)
        m_runs.erase(id);
}

// ---- end ---------------------------------------------------------------------

void DictationPipeline::keepWithoutPasting(DictationRun &run)
{
    if (!run.entry)
        keep(run);
    qCInfo(lcDictation, "quitting: the dictation is kept in the history without being pasted");
    m_services.display.present(run, DictationState::done());
    finish(run);
}

void DictationPipeline::finish(DictationRun &run)
{
    const QString recordingPath = run.recordingPath;
    m_runs.erase(run.id);
    emit processed(recordingPath);
}

DictationState DictationPipeline::notPasted(L10n::Key why) const
{
    return DictationState::error(L10n::text(why, m_services.settings.uiLanguage()));
}

DictationState DictationPipeline::doneState(const DictationRun &run) const
{
    // The text went where it was going; the user still learns that part of
    // what was said may be missing from it.
    return run.recordingCut
        ? DictationState::done(L10n::text(L10n::Key::stateRecordingCut, m_services.settings.uiLanguage()))
        : DictationState::done();
}

// ---- quitting ----------------------------------------------------------------

void DictationPipeline::shutDown(const std::function<void()> &beforeWaiting)
{
    m_shutDown = true;
    if (working())
        qCInfo(lcDictation, "quitting: the dictation in progress stops waiting on whisper-cli and the language model");
    // whisper-cli is ended and a language model's request aborted; what the
    // workers then bring is posted to this thread, whose event loop no
    // longer runs, so it is delivered here. They are waited for now rather
    // than by the application object's destructor: their network replies
    // and timers reach them only while that object is there.
    if (beforeWaiting)
        beforeWaiting();
    m_transcriptionQueue.waitForDone();
    m_refinementPool.waitForDone();
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);

    // Every text that is in and has no paste outcome yet goes no further;
    // each is in the history, in the order said.
    QList<quint64> unpasted;
    for (const auto &[id, run] : m_runs) {
        if (run.text && run.stage != Stage::judged)
            unpasted << id;
    }
    for (const quint64 id : std::as_const(unpasted)) {
        if (DictationRun *run = this->run(id))
            keepWithoutPasting(*run);
    }
}
