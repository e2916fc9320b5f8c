#pragma once

#include "fakeaudiooutput.h"
#include "history/historypage.h"
#include "history/historyselection.h"
#include "historytestdata.h"
#include "platform/filereveal.h"
#include "settings/inmemorypreferencesbackend.h"
#include "settings/settingsstore.h"

#include <QTemporaryDir>

// Records what the page asked the file manager to show, and answers with
// `outcome`.
class FakeReveal : public FileReveal
{
public:
    QStringList revealed;
    Outcome outcome = Outcome::shownByFileManager;
    void reveal(const QString &path, Done done) override
    {
        revealed << path;
        if (done)
            done(outcome);
    }
};

// A History page over a store and an audio cache in a temporary folder, with
// a fake output, reveal and save dialog, a fixed clock and an English system
// locale (or the real one).
struct HistoryPageFixture
{
    QTemporaryDir dir;
    QString cacheRoot = dir.filePath(QStringLiteral("audio-cache"));
    std::unique_ptr<TranscriptionHistory> history;
    SettingsStore settings{ std::make_shared<InMemoryPreferencesBackend>() };
    HistorySelection selection;
    FakeAudioOutput::Script audio;
    std::shared_ptr<FakeReveal> reveal = std::make_shared<FakeReveal>();
    // What the save dialog answers, and what it was asked.
    QString savePath;
    QStringList dialogNames;
    QStringList dialogTitles;
    QDateTime now = QDateTime(QDate(2025, 3, 14), QTime(10, 30), Qt::UTC);
    // The page's locale; none: the system's.
    std::optional<QLocale> locale = QLocale(QLocale::English, QLocale::UnitedStates);
    std::unique_ptr<HistoryPage> page;

    explicit HistoryPageFixture(const QList<HistoryEntry> &entries = HistoryTestData::sample(),
                                AppLanguage language = AppLanguage::en)
    {
        const QString path = dir.filePath(QStringLiteral("Murmo/history.json"));
        HistoryTestData::writeHistory(path, entries);
        history = std::make_unique<TranscriptionHistory>(path);
        settings.setUiLanguage(language);
    }

    HistoryPageServices services()
    {
        HistoryPageServices s;
        s.audioCache = AudioCacheStore(cacheRoot);
        s.reveal = reveal;
        s.audioOutputs = FakeAudioOutput::factory(&audio);
        s.saveDialog = [this](QWidget *, const QString &title, const QString &name, const QString &) {
            dialogTitles << title;
            dialogNames << name;
            return savePath;
        };
        s.clock = [this] { return now; };
        s.locale = locale;
        return s;
    }

    HistoryPage *make(QSize size = QSize(1000, 720))
    {
        page = std::make_unique<HistoryPage>(history.get(), &settings, &selection, services());
        page->resize(size);
        return page.get();
    }
};
