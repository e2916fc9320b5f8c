// Throughput of the text templates on one core.
//
// 4,000 generated transcripts of 60 words each (English and Romanian words,
// diacritics, sentence punctuation, runs of spaces and line breaks, a
// quarter starting with a non-ASCII letter so the subject takes the full
// case-mapping path). Each round applies every preset in both languages to
// every transcript, as the Templates page's Apply does; several rounds, the
// best and the median reported, as references.
//
// Usage: bench_templates [rounds] [count]

#include "processuse.h"

#include "templates/templatepreset.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStringList>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

std::vector<QString> makeTexts(int count, int wordsPerText)
{
    const QStringList words = {
        QStringLiteral("the"), QStringLiteral("meeting"), QStringLiteral("starts"), QStringLiteral("tomorrow"),
        QStringLiteral("morning"), QStringLiteral("please"), QStringLiteral("send"), QStringLiteral("report"),
        QStringLiteral("project"), QStringLiteral("budget"), QStringLiteral("deadline"), QStringLiteral("and"),
        QStringLiteral("then"), QStringLiteral("we"), QStringLiteral("3.5"), QStringLiteral("e.g."),
        QStringLiteral("\u0219i"), QStringLiteral("\u021bara"), QStringLiteral("m\u00e2ine"),
        QStringLiteral("\u00eent\u00e2lnire"), QStringLiteral("raportul"), QStringLiteral("echipa"),
        QStringLiteral("bugetul"), QStringLiteral("termenul"), QStringLiteral("42"), QStringLiteral("OK"),
    };
    const QStringList endings = {QStringLiteral("."), QStringLiteral("!"), QStringLiteral("?"), QStringLiteral(","),
                                 QStringLiteral(";")};
    const QStringList gaps = {QStringLiteral(" "), QStringLiteral(" "), QStringLiteral(" "), QStringLiteral("  "),
                              QStringLiteral("\n"), QStringLiteral(" \t ")};

    QRandomGenerator random(20261215);
    std::vector<QString> texts;
    texts.reserve(count);
    for (int i = 0; i < count; ++i) {
        QString text = random.bounded(4) == 0 ? QStringLiteral("\u00eenainte") : QStringLiteral("so");
        for (int w = 1; w < wordsPerText; ++w) {
            text += gaps.at(random.bounded(gaps.size()));
            text += words.at(random.bounded(words.size()));
            if (random.bounded(8) == 0)
                text += endings.at(random.bounded(endings.size()));
        }
        text += QLatin1Char('.');
        texts.push_back(text);
    }
    return texts;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const int count = argc > 2 ? std::max(1, atoi(argv[2])) : 4000;
    const int wordsPerText = 60;

    // Stay on the core we started on: the figures are for one core.
    const bool pinned = BenchUse::pinToCurrentCore();

    const std::vector<QString> texts = makeTexts(count, wordsPerText);
    const AppLanguage languages[] = {AppLanguage::en, AppLanguage::ro};

    // Warm up: the break iterator and the case-mapping tables.
    qsizetype checksum = 0;
    for (int i = 0; i < std::min(count, 200); ++i)
        checksum += TemplatePresets::transform(TemplatePreset::emailClear, texts[i], AppLanguage::en).size();

    const int perRound = count * int(TemplatePresets::allCases.size()) * 2;
    std::vector<double> all;
    std::vector<std::vector<double>> byPreset(TemplatePresets::allCases.size());
    double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    for (int r = 0; r < rounds; ++r) {
        double roundSeconds = 0;
        for (std::size_t p = 0; p < TemplatePresets::allCases.size(); ++p) {
            const TemplatePreset preset = TemplatePresets::allCases[p];
            QElapsedTimer timer;
            timer.start();
            for (AppLanguage language : languages) {
                for (const QString &text : texts)
                    checksum += TemplatePresets::transform(preset, text, language).size();
            }
            const double seconds = timer.nsecsElapsed() / 1e9;
            byPreset[p].push_back(seconds);
            roundSeconds += seconds;
        }
        all.push_back(roundSeconds);
    }
    const double cpuShare = (cpuSeconds() - cpu0) / (wall.nsecsElapsed() / 1e9);

    std::printf("Murmo text templates: %d transcripts of %d words, every preset in both languages, %d rounds, "
                "one thread%s\n",
                count, wordsPerText, rounds, pinned ? " pinned to one core" : "");
    const double best = *std::min_element(all.begin(), all.end());
    const double med = median(all);
    std::printf("  %-18s best %9.0f /s (%6.2f us each)   median %9.0f /s\n", "all presets", perRound / best,
                best * 1e6 / perRound, perRound / med);
    for (std::size_t p = 0; p < TemplatePresets::allCases.size(); ++p) {
        const int n = count * 2;
        const double m = median(byPreset[p]);
        std::printf("  %-18s median %9.0f /s (%6.2f us each)\n",
                    qPrintable(TemplatePresets::rawValue(TemplatePresets::allCases[p])), n / m, m * 1e6 / n);
    }
    std::printf("  this process had %.0f %% of its core while measuring (less means a busy machine)\n",
                cpuShare * 100);
    std::printf("  (checksum %lld)\n", static_cast<long long>(checksum));
    return 0;
}
