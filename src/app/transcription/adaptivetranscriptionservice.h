#pragma once

#include "common/dictationperformancemode.h"
#include "common/qualitypass.h"
#include "common/transcriptionengineoption.h"

#include "core/transcriptionengine.h"
#include "core/whispercliconfiguration.h"

#include <QString>
#include <QStringList>

#include <functional>

// One dictation's recording and the preferences that shape its transcription.
struct AdaptiveTranscriptionRequest
{
    QString audioFileURL;       // the finished recording
    QString binaryURL;          // the whisper-cli executable
    QString modelURL;           // the ggml model file
    QString language;           // passed to whisper-cli after "-l"
    QString outputDirectoryURL; // folder for the transcript files
    TranscriptionEngineOption transcriptionEngine = TranscriptionEngineOption::whisperCLI; // carried, never consulted
    DictationPerformanceMode performanceMode = DictationPerformanceMode::faster;
    double peakLevel = 0.0;     // highest input level of the recording, 0...1
};

// What a dictation's transcription produced.
struct AdaptiveTranscriptionOutcome
{
    QString text;                // sanitised; empty only in faster mode
    double firstPassScore = 0.0; // score of the first pass, whichever text is kept
    bool usedFallback = false;   // the second pass was started, whatever its result
    QualityPass qualityPass = QualityPass::single;
};

// Transcribes a recording with whisper-cli in one pass, and — in maxQuality
// mode, when the first text is empty or scores below the threshold — in a
// second, stronger pass under a short time limit. Holds no mutable state: one
// instance serves every dictation, from several threads at once.
class AdaptiveTranscriptionService
{
public:
    // (text, peak level) → score in 0...1. Called from worker threads.
    using ScoreOperation = std::function<double(const QString &text, double peakLevel)>;
    // Runs one pass; throws the engine's error. Called from worker threads.
    using TranscribeOperation =
        std::function<TranscriptionResult(const WhisperCLIConfiguration &configuration, const TranscriptionRequest &request)>;

    static constexpr double defaultFallbackThreshold = 0.58;
    static constexpr double defaultFallbackTimeoutSeconds = 3.0;

    // Empty operations stand for the real ones (defaultScoreOperation,
    // defaultTranscribeOperation).
    explicit AdaptiveTranscriptionService(double fallbackThreshold = defaultFallbackThreshold,
                                          double fallbackTimeoutSeconds = defaultFallbackTimeoutSeconds,
                                          ScoreOperation scoreOperation = {},
                                          TranscribeOperation transcribeOperation = {});

    double fallbackThreshold() const { return m_fallbackThreshold; }
    double fallbackTimeoutSeconds() const { return m_fallbackTimeoutSeconds; }

    // BLOCKS for one or two whisper-cli runs; run it off the main thread.
    // Throws the error of the pass that decided the outcome, unchanged
    // (TranscriptionEngineError, PlatformError). onFallbackStart, when given,
    // is called on the calling thread, and has returned, before the second
    // pass starts; a caller that shows it posts it to the main thread.
    AdaptiveTranscriptionOutcome transcribe(const AdaptiveTranscriptionRequest &request,
                                            std::function<void()> onFallbackStart = {}) const;

    // Extra whisper-cli arguments of each pass: best-of, beam size, temperature.
    static QStringList firstPassArguments();    // "-bo" "2" "-bs" "2" "-tp" "0"
    static QStringList fallbackPassArguments(); // "-bo" "8" "-bs" "8" "-tp" "0"

    // A fresh WhisperCLIEngine per pass.
    static TranscriptionResult defaultTranscribeOperation(const WhisperCLIConfiguration &configuration,
                                                          const TranscriptionRequest &request);
    // A fresh TranscriptionQualityScorer per call.
    static double defaultScoreOperation(const QString &text, double peakLevel);

private:
    WhisperCLIConfiguration firstPassConfiguration(const AdaptiveTranscriptionRequest &request) const;
    WhisperCLIConfiguration fallbackConfiguration(const AdaptiveTranscriptionRequest &request) const;

    double m_fallbackThreshold;
    double m_fallbackTimeoutSeconds;
    ScoreOperation m_scoreOperation;
    TranscribeOperation m_transcribeOperation;
};
