/*
 * Runs a dictation through one or two whisper-cli passes and picks the text to keep. transcribe
 * builds a configuration for each pass, calls the transcribe operation, sanitises the text and
 * scores it with the score operation. Only in maxQuality mode does an empty or low-scoring first
 * text lead to a second pass. That pass uses wider search arguments and the fixed fallback time
 * limit. Both operations default to static functions that create a fresh engine or scorer on each
 * call, so either one can be replaced.
 */
#include "transcription/adaptivetranscriptionservice.h"

#include "core/transcriptionengineerror.h"
#include "core/whispercliengine.h"
#include "transcription/transcriptionqualityscorer.h"
#include "transcription/transcriptionsanitizer.h"

#include <exception>
#include <memory>
#include <optional>

AdaptiveTranscriptionService::AdaptiveTranscriptionService(double fallbackThreshold, double fallbackTimeoutSeconds,
                                                           ScoreOperation scoreOperation,
                                                           TranscribeOperation transcribeOperation)
    : m_fallbackThreshold(fallbackThreshold)
    , m_fallbackTimeoutSeconds(fallbackTimeoutSeconds)
    , m_scoreOperation(scoreOperation ? std::move(scoreOperation) : ScoreOperation(&defaultScoreOperation))
    , m_transcribeOperation(transcribeOperation ? std::move(transcribeOperation)
                                                : TranscribeOperation(&defaultTranscribeOperation))
{
}

QStringList AdaptiveTranscriptionService::firstPassArguments()
{
    return {QStringLiteral("-bo"), QStringLiteral("2"), QStringLiteral("-bs"), QStringLiteral("2"),
            QStringLiteral("-tp"), QStringLiteral("0")};
}

QStringList AdaptiveTranscriptionService::fallbackPassArguments()
{
    return {QStringLiteral("-bo"), QStringLiteral("8"), QStringLiteral("-bs"), QStringLiteral("8"),
            QStringLiteral("-tp"), QStringLiteral("0")};
}

TranscriptionResult AdaptiveTranscriptionService::defaultTranscribeOperation(const WhisperCLIConfiguration &configuration,
                                                                             const TranscriptionRequest &request)
{
    WhisperCLIEngine engine(configuration);
    return engine.transcribe(request);
}

double AdaptiveTranscriptionService::defaultScoreOperation(const QString &text, double peakLevel)
{
    return TranscriptionQualityScorer().score(text, peakLevel);
}

WhisperCLIConfiguration AdaptiveTranscriptionService::firstPassConfiguration(const AdaptiveTranscriptionRequest &request) const
{
    // The first pass has no short limit, but a whisper-cli that never ends
    // must not leave the dictation stuck: its limit grows with the recording.
    return WhisperCLIConfiguration(request.binaryURL, request.modelURL, request.language, request.outputDirectoryURL,
                                   firstPassArguments(),
                                   WhisperCLIConfiguration::generousTimeLimitSeconds(request.audioFileURL));
}

WhisperCLIConfiguration AdaptiveTranscriptionService::fallbackConfiguration(const AdaptiveTranscriptionRequest &request) const
{
    // Unlike the first pass, this pass gets the constructor's fixed seconds instead of a limit
    // scaled to the recording.
    return WhisperCLIConfiguration(request.binaryURL, request.modelURL, request.language, request.outputDirectoryURL,
                                   fallbackPassArguments(), m_fallbackTimeoutSeconds);
}

AdaptiveTranscriptionOutcome AdaptiveTranscriptionService::transcribe(const AdaptiveTranscriptionRequest &request,
                                                                      std::function<void()> onFallbackStart) const
{
    QString firstText;
    std::optional<TranscriptionEngineError> rememberedError;

    // Each pass gets its own identifier, so the second never reads or
    // overwrites the first one's transcript file.
    try {
        const TranscriptionResult result =
            m_transcribeOperation(firstPassConfiguration(request), TranscriptionRequest(request.audioFileURL));
        // Sanitising comes before scoring. With the default scorer, a silence phrase dropped from
        // a quiet recording therefore scores 0, and in maxQuality mode it leads to the second
        // pass.
        firstText = TranscriptionSanitizer::sanitize(result.text, request.peakLevel);
    } catch (const TranscriptionEngineError &error) {
        // Only an empty transcript is survivable here. It is kept so that, if no pass yields text,
        // the caller still gets the engine's own error instead of a generic one.
        if (error.kind() != TranscriptionEngineError::Kind::emptyTranscript)
            throw;
        rememberedError = error;
    }

    const double score = m_scoreOperation(firstText, request.peakLevel);

    // Strictly below: a score equal to the threshold, or not a number, keeps
    // the first text.
    const bool wantsSecondPass = request.performanceMode == DictationPerformanceMode::maxQuality
        && (firstText.isEmpty() || score < m_fallbackThreshold);

    if (!wantsSecondPass) {
        // In faster mode an empty first text ends here. The remembered engine error is rethrown,
        // but a text that was only sanitised away returns as an empty outcome.
        if (firstText.isEmpty() && rememberedError)
            rememberedError->raise();
        return {firstText, score, false, QualityPass::single};
    }

    if (onFallbackStart)
        onFallbackStart();

    QString secondText;
    try {
        const TranscriptionResult result =
            m_transcribeOperation(fallbackConfiguration(request), TranscriptionRequest(request.audioFileURL));
        secondText = TranscriptionSanitizer::sanitize(result.text, request.peakLevel);
    } catch (...) {
        // A failing second pass, of any kind, is forgiven while the first pass has text.
        // usedFallback is still true because the pass was started.
        if (!firstText.isEmpty())
            return {firstText, score, true, QualityPass::single};
        throw;
    }

    // Example: the first pass gives "hi" scoring 0.4, which is below 0.58, and the second gives
    // "hi there". The second text is kept, while firstPassScore stays 0.4.
    if (!secondText.isEmpty())
        return {secondText, score, true, QualityPass::fallback};
    if (!firstText.isEmpty())
        return {firstText, score, true, QualityPass::single};
    // When both passes are empty, the first pass's engine error is rethrown if there was one;
    // otherwise a new empty-transcript error for this recording is thrown.
    if (rememberedError)
        rememberedError->raise();
    throw TranscriptionEngineError::emptyTranscript(request.audioFileURL);
}
