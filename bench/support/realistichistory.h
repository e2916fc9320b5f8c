/*
 * Builds a long, seeded history of dictations. makeEntries draws every choice for every entry,
 * including each makeDictation call, from one QRandomGenerator in a fixed order, so reordering or
 * adding a draw changes the whole history for a given seed. The two vocabularies are built once
 * and shared between calls.
 */
#pragma once

// Dictations as a year of use leaves them, for benchmarks that need a long
// history: 20 to 300 words each, two in three Romanian, the rest English,
// sentences with an occasional filler as whisper-cli writes them, the paste
// target and the recording filled in, a few hundred pinned. The same seed
// gives the same history.

#include <QDateTime>
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include "dictation/historyentry.h"

namespace BenchHistory {

// Speech is half short function words; the rest from a working vocabulary.
struct Vocabulary
{
    // Picked with even odds against contentWords for each word, which makes about half the words
    // short ones.
    QStringList functionWords;
    QStringList contentWords;
};

// Built on the first call and then shared; the UTF-8 text keeps the diacritics, and splitting on
// single spaces gives one word per entry.
inline const Vocabulary &romanianWords()
{
    static const Vocabulary words{
        QString::fromUtf8("și că în la de pe cu să nu se o un a am ai e este sunt mai ce care din pentru dar "
                          "ne vă le îi cum așa tot când până după eu tu el ea noi voi ei")
            .split(' '),
        QString::fromUtf8(
            "mâine astăzi ședința întâlnire raportul vânzări trimestru echipa proiect clientul oferta factura "
            "termenul vineri luni săptămâna viitoare trebuie trimitem documentul actualizat bugetul aprobat "
            "directorul ține minte verificăm contractul semnat colegii noștri prezentarea graficele cifrele luna "
            "trecută creștere scădere important urgent mulțumesc frumos salut bună ziua vrea rog poți confirma "
            "primit mesajul tău legat problema rezolvată serverul aplicația versiunea nouă testele codul "
            "dimineață țară oraș București Cluj Iași drum mașina tren bilet hotel cameră preț")
            .split(' ')};
    return words;
}

inline const Vocabulary &englishWords()
{
    static const Vocabulary words{
        QStringLiteral("the a to and of in for on with that this is it be we you I at by from as or but not "
                       "so if all can will are was have has")
            .split(' '),
        QStringLiteral(
            "need send report sales quarter team project client offer invoice deadline Friday Monday next week "
            "should update document budget approved manager remember check contract signed colleagues "
            "presentation slides charts numbers last month growth drop important urgent thanks hello good "
            "morning would like please could confirm received message about issue resolved server application "
            "new version automated tests code reviewed tomorrow afternoon meeting notes follow up schedule call "
            "customer support ticket release draft email")
            .split(' ')};
    return words;
}

// A dictation as whisper-cli writes it (sentences, an occasional filler) and
// as the filler rules leave it.
struct Dictation
{
    QString raw;
    QString refined;
};

// Returns raw and refined text that are the same except for fillers, which only raw gets: about
// one word in 18 has a filler before it. Sentences end after about one word in 14 and always at
// the last word. Other words are followed by a comma about one time in 9.
inline Dictation makeDictation(QRandomGenerator &random, bool romanian)
{
    const Vocabulary &vocabulary = romanian ? romanianWords() : englishWords();
    const QStringList fillers = romanian ? QStringList{QStringLiteral("deci"), QString::fromUtf8("păi"), QStringLiteral("mmm")}
                                         : QStringList{QStringLiteral("um"), QStringLiteral("uh"), QStringLiteral("you know")};
    // bounded(281) gives 0 to 280, so a dictation has 20 to 300 words.
    const int count = 20 + int(random.bounded(281));
    QString raw;
    QString refined;
    bool sentenceStart = true;
    for (int i = 0; i < count; ++i) {
        if (random.bounded(18) == 0) {
            const QString filler = fillers.at(int(random.bounded(fillers.size())));
            // At a sentence start the filler is capitalised and followed by a comma, as in "Um, ".
            // The word after it is capitalised too, because sentenceStart is still true.
            raw += sentenceStart ? filler.left(1).toUpper() + filler.mid(1) + QStringLiteral(", ")
                                 : filler + QLatin1Char(' ');
        }
        const QStringList &words = random.bounded(2) ? vocabulary.functionWords : vocabulary.contentWords;
        QString word = words.at(int(random.bounded(words.size())));
        if (sentenceStart)
            word[0] = word[0].toUpper();
        sentenceStart = false;
        const bool sentenceEnd = i == count - 1 || random.bounded(14) == 0;
        // The last word always gets ". ", so every dictation ends with a full stop.
        const QString separator = sentenceEnd ? QStringLiteral(". ") : random.bounded(9) == 0 ? QStringLiteral(", ") : QStringLiteral(" ");
        raw += word + separator;
        refined += word + separator;
        sentenceStart = sentenceEnd;
    }
    // trimmed drops the space left after the final full stop.
    return {raw.trimmed(), refined.trimmed()};
}

// Entries come out newest first: the first takes the current time and each later one is older.
// Timestamps therefore move with the moment of the call, even when the seed is the same.
inline QList<HistoryEntry> makeEntries(int count, quint32 seed)
{
    struct App
    {
        const char *name;
        const char *id;
    };
    static const App apps[] = {{"Firefox", "firefox"},         {"Slack", "slack"},
                               {"Code", "code"},               {"Gnome-terminal", "org.gnome.Terminal"},
                               {"Thunderbird", "thunderbird"}, {"Org.gnome.TextEditor", "org.gnome.TextEditor"}};
    QRandomGenerator random(seed);
    QList<HistoryEntry> entries;
    entries.reserve(count);
    // Newest first, a few minutes to a few hours apart.
    qint64 when = QDateTime::currentMSecsSinceEpoch();
    const int pinnedEvery = 33; // a few hundred in 10,000
    for (int i = 0; i < count; ++i) {
        // bounded(3) gives 0 to 2, so about two entries in three are Romanian.
        const bool romanian = random.bounded(3) != 0;
        const Dictation dictation = makeDictation(random, romanian);
        HistoryEntry entry;
        entry.timestamp = QDateTime::fromMSecsSinceEpoch(when, Qt::UTC);
        entry.rawText = dictation.raw;
        entry.refinedText = dictation.refined;
        entry.language = romanian ? QStringLiteral("ro") : QStringLiteral("en");
        // Between 0.6 and just under 5.6 seconds.
        entry.durationSeconds = 0.6 + random.bounded(5.0);
        // About one entry in ten has no paste target, and its paste fields stay at their defaults.
        if (random.bounded(10) != 0) {
            const App &app = apps[random.bounded(int(std::size(apps)))];
            entry.pasteTargetAppName = QString::fromLatin1(app.name);
            entry.pasteTargetBundleID = QString::fromLatin1(app.id);
            // The paste is stamped 0 to 399 ms before the entry's timestamp.
            entry.pasteTimestamp = entry.timestamp.addMSecs(-qint64(random.bounded(400)));
        }
        entry.audioFileRelativePath =
            QStringLiteral("recording-%1.wav").arg(entry.id.toString(QUuid::WithoutBraces).toUpper());
        entry.qualityPass = random.bounded(9) == 0 ? QualityPass::fallback : QualityPass::single;
        // Pins entries 0, 33, 66 and so on; 10,000 entries give 304 pinned.
        entry.isPinned = i % pinnedEvery == 0;
        entries.append(entry);
        // Each step goes back at least one minute and less than one minute plus six hours, so
        // timestamps strictly decrease.
        when -= 60'000 + qint64(random.bounded(6 * 3'600'000));
    }
    return entries;
}

} // namespace BenchHistory
