// Throughput of sanitiser + quality scorer + rule-based refiner on one core.
//
// 10,000 generated transcripts of 30 words each (English and Romanian, with
// fillers, diacritics, punctuation; a quarter from quiet recordings so the
// sanitiser also normalises). Every transcript goes through
//   sanitize -> score -> refine
// as a dictation does. Several rounds; the best and the median are reported
// as references.
//
// Usage: bench_transcription_text [rounds] [count]

#include "processuse.h"

#include "core/rulebasedrefiner.h"
#include "transcription/transcriptionqualityscorer.h"
#include "transcription/transcriptionsanitizer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStringList>


#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Sample
{
    QString text;
    double peak;
};

std::vector<Sample> makeSamples(int count, int wordsPerText)
{
    const QStringList words = {
        QStringLiteral("the"), QStringLiteral("meeting"), QStringLiteral("starts"), QStringLiteral("tomorrow"),
        QStringLiteral("morning"), QStringLiteral("please"), QStringLiteral("send"), QStringLiteral("report"),
        QStringLiteral("um"), QStringLiteral("uh"), QStringLiteral("like"), QStringLiteral("you"), QStringLiteral("know"),
        QStringLiteral("basically"), QStringLiteral("actually"), QStringLiteral("project"), QStringLiteral("budget"),
        QStringLiteral("deadline"), QStringLiteral("and"), QStringLiteral("then"), QStringLiteral("we"),
        QStringLiteral("\u0219i"), QStringLiteral("\u021bara"), QStringLiteral("m\u00e2ine"), QStringLiteral("\u00eent\u00e2lnire"),
        QStringLiteral("p\u0103i"), QStringLiteral("deci"), QStringLiteral("\u0103\u0103"), QStringLiteral("adic\u0103"),
        QStringLiteral("raportul"), QStringLiteral("echipa"), QStringLiteral("bugetul"), QStringLiteral("termenul"),
        QStringLiteral("42"), QStringLiteral("2026"), QStringLiteral("OK"), QStringLiteral("Murmo"),
    };
    const QStringList punctuation = {QStringLiteral(","), QStringLiteral("."), QStringLiteral("?"), QStringLiteral("!")};

    QRandomGenerator random(20261214);
    std::vector<Sample> samples;
    samples.reserve(count);
    for (int i = 0; i < count; ++i) {
        QString text;
        if (random.bounded(4) == 0)
            text += QStringLiteral("  ");
        for (int w = 0; w < wordsPerText; ++w) {
            if (w > 0)
                text += QLatin1Char(' ');
            QString word = words.at(random.bounded(words.size()));
            if (w == 0 || random.bounded(10) == 0)
                word[0] = word.at(0).toUpper();
            text += word;
            if (random.bounded(7) == 0)
                text += punctuation.at(random.bounded(punctuation.size()));
        }
        text += QLatin1Char('.');
        if (random.bounded(4) == 0)
            text += QStringLiteral("\n");
        // A quarter quiet (below 0.06, so the sanitiser normalises the text).
        const double peak = random.bounded(4) == 0 ? random.bounded(0.05) : 0.1 + random.bounded(0.8);
        samples.push_back({text, peak});
    }
    return samples;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report(const char *name, const std::vector<double> &seconds, int count)
{
    const double best = *std::min_element(seconds.begin(), seconds.end());
    const double med = median(seconds);
    std::printf("  %-34s best %9.0f /s (%6.2f us each)   median %9.0f /s\n", name, count / best, best * 1e6 / count,
                count / med);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const int count = argc > 2 ? std::max(1, atoi(argv[2])) : 10000;
    const int wordsPerText = 30;

    // Stay on the core we started on: the figures are for one core.
    const bool pinned = BenchUse::pinToCurrentCore();

    const std::vector<Sample> samples = makeSamples(count, wordsPerText);
    const TranscriptionQualityScorer scorer;
    const RuleBasedRefiner refiner;

    // Warm up: one-time tables, per-thread matchers and iterators.
    double checksum = 0;
    for (int i = 0; i < std::min(count, 200); ++i)
        checksum += refiner.refine(TranscriptionSanitizer::sanitize(samples[i].text, samples[i].peak)).size();

    std::vector<double> full, sanitizeOnly, scoreOnly, refineOnly;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;

        timer.start();
        for (const Sample &s : samples) {
            const QString clean = TranscriptionSanitizer::sanitize(s.text, s.peak);
            checksum += scorer.score(clean, s.peak);
            checksum += refiner.refine(clean).size();
        }
        full.push_back(timer.nsecsElapsed() / 1e9);

        timer.restart();
        for (const Sample &s : samples)
            checksum += TranscriptionSanitizer::sanitize(s.text, s.peak).size();
        sanitizeOnly.push_back(timer.nsecsElapsed() / 1e9);

        timer.restart();
        for (const Sample &s : samples)
            checksum += scorer.score(s.text, s.peak);
        scoreOnly.push_back(timer.nsecsElapsed() / 1e9);

        timer.restart();
        for (const Sample &s : samples)
            checksum += refiner.refine(s.text).size();
        refineOnly.push_back(timer.nsecsElapsed() / 1e9);
    }

    std::printf("Murmo text path: %d transcripts of %d words, %d rounds, one thread%s\n", count, wordsPerText, rounds,
                pinned ? " pinned to one core" : "");
    report("sanitize + score + refine", full, count);
    report("sanitize only", sanitizeOnly, count);
    report("score only", scoreOnly, count);
    report("refine only", refineOnly, count);
    std::printf("  (checksum %.3f)\n", checksum);
    return 0;
}
