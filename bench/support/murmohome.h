#pragma once

// The home of a murmo program started by a benchmark: data, config and cache
// folders of its own in a temporary folder, the preferences a benchmark
// asks for, and a history.json as a year of daily use leaves it: 10,000
// dictations of a sentence to a few paragraphs (about 2.4 KB an entry,
// 24 MB in all), in English and Romanian with its diacritics, every field
// filled in, a few pinned, and an audio file named for each.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "dictation/historyentry.h"
#include "dictation/transcriptionhistory.h"

namespace BenchHome {

inline QList<HistoryEntry> realisticEntries(int count)
{
    static const QStringList english = {
        QStringLiteral("Please send the sales report by Friday and add the charts for the third quarter."),
        QStringLiteral("I looked at the numbers again and the shipping costs went up by about twelve percent."),
        QStringLiteral("Can we move tomorrow's meeting to the afternoon, because the client call runs late?"),
        QStringLiteral("The new build fixes the crash on start, but the settings page still loads slowly."),
        QStringLiteral("Remind the team that the office is closed on Monday for the public holiday."),
        QStringLiteral("We agreed to try the smaller supplier for two months and then compare the invoices."),
        QStringLiteral("Thanks for the quick reply, the attached file is exactly what I needed for the review."),
    };
    static const QStringList romanian = {
        QStringLiteral("Te rog să trimiți raportul de vânzări până vineri și să adaugi graficele trimestrului."),
        QStringLiteral("Am verificat din nou cifrele și costurile de transport au crescut cu aproape doisprezece la sută."),
        QStringLiteral("Putem muta ședința de mâine după-amiază, pentru că apelul cu clientul se prelungește?"),
        QStringLiteral("Mulțumesc pentru răspunsul rapid, fișierul atașat este exact ce îmi trebuia."),
    };
    QList<HistoryEntry> entries;
    entries.reserve(count);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < count; ++i) {
        const bool inRomanian = i % 4 == 3;
        const QStringList &sentences = inRomanian ? romanian : english;
        // From one sentence to a few paragraphs; about twelve on average.
        const int length = 1 + (i * 7919) % 23;
        QString refined;
        QString raw;
        for (int s = 0; s < length; ++s) {
            const QString &sentence = sentences.at((i + s) % sentences.size());
            refined += sentence + QLatin1Char(' ');
            raw += (s % 3 == 0 ? QStringLiteral("um, ") : QString()) + sentence + QLatin1Char(' ');
        }
        HistoryEntry entry;
        entry.timestamp = now.addSecs(-600LL * i);
        entry.rawText = raw.trimmed();
        entry.refinedText = refined.trimmed();
        entry.language = inRomanian ? QStringLiteral("ro") : QStringLiteral("en");
        entry.durationSeconds = 1.25 + (i % 10) * 0.1;
        entry.pasteTargetAppName = i % 3 ? QStringLiteral("Firefox") : QStringLiteral("Thunderbird");
        entry.pasteTargetBundleID = i % 3 ? QStringLiteral("firefox") : QStringLiteral("org.mozilla.Thunderbird");
        entry.pasteTimestamp = entry.timestamp.addMSecs(1500);
        entry.audioFileRelativePath = QStringLiteral("recording-%1.wav").arg(entry.id.toString(QUuid::WithoutBraces).toUpper());
        entry.qualityPass = i % 7 ? QualityPass::single : QualityPass::fallback;
        entry.isPinned = i % 50 == 0;
        entries.append(entry);
    }
    return entries;
}

// Writes the history to `path` (its folder made first); its size in bytes,
// or -1 when it could not be written.
inline qint64 writeRealisticHistory(const QString &path, int count)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    const QByteArray bytes = TranscriptionHistory::encode(realisticEntries(count));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return -1;
    return bytes.size();
}

// A temporary home for the murmo program.
class MurmoHome
{
public:
    // Writes `historyEntries` dictations and the preferences; false when
    // something could not be written.
    bool prepare(int historyEntries, const QJsonObject &preferences)
    {
        m_historyBytes = writeRealisticHistory(dataFolder() + QStringLiteral("/history.json"), historyEntries);
        QDir().mkpath(m_dir.filePath(QStringLiteral("config/Murmo")));
        QFile file(m_dir.filePath(QStringLiteral("config/Murmo/preferences.json")));
        return m_dir.isValid() && m_historyBytes >= 0 && file.open(QIODevice::WriteOnly)
            && file.write(QJsonDocument(preferences).toJson()) > 0;
    }

    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    // <data>/Murmo, where history.json and the audio cache live.
    QString dataFolder() const { return m_dir.filePath(QStringLiteral("data/Murmo")); }
    qint64 historyBytes() const { return m_historyBytes; }

    // This process's environment with the folders above, on the X11 platform.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return env;
    }

private:
    QTemporaryDir m_dir;
    qint64 m_historyBytes = -1;
};

} // namespace BenchHome
