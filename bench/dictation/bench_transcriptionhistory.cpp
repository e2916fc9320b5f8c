// Prints the median time to load a history.json of 10,000 entries and of one
// change saved over it (the whole list is encoded and written each time).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "dictation/transcriptionhistory.h"

static double medianMs(std::vector<qint64> &nanoseconds)
{
    std::sort(nanoseconds.begin(), nanoseconds.end());
    return double(nanoseconds[nanoseconds.size() / 2]) / 1e6;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Murmo/history.json"));
    const int count = 10000;

    // Dictations of a sentence or two, every field filled in.
    QList<HistoryEntry> entries;
    const QString sentence = QStringLiteral("Trimite te rog raportul de vanzari pana vineri si adauga graficele "
                                            "pentru trimestrul trei, multumesc. ");
    for (int i = 0; i < count; ++i) {
        HistoryEntry entry;
        entry.timestamp = QDateTime::currentDateTimeUtc().addSecs(-60LL * i);
        entry.rawText = QStringLiteral("um ") + sentence.repeated(1 + i % 3);
        entry.refinedText = sentence.repeated(1 + i % 3).trimmed();
        entry.language = QStringLiteral("ro");
        entry.durationSeconds = 1.25 + (i % 10) * 0.1;
        entry.pasteTargetAppName = QStringLiteral("Firefox");
        entry.pasteTargetBundleID = QStringLiteral("firefox");
        entry.pasteTimestamp = entry.timestamp.addMSecs(1500);
        entry.audioFileRelativePath = QStringLiteral("recording-%1.wav").arg(entry.id.toString(QUuid::WithoutBraces).toUpper());
        entry.qualityPass = i % 7 ? QualityPass::single : QualityPass::fallback;
        entry.isPinned = i % 50 == 0;
        entries.append(entry);
    }
    const QByteArray bytes = TranscriptionHistory::encode(entries);
    {
        TranscriptionHistory prepare(path); // makes the folder
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return 1;
    file.close();

    const int rounds = 21;
    std::vector<qint64> loads, saves, displays, encodes;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        TranscriptionHistory history(path);
        loads.push_back(timer.nsecsElapsed());
        if (history.entries().size() != count)
            return 2;

        timer.restart();
        history.togglePin(history.entries().at(round).id);
        saves.push_back(timer.nsecsElapsed());

        timer.restart();
        const QByteArray encoded = TranscriptionHistory::encode(history.entries());
        encodes.push_back(timer.nsecsElapsed());
        if (encoded.isEmpty())
            return 4;

        timer.restart();
        const QList<HistoryEntry> shown = history.entriesForDisplay();
        displays.push_back(timer.nsecsElapsed());
        if (shown.size() != count)
            return 3;
    }
    std::printf("transcript history, %d entries, history.json of %.1f MB (%d rounds, medians)\n", count,
                bytes.size() / 1e6, rounds);
    std::printf("  load (read, parse, decode):        %8.2f ms\n", medianMs(loads));
    std::printf("  one change saved (encode, write):  %8.2f ms\n", medianMs(saves));
    std::printf("    of which encoding:               %8.2f ms\n", medianMs(encodes));
    std::printf("  display order (stable sort):       %8.2f ms\n", medianMs(displays));
    return 0;
}
