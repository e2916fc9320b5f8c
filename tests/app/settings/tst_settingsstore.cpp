/*
 * Tests for SettingsStore, which reads every preference from a PreferencesBackend when it is
 * built, normalises each one and writes some back, then writes each later assignment through.
 * launch() builds a store over an in-memory backend that records its writes, or over a JSON file.
 * It also passes a TestFileSystem stub that reports fixed discovered tool and model paths and
 * counts how often discovery runs. The test groups cover values found at launch, path rules, and
 * the order of objectWillChange, change signals and writes. They also cover profile changes that
 * raise the sync version and update time, custom avatar paths resolved under the app folder, and
 * onboarding state.
 */
#include "core/ollamaconfiguration.h"
#include "settings/inmemorypreferencesbackend.h"
#include "settings/jsonpreferencesbackend.h"
#include "settings/settingsstore.h"
#include "settingstestsupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

using P = PreferenceValue;

// Every field as text, so one table can check any of them.
QString fieldText(const SettingsStore &s, const QString &field)
{
    // Absent optionals print as "<absent>", so they stay distinct from an empty string.
    auto optional = [](const std::optional<QString> &v) { return v ? *v : QStringLiteral("<absent>"); };
    if (field == "whisperBinaryPath") return s.whisperBinaryPath();
    if (field == "modelPath") return s.modelPath();
    if (field == "language") return s.language();
    // Enum fields are printed with rawValue, which gives the same text the store writes, such as
    // "faster".
    if (field == "performanceMode") return rawValue(s.performanceMode());
    if (field == "transcriptionEngine") return rawValue(s.transcriptionEngine());
    if (field == "processingTransitionSound") return rawValue(s.processingTransitionSound());
    if (field == "processingTransitionSoundVolume") return QString::number(s.processingTransitionSoundVolume());
    if (field == "processingTransitionPreviewVolume") return QString::number(s.processingTransitionPreviewVolume());
    if (field == "uiLanguage") return rawValue(s.uiLanguage());
    if (field == "appearance") return rawValue(s.appearance());
    if (field == "profileDisplayName") return s.profileDisplayName();
    if (field == "profileAvatarID") return s.profileAvatarID();
    if (field == "profileID") return s.profileID();
    if (field == "profileUpdatedAt") return s.profileUpdatedAt();
    if (field == "profileSyncVersion") return QString::number(s.profileSyncVersion());
    if (field == "profileAvatarImageRelativePath") return optional(s.profileAvatarImageRelativePath());
    if (field == "profileAvatarThumbnailRelativePath") return optional(s.profileAvatarThumbnailRelativePath());
    if (field == "hasCompletedOnboarding") return s.hasCompletedOnboarding() ? "true" : "false";
    if (field == "onboardingSkippedAt") return optional(s.onboardingSkippedAt());
    if (field == "onboardingVersion") return QString::number(s.onboardingVersion());
    if (field == "onboardingLastStep") return rawValue(s.onboardingLastStep());
    if (field == "refinementEnabled") return s.refinementEnabled() ? "true" : "false";
    if (field == "ollamaModel") return s.ollamaModel();
    if (field == "ollamaEndpoint") return s.ollamaEndpoint();
    if (field == "ollamaTimeout") return QString::number(s.ollamaTimeout());
    if (field == "ollamaSystemPrompt") return s.ollamaSystemPrompt();
    if (field == "audioRetentionHours") return QString::number(s.audioRetentionHours());
    if (field == "audioRetentionMaxMB") return QString::number(s.audioRetentionMaxMB());
    // An unknown field name aborts the whole run, so a misspelt table row cannot pass by comparing
    // nothing.
    qFatal("unknown field %s", qPrintable(field));
}

// The form produced by ProfileIdentity::nowISO8601(): UTC with milliseconds and a Z suffix,
// compiled once as a function-local static.
const QRegularExpression &isoStamp()
{
    static const QRegularExpression form(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$)");
    return form;
}

// An upper-case hyphenated UUID, the form of a newly made profile ID.
const QRegularExpression &upperUuid()
{
    static const QRegularExpression form("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    return form;
}

} // namespace

// init() gives each test, and each data row, a fresh temporary folder, file-system stub and
// in-memory backend, so no state carries over between cases.
class TestSettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void firstLaunchWritesBackExactlyTheLaunchKeys();
    void secondLaunchChangesNothing();
    void secondLaunchLeavesTheFileAsItWas();
    void discoveryRunsAtEveryLaunch();
    void corruptPreferencesAreSetAsideAtLaunch();
    void storedValuesAtLaunch_data();
    void storedValuesAtLaunch();

    void whisperPathAtLaunch_data();
    void whisperPathAtLaunch();
    void modelPathAtLaunch_data();
    void modelPathAtLaunch();

    void assignmentNotifiesBeforeItWrites();
    void notifiesOnlyOnARealChange_data();
    void notifiesOnlyOnARealChange();
    void outOfRangeVolumeNotifiesTwiceAndWritesOnce_data();
    void outOfRangeVolumeNotifiesTwiceAndWritesOnce();
    void volumeThatIsNotANumberEndsAfterOneWrite();
    void ollamaTimeoutIsKeptAsWritten_data();
    void ollamaTimeoutIsKeptAsWritten();
    void writeThroughOfEveryPreference();

    void displayNameIsSanitisedOnAssignment();
    void displayNameWithBlankAtTheCutIsSanitisedTwice();
    void profileChangesCountOncePerChange();
    void avatarIdIsNormalised();
    void customAvatarCountsOncePerBatch();
    void clearingTheCustomAvatar();
    void observersNeverSeeHalfACustomAvatar();
    void profileIdAndTimeAreRepairedOnAssignment();
    void syncVersionStopsAtItsLargestValue();
    void avatarPathsAreResolvedUnderTheRoot_data();
    void avatarPathsAreResolvedUnderTheRoot();
    void brokenAvatarPairIsDroppedWithoutCounting();
    void brokenAvatarPairIsDroppedAtLaunch();
    void rootFallsBackToTheTemporaryFolder();

    void completedOnboardingIsNormalisedAtLaunch();
    void onboardingReminderRule();
    void onboardingMarks();
    void resetOnboarding();

private:
    // Builds a store over the given backend, or over m_defaults when none is given, sharing m_fs.
    // Each call is one launch, so calling it twice over one backend models a restart.
    std::shared_ptr<SettingsStore> launch(std::shared_ptr<PreferencesBackend> backend = {});

    // Owns the current test's temporary folder; replacing it in init() removes the previous
    // folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The stubbed file system: support and temporary folders under m_dir, the discovered tool and
    // model paths, and counters of discovery calls.
    std::shared_ptr<TestFileSystem> m_fs;
    // The default backend. Tests seed it before launch() and afterwards inspect its values, keys
    // and recorded writes.
    std::shared_ptr<InMemoryPreferencesBackend> m_defaults;
};

void TestSettingsStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_fs = std::make_shared<TestFileSystem>();
    // Custom avatar paths resolve under an app folder inside this support directory, as
    // avatarPathsAreResolvedUnderTheRoot checks.
    m_fs->supportDirectory = m_dir->filePath("share");
    m_fs->temporaryFolder = m_dir->filePath("tmp");
    m_fs->discoveredWhisper = m_dir->filePath("share/Murmo/tools/whisper-cli");
    m_fs->discoveredModel = m_dir->filePath("cwd/.models/ggml-large-v3.bin");
    m_defaults = std::make_shared<InMemoryPreferencesBackend>();
}

std::shared_ptr<SettingsStore> TestSettingsStore::launch(std::shared_ptr<PreferencesBackend> backend)
{
    return std::make_shared<SettingsStore>(backend ? backend : m_defaults, m_fs);
}

// MARK: - Launch

void TestSettingsStore::firstLaunchWritesBackExactlyTheLaunchKeys()
{
    // A first launch on an empty backend yields every default and writes back exactly the keys
    // listed below.
    const auto store = launch();

    QCOMPARE(store->whisperBinaryPath(), m_fs->discoveredWhisper);
    QCOMPARE(store->modelPath(), m_fs->discoveredModel);
    QCOMPARE(store->language(), QStringLiteral("ro"));
    QCOMPARE(store->performanceMode(), DictationPerformanceMode::faster);
    QCOMPARE(store->transcriptionEngine(), TranscriptionEngineOption::whisperCLI);
    QCOMPARE(store->processingTransitionSound(), ProcessingTransitionSound::hero);
    QCOMPARE(store->processingTransitionSoundVolume(), 0.45);
    QCOMPARE(store->processingTransitionPreviewVolume(), 0.7);
    QCOMPARE(store->uiLanguage(), AppLanguage::ro);
    QCOMPARE(store->appearance(), AppAppearance::dark);
    QCOMPARE(store->profileDisplayName(), QStringLiteral("User"));
    QCOMPARE(store->profileAvatarID(), QStringLiteral("person.crop.circle.fill"));
    QVERIFY(upperUuid().match(store->profileID()).hasMatch());
    QVERIFY(isoStamp().match(store->profileUpdatedAt()).hasMatch());
    QCOMPARE(store->profileSyncVersion(), 1);
    QCOMPARE(store->profileAvatarImageRelativePath(), std::nullopt);
    QCOMPARE(store->profileAvatarThumbnailRelativePath(), std::nullopt);
    QCOMPARE(store->hasCompletedOnboarding(), false);
    QCOMPARE(store->onboardingSkippedAt(), std::nullopt);
    QCOMPARE(store->onboardingVersion(), 1);
    QCOMPARE(store->onboardingLastStep(), OnboardingStep::profile);
    QCOMPARE(store->refinementEnabled(), true);
    QCOMPARE(store->ollamaModel(), QStringLiteral("llama3.2:3b"));
    QCOMPARE(store->ollamaEndpoint(), QStringLiteral("http://127.0.0.1:11434"));
    QCOMPARE(store->ollamaTimeout(), 10.0);
    QCOMPARE(store->ollamaSystemPrompt(), OllamaConfiguration::defaultSystemPrompt());
    QCOMPARE(store->audioRetentionHours(), 24);
    QCOMPARE(store->audioRetentionMaxMB(), 2048);
    QVERIFY(store->shouldShowOnboardingReminder());

    // The keys written at the first launch. language, refinementEnabled, the Ollama settings, the
    // avatar paths and the skip time are not among them, so they stay unwritten until assigned.
    const QMap<QString, PreferenceValue> expected{
        {"murmo.whisperBinaryPath", P::text(m_fs->discoveredWhisper)},
        {"murmo.modelPath", P::text(m_fs->discoveredModel)},
        {"murmo.performanceMode", P::text("faster")},
        {"murmo.transcriptionEngine", P::text("whisperCLI")},
        {"murmo.processingTransitionSound", P::text("hero")},
        {"murmo.processingTransitionSoundVolume", P::real(0.45)},
        {"murmo.processingTransitionPreviewVolume", P::real(0.7)},
        {"murmo.uiLanguage", P::text("ro")},
        {"murmo.appearance", P::text("dark")},
        {"murmo.profileDisplayName", P::text("User")},
        {"murmo.profileAvatarID", P::text("person.crop.circle.fill")},
        {"murmo.profile.id", P::text(store->profileID())},
        {"murmo.profile.updatedAt", P::text(store->profileUpdatedAt())},
        {"murmo.profile.syncVersion", P::integer(1)},
        {"murmo.onboarding.completed", P::boolean(false)},
        {"murmo.onboarding.version", P::integer(1)},
        {"murmo.onboarding.lastStep", P::text("profile")},
        {"murmo.audioRetentionHours", P::integer(24)},
        {"murmo.audioRetentionMaxMB", P::integer(2048)},
    };
    // Comparing against expected.keys() rules out any extra key having been written.
    QCOMPARE(m_defaults->keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(m_defaults->value(it.key()), it.value());
}

// A second launch over the same backend leaves every value as it was: the ID and update time are
// read back rather than regenerated, and the sync version stays 1.
void TestSettingsStore::secondLaunchChangesNothing()
{
    const auto first = launch();
    const auto afterFirst = m_defaults->values();
    const auto second = launch();
    QCOMPARE(m_defaults->values(), afterFirst);
    QCOMPARE(second->profileID(), first->profileID());
    QCOMPARE(second->profileUpdatedAt(), first->profileUpdatedAt());
    QCOMPARE(second->profileSyncVersion(), 1);
}

// With a JSON file, the first launch is followed by one setLanguage. A second launch that only
// reads must leave the file byte for byte as it was, so write-backs of unchanged values do not
// rewrite the file.
void TestSettingsStore::secondLaunchLeavesTheFileAsItWas()
{
    const QString path = m_dir->filePath("config/Murmo/preferences.json");
    auto readAll = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    {
        auto backend = std::make_shared<JsonPreferencesBackend>(path);
        launch(backend)->setLanguage("en");
    }
    const QByteArray afterFirst = readAll();
    QVERIFY(!afterFirst.isEmpty());
    {
        auto backend = std::make_shared<JsonPreferencesBackend>(path);
        const auto store = launch(backend);
        QCOMPARE(store->language(), QStringLiteral("en"));
    }
    QCOMPARE(readAll(), afterFirst);
}

// A valid executable is stored before the first launch, yet both launches still run discovery for
// the tool and the model, giving counts of 2.
void TestSettingsStore::discoveryRunsAtEveryLaunch()
{
    const QString stored = m_dir->filePath("bin/whisper-cli");
    QVERIFY(writeFile(stored, "#!/bin/sh\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_defaults->setValue("murmo.whisperBinaryPath", P::text(stored));
    launch();
    launch();
    QCOMPARE(m_fs->whisperDiscoveries, 2);
    QCOMPARE(m_fs->modelDiscoveries, 2);
}

// A file cut off mid-object is set aside at launch. The store then falls back to the default "ro",
// and that value lands in a new file at the original path.
void TestSettingsStore::corruptPreferencesAreSetAsideAtLaunch()
{
    const QString path = m_dir->filePath("config/Murmo/preferences.json");
    const QByteArray broken = "{\"murmo.uiLanguage\": {\"type\": \"text\", \"value\": \"en\"";
    QVERIFY(writeFile(path, broken));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^preferences file .* set aside as"));
    auto backend = std::make_shared<JsonPreferencesBackend>(path);
    const auto store = launch(backend);
    QCOMPARE(store->uiLanguage(), AppLanguage::ro);

    QFile aside(backend->setAsidePath());
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), broken);
    QCOMPARE(JsonPreferencesBackend(path).value("murmo.uiLanguage"), P::text("ro"));
}

// Each row stores one value, launches, and checks both the field's value and what the key holds
// afterwards. Rejected or clamped values are replaced in the backend, while some fields keep the
// stored value untouched, in its own kind.
void TestSettingsStore::storedValuesAtLaunch_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<PreferenceValue>("stored");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<PreferenceValue>("written"); // what the key holds afterwards

    auto row = [](const char *name, const QString &key, const P &stored, const QString &field,
                  const QString &expected, const P &written) {
        QTest::newRow(name) << key << stored << field << expected << written;
    };
    const QString volume = "murmo.processingTransitionSoundVolume";
    // Volumes are clamped to the range 0 to 1 and written back as reals, even when the stored
    // value is an integer.
    row("volume above 1", volume, P::real(1.5), "processingTransitionSoundVolume", "1", P::real(1.0));
    row("volume below 0", volume, P::real(-0.2), "processingTransitionSoundVolume", "0", P::real(0.0));
    // A volume stored as text is not parsed, so the default 0.45 replaces it; likewise the preview
    // volume's default 0.7 replaces text "true".
    row("volume as text", volume, P::text("0.5"), "processingTransitionSoundVolume", "0.45", P::real(0.45));
    row("volume as integer", volume, P::integer(1), "processingTransitionSoundVolume", "1", P::real(1.0));
    row("volume inside", volume, P::real(0.3), "processingTransitionSoundVolume", "0.3", P::real(0.3));
    row("preview volume above 1", "murmo.processingTransitionPreviewVolume", P::integer(3),
        "processingTransitionPreviewVolume", "1", P::real(1.0));
    row("preview volume as boolean text", "murmo.processingTransitionPreviewVolume", P::text("true"),
        "processingTransitionPreviewVolume", "0.7", P::real(0.7));

    // Retention values below 1 become 1. A non-whole double or text falls back to the default,
    // while 48.0 counts as the integer 48 and is rewritten as one.
    row("retention 0 hours", "murmo.audioRetentionHours", P::integer(0), "audioRetentionHours", "1", P::integer(1));
    row("retention -5 hours", "murmo.audioRetentionHours", P::integer(-5), "audioRetentionHours", "1", P::integer(1));
    row("retention 12.5 hours", "murmo.audioRetentionHours", P::real(12.5), "audioRetentionHours", "24", P::integer(24));
    row("retention 48.0 hours", "murmo.audioRetentionHours", P::real(48.0), "audioRetentionHours", "48", P::integer(48));
    row("retention hours as text", "murmo.audioRetentionHours", P::text("48"), "audioRetentionHours", "24", P::integer(24));
    row("retention 0 MB", "murmo.audioRetentionMaxMB", P::integer(0), "audioRetentionMaxMB", "1", P::integer(1));
    row("retention 4096 MB", "murmo.audioRetentionMaxMB", P::integer(4096), "audioRetentionMaxMB", "4096", P::integer(4096));
    // 1e30 gives no integer, so the default 2048 is used and written.
    row("retention MB beyond any integer", "murmo.audioRetentionMaxMB", P::real(1e30), "audioRetentionMaxMB", "2048", P::integer(2048));

    // Sync and onboarding versions below 1, or stored as text, become 1.
    row("sync version 0", "murmo.profile.syncVersion", P::integer(0), "profileSyncVersion", "1", P::integer(1));
    row("sync version negative", "murmo.profile.syncVersion", P::integer(-7), "profileSyncVersion", "1", P::integer(1));
    row("sync version as text", "murmo.profile.syncVersion", P::text("5"), "profileSyncVersion", "1", P::integer(1));
    row("sync version 9", "murmo.profile.syncVersion", P::integer(9), "profileSyncVersion", "9", P::integer(9));
    row("onboarding version 0", "murmo.onboarding.version", P::integer(0), "onboardingVersion", "1", P::integer(1));
    row("onboarding version 2", "murmo.onboarding.version", P::integer(2), "onboardingVersion", "2", P::integer(2));

    // Only a value readable as a boolean counts: integer 1 is true, but 2 and text are neither, so
    // they fall back to false, which is written as a boolean.
    row("completed as 1", "murmo.onboarding.completed", P::integer(1), "hasCompletedOnboarding", "true", P::boolean(true));
    row("completed as 2", "murmo.onboarding.completed", P::integer(2), "hasCompletedOnboarding", "false", P::boolean(false));
    row("completed as text", "murmo.onboarding.completed", P::text("true"), "hasCompletedOnboarding", "false", P::boolean(false));
    row("refinement off", "murmo.refinementEnabled", P::boolean(false), "refinementEnabled", "false", P::boolean(false));
    // refinementEnabled is read but not rewritten. Text "false" gives the default true while the
    // stored text stays, and real 0.0 reads as false and stays a real.
    row("refinement as text", "murmo.refinementEnabled", P::text("false"), "refinementEnabled", "true", P::text("false"));
    row("refinement as 0.0", "murmo.refinementEnabled", P::real(0.0), "refinementEnabled", "false", P::real(0.0));

    // The timeout has no range check. Zero and negative values are kept, an integer stays an
    // integer, and text falls back to 10 without being overwritten.
    row("timeout 0 kept", "murmo.ollamaTimeout", P::real(0.0), "ollamaTimeout", "0", P::real(0.0));
    row("timeout negative kept", "murmo.ollamaTimeout", P::real(-3.5), "ollamaTimeout", "-3.5", P::real(-3.5));
    row("timeout as integer", "murmo.ollamaTimeout", P::integer(30), "ollamaTimeout", "30", P::integer(30));
    row("timeout as text", "murmo.ollamaTimeout", P::text("5"), "ollamaTimeout", "10", P::text("5"));
    row("empty prompt stays empty", "murmo.ollamaSystemPrompt", P::text(""), "ollamaSystemPrompt", "", P::text(""));
    // Free-text fields take any value readable as text: integer 5 reads as "5" and boolean true as
    // "1", and the stored kind is not changed.
    row("model stored as number", "murmo.ollamaModel", P::integer(5), "ollamaModel", "5", P::integer(5));
    row("endpoint kept as text", "murmo.ollamaEndpoint", P::text("not a url"), "ollamaEndpoint", "not a url",
        P::text("not a url"));
    row("unknown language code kept", "murmo.language", P::text("xx"), "language", "xx", P::text("xx"));
    row("empty language kept", "murmo.language", P::text(""), "language", "", P::text(""));
    row("language stored as boolean", "murmo.language", P::boolean(true), "language", "1", P::boolean(true));

    // Performance mode, engine, sound and last step must match a known name exactly, letter case
    // included. Anything else, numbers too, becomes the default and is written back.
    row("performance mode in wrong case", "murmo.performanceMode", P::text("MaxQuality"), "performanceMode", "faster",
        P::text("faster"));
    row("performance mode", "murmo.performanceMode", P::text("maxQuality"), "performanceMode", "maxQuality",
        P::text("maxQuality"));
    row("performance mode as number", "murmo.performanceMode", P::integer(1), "performanceMode", "faster",
        P::text("faster"));
    row("engine of any name", "murmo.transcriptionEngine", P::text("other"), "transcriptionEngine", "whisperCLI",
        P::text("whisperCLI"));
    row("sound in wrong case", "murmo.processingTransitionSound", P::text("Funk"), "processingTransitionSound", "hero",
        P::text("hero"));
    row("sound none", "murmo.processingTransitionSound", P::text("none"), "processingTransitionSound", "none",
        P::text("none"));
    // uiLanguage and appearance are matched regardless of letter case and surrounding blanks, and
    // rewritten in lower-case canonical form; unknown names fall back to the default.
    row("interface language upper case", "murmo.uiLanguage", P::text("EN"), "uiLanguage", "en", P::text("en"));
    row("interface language unknown", "murmo.uiLanguage", P::text("de"), "uiLanguage", "ro", P::text("ro"));
    row("appearance capitalised", "murmo.appearance", P::text("Light"), "appearance", "light", P::text("light"));
    row("appearance with blank", "murmo.appearance", P::text("dark "), "appearance", "dark", P::text("dark"));
    row("appearance unknown", "murmo.appearance", P::text("auto"), "appearance", "dark", P::text("dark"));
    row("last step capitalised", "murmo.onboarding.lastStep", P::text("Permissions"), "onboardingLastStep", "profile",
        P::text("profile"));
    row("last step", "murmo.onboarding.lastStep", P::text("dictationTest"), "onboardingLastStep", "dictationTest",
        P::text("dictationTest"));

    // Display names get the ProfileIdentity cleanup at launch, and the cleaned name is written
    // back.
    row("display name with blanks", "murmo.profileDisplayName", P::text("  Ana   Maria\n"), "profileDisplayName",
        "Ana Maria", P::text("Ana Maria"));
    row("display name blank", "murmo.profileDisplayName", P::text(" \n "), "profileDisplayName", "User", P::text("User"));
    // Avatar ids are case-sensitive: "Sparkles" is unknown, so the default id replaces it.
    row("avatar id capitalised", "murmo.profileAvatarID", P::text("Sparkles"), "profileAvatarID",
        "person.crop.circle.fill", P::text("person.crop.circle.fill"));
    row("avatar id", "murmo.profileAvatarID", P::text("sparkles"), "profileAvatarID", "sparkles", P::text("sparkles"));
    // At launch the profile id and update time are kept as stored, blanks and odd forms included,
    // unlike on assignment.
    row("profile id with blanks kept", "murmo.profile.id", P::text(" abc "), "profileID", " abc ", P::text(" abc "));
    row("updated-at of any form kept", "murmo.profile.updatedAt", P::text("yesterday"), "profileUpdatedAt", "yesterday",
        P::text("yesterday"));
    row("skip time kept", "murmo.onboarding.skippedAt", P::text("2026-01-02T03:04:05.678Z"), "onboardingSkippedAt",
        "2026-01-02T03:04:05.678Z", P::text("2026-01-02T03:04:05.678Z"));
}

void TestSettingsStore::storedValuesAtLaunch()
{
    QFETCH(QString, key);
    QFETCH(PreferenceValue, stored);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    QFETCH(PreferenceValue, written);

    m_defaults->setValue(key, stored);
    const auto store = launch();
    QCOMPARE(fieldText(*store, field), expected);
    QCOMPARE(m_defaults->value(key), written);
    // Every row also checks that the sync version is at least 1 after launch, whatever key was
    // seeded.
    QCOMPARE(store->profileSyncVersion() >= 1, true);
}

// MARK: - Path rules

void TestSettingsStore::whisperPathAtLaunch_data()
{
    QTest::addColumn<QString>("stored");     // relative to the test folder; "-" = none
    QTest::addColumn<QString>("kind");       // what is on disk there
    QTest::addColumn<bool>("keepsStored");

    // A stored tool path is kept only when it names an executable regular file. Otherwise the
    // discovered path replaces it, and either way the result is written back.
    QTest::newRow("none stored") << "-" << "nothing" << false;
    QTest::newRow("executable file") << "bin/whisper-cli" << "executable" << true;
    QTest::newRow("missing file") << "bin/whisper-cli" << "nothing" << false;
    QTest::newRow("file without execute permission") << "bin/whisper-cli" << "plain" << false;
    QTest::newRow("folder") << "bin/whisper-cli" << "folder" << false;
}

void TestSettingsStore::whisperPathAtLaunch()
{
    QFETCH(QString, stored);
    QFETCH(QString, kind);
    QFETCH(bool, keepsStored);

    // For the "-" row this names a file that is never created and never stored.
    const QString path = m_dir->filePath(stored);
    if (kind == "executable")
        QVERIFY(writeFile(path, "#!/bin/sh\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    else if (kind == "plain")
        QVERIFY(writeFile(path, "#!/bin/sh\n", QFile::ReadOwner | QFile::WriteOwner));
    else if (kind == "folder")
        QVERIFY(QDir().mkpath(path));
    if (stored != "-")
        m_defaults->setValue("murmo.whisperBinaryPath", P::text(path));

    const auto store = launch();
    const QString expected = keepsStored ? path : m_fs->discoveredWhisper;
    QCOMPARE(store->whisperBinaryPath(), expected);
    QCOMPARE(m_defaults->value("murmo.whisperBinaryPath"), P::text(expected));
}

// writtenAtOnce rows write the model path while it is read and again during the launch write-back,
// so two writes of the key are expected instead of one.
void TestSettingsStore::modelPathAtLaunch_data()
{
    QTest::addColumn<QString>("stored");         // "-" = none
    QTest::addColumn<QStringList>("onDisk");     // items that exist, relative to the test folder
    QTest::addColumn<QString>("expected");       // "<default>" = the discovered default
    QTest::addColumn<bool>("writtenAtOnce");     // written while the path was read

    const QString base = "models/ggml-base.en.bin";
    const QString large = "models/ggml-large-v3.bin";
    const QString fallback = "cwd/.models/ggml-large-v3.bin";
    QTest::newRow("none stored") << "-" << QStringList{} << "<default>" << false;
    // A stored ggml-base.en.bin moves to the ggml-large-v3.bin beside it when that file exists,
    // whether or not the base file is still there. The name match is exact, so another letter case
    // or another model stays as stored.
    QTest::newRow("base with large sibling") << base << QStringList{base, large} << large << true;
    QTest::newRow("missing base with large sibling") << base << QStringList{large} << large << true;
    QTest::newRow("base without large sibling") << base << QStringList{base} << base << false;
    QTest::newRow("other letter case is not migrated")
        << "models/GGML-base.en.bin" << QStringList{"models/GGML-base.en.bin", large} << "models/GGML-base.en.bin" << false;
    QTest::newRow("medium model stays") << "models/ggml-medium.bin" << QStringList{"models/ggml-medium.bin", large}
                                        << "models/ggml-medium.bin" << false;
    // A missing stored model falls back to the discovered default only when the default exists;
    // otherwise the stored path is kept.
    QTest::newRow("missing model, default exists") << "models/gone.bin" << QStringList{fallback} << "<default>" << true;
    QTest::newRow("missing model, no default") << "models/gone.bin" << QStringList{} << "models/gone.bin" << false;
    // The existence check does not require a regular file, so a folder with the model's name
    // counts as present.
    QTest::newRow("a folder counts as existing") << "models/dir.bin/" << QStringList{"models/dir.bin/"}
                                                 << "models/dir.bin/" << false;
}

void TestSettingsStore::modelPathAtLaunch()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, onDisk);
    QFETCH(QString, expected);
    QFETCH(bool, writtenAtOnce);

    // Items ending in "/" are created as folders and the others as empty files.
    for (const QString &item : onDisk) {
        if (item.endsWith('/'))
            QVERIFY(QDir().mkpath(m_dir->filePath(item)));
        else
            QVERIFY(writeFile(m_dir->filePath(item)));
    }
    if (stored != "-")
        m_defaults->setValue("murmo.modelPath", P::text(m_dir->filePath(stored)));
    // Seeding was itself a write, so the log is cleared and only the launch's own writes are
    // counted.
    m_defaults->clearWrites();

    const auto store = launch();
    const QString expectedPath = expected == "<default>" ? m_fs->discoveredModel : m_dir->filePath(expected);
    QCOMPARE(store->modelPath(), expectedPath);
    QCOMPARE(m_defaults->value("murmo.modelPath"), P::text(expectedPath));

    int modelWrites = 0;
    for (const auto &write : m_defaults->writes())
        modelWrites += write.first == "murmo.modelPath";
    QCOMPARE(modelWrites, writtenAtOnce ? 2 : 1);
}

// MARK: - Notification order

void TestSettingsStore::assignmentNotifiesBeforeItWrites()
{
    // objectWillChange fires while both the field and the backend still hold the old state. The
    // change signal carries the new value and fires after the field changes but before the backend
    // write. The backend reads "missing" both times because language was never written at launch.
    const auto store = launch();
    QStringList events;
    connect(store.get(), &SettingsStore::objectWillChange, this, [&] {
        events << "will:" + store->language() + ":" + describe(m_defaults->value("murmo.language"));
    });
    connect(store.get(), &SettingsStore::languageChanged, this, [&](const QString &value) {
        events << "changed:" + value + ":" + store->language() + ":" + describe(m_defaults->value("murmo.language"));
    });
    m_defaults->clearWrites();
    store->setLanguage("en");

    QCOMPARE(events, (QStringList{"will:ro:missing", "changed:en:en:missing"}));
    QCOMPARE(m_defaults->writes().size(), 1);
    QCOMPARE(m_defaults->value("murmo.language"), P::text("en"));
}

// Each row names a Qt property. A valid changed value is assigned first; then same, which equals
// the current value once normalised, must fire no signals yet still write written to the backend.
void TestSettingsStore::notifiesOnlyOnARealChange_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("changed"); // a new value; none when the field has no other
    QTest::addColumn<QVariant>("same");    // equal to the field's value once normalised
    QTest::addColumn<PreferenceValue>("written");

    auto row = [](const char *name, const char *property, const QString &key, const QVariant &changed,
                  const QVariant &same, const P &written) {
        QTest::newRow(name) << QByteArray(property) << key << changed << same << written;
    };
    auto v = [](auto value) { return QVariant::fromValue(value); };
    const QVariant none;
    using Path = std::optional<QString>;

    row("whisper path", "whisperBinaryPath", "murmo.whisperBinaryPath", "/opt/w", "/opt/w", P::text("/opt/w"));
    row("model path", "modelPath", "murmo.modelPath", "/opt/m.bin", "/opt/m.bin", P::text("/opt/m.bin"));
    row("language", "language", "murmo.language", "en", "en", P::text("en"));
    row("performance mode", "performanceMode", "murmo.performanceMode", v(DictationPerformanceMode::maxQuality),
        v(DictationPerformanceMode::maxQuality), P::text("maxQuality"));
    // No other engine value is offered here, so only the assignment that changes nothing is tried.
    row("engine", "transcriptionEngine", "murmo.transcriptionEngine", none, v(TranscriptionEngineOption::whisperCLI),
        P::text("whisperCLI"));
    row("transition sound", "processingTransitionSound", "murmo.processingTransitionSound",
        v(ProcessingTransitionSound::ping), v(ProcessingTransitionSound::ping), P::text("ping"));
    // 1.7 clamps to 1.0, the value just stored, so it is no change; likewise -0.5 on the preview
    // volume clamps to 0.0.
    row("sound volume clamped to the stored one", "processingTransitionSoundVolume",
        "murmo.processingTransitionSoundVolume", 1.0, 1.7, P::real(1.0));
    row("preview volume clamped to the stored one", "processingTransitionPreviewVolume",
        "murmo.processingTransitionPreviewVolume", 0.0, -0.5, P::real(0.0));
    row("interface language", "uiLanguage", "murmo.uiLanguage", v(AppLanguage::en), v(AppLanguage::en), P::text("en"));
    row("appearance", "appearance", "murmo.appearance", v(AppAppearance::light), v(AppAppearance::light),
        P::text("light"));
    // The cleaned name equals the one just stored, so nothing fires, though the cleaned text is
    // still written.
    row("display name sanitised to the stored one", "profileDisplayName", "murmo.profileDisplayName", "Ana Maria",
        " Ana \t Maria\n", P::text("Ana Maria"));
    row("avatar id", "profileAvatarID", "murmo.profileAvatarID", "sparkles", "sparkles", P::text("sparkles"));
    // With no changed value, the unknown id normalises to the default that the field already
    // holds.
    row("unknown avatar id on the default", "profileAvatarID", "murmo.profileAvatarID", none, "Sparkles",
        P::text("person.crop.circle.fill"));
    row("profile id trimmed to the stored one", "profileID", "murmo.profile.id", "ABC", " ABC\n", P::text("ABC"));
    row("update time", "profileUpdatedAt", "murmo.profile.updatedAt", "2001-01-01T00:00:00.000Z",
        "2001-01-01T00:00:00.000Z", P::text("2001-01-01T00:00:00.000Z"));
    row("sync version", "profileSyncVersion", "murmo.profile.syncVersion", qint64(5), qint64(5), P::integer(5));
    // -3 is raised to 1, the sync version set at launch.
    row("sync version raised to the stored one", "profileSyncVersion", "murmo.profile.syncVersion", none, qint64(-3),
        P::integer(1));
    row("picture path", "profileAvatarImageRelativePath", "murmo.profile.avatarImageRelativePath",
        v(Path("profile/a.png")), v(Path("profile/a.png")), P::text("profile/a.png"));
    row("thumbnail path", "profileAvatarThumbnailRelativePath", "murmo.profile.avatarThumbnailRelativePath",
        v(Path("profile/t.jpg")), v(Path("profile/t.jpg")), P::text("profile/t.jpg"));
    // An empty optional on a thumbnail path that is already absent is written as missing, which
    // removes the key.
    row("absent thumbnail path", "profileAvatarThumbnailRelativePath", "murmo.profile.avatarThumbnailRelativePath",
        none, v(Path()), P::missing());
    row("onboarding completed", "hasCompletedOnboarding", "murmo.onboarding.completed", true, true, P::boolean(true));
    row("skip time", "onboardingSkippedAt", "murmo.onboarding.skippedAt", v(Path("2026-01-02T03:04:05.678Z")),
        v(Path("2026-01-02T03:04:05.678Z")), P::text("2026-01-02T03:04:05.678Z"));
    row("onboarding version", "onboardingVersion", "murmo.onboarding.version", qint64(2), qint64(2), P::integer(2));
    row("onboarding version raised to the stored one", "onboardingVersion", "murmo.onboarding.version", none,
        qint64(0), P::integer(1));
    row("last step", "onboardingLastStep", "murmo.onboarding.lastStep", v(OnboardingStep::permissions),
        v(OnboardingStep::permissions), P::text("permissions"));
    row("refinement", "refinementEnabled", "murmo.refinementEnabled", false, false, P::boolean(false));
    row("Ollama model", "ollamaModel", "murmo.ollamaModel", "mistral", "mistral", P::text("mistral"));
    row("Ollama endpoint", "ollamaEndpoint", "murmo.ollamaEndpoint", "http://127.0.0.1:9999",
        "http://127.0.0.1:9999", P::text("http://127.0.0.1:9999"));
    row("Ollama time-out", "ollamaTimeout", "murmo.ollamaTimeout", 30.0, 30.0, P::real(30.0));
    row("Ollama prompt", "ollamaSystemPrompt", "murmo.ollamaSystemPrompt", "", "", P::text(""));
}

// Drives the store through QMetaProperty, so each row needs a property that is writable and has a
// notify signal.
void TestSettingsStore::notifiesOnlyOnARealChange()
{
    QFETCH(QByteArray, property);
    QFETCH(QString, key);
    QFETCH(QVariant, changed);
    QFETCH(QVariant, same);
    QFETCH(PreferenceValue, written);

    const auto store = launch();
    const QMetaObject *meta = store->metaObject();
    const QMetaProperty field = meta->property(meta->indexOfProperty(property.constData()));
    QVERIFY(field.isWritable() && field.hasNotifySignal());

    // Every change signal of the store, and the announcement before each.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    QSignalSpy *own = nullptr;
    // Starting at propertyOffset covers only the properties the store itself declares, skipping
    // QObject's.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        if (!meta->property(i).hasNotifySignal())
            continue;
        spies.push_back(std::make_unique<QSignalSpy>(store.get(), meta->property(i).notifySignal()));
        if (i == field.propertyIndex())
            own = spies.back().get();
    }
    // objectWillChange is not a property notify signal, so it is spied on separately and compared
    // against the total.
    QSignalSpy will(store.get(), &SettingsStore::objectWillChange);
    auto notifications = [&] {
        qsizetype count = 0;
        for (const auto &spy : spies)
            count += spy->count();
        return count;
    };

    // The assignment must fire its own signal exactly once, and objectWillChange once for each
    // notify signal fired in total.
    if (changed.isValid()) {
        QVERIFY(field.write(store.get(), changed));
        QCOMPARE(field.read(store.get()), changed);
        QCOMPARE(own->count(), 1);
        // A profile change also moves the sync version and the update time.
        QCOMPARE(will.count(), notifications());
    }

    for (const auto &spy : spies)
        spy->clear();
    will.clear();
    m_defaults->clearWrites();
    // before is read after the changed assignment, so this checks that same leaves the current
    // value, not the launch value, untouched.
    const QVariant before = field.read(store.get());
    QVERIFY(field.write(store.get(), same));
    QCOMPARE(field.read(store.get()), before);
    QCOMPARE(notifications(), 0);
    QCOMPARE(will.count(), 0);
    // Nothing is announced, but the value is written through all the same.
    QCOMPARE(m_defaults->writes(), (QList<QPair<QString, PreferenceValue>>{{key, written}}));
}

// An out-of-range volume emits the raw value, then the clamped one, each preceded by
// objectWillChange, but only the clamped value is written. An in-range value or the edge 1.0 emits
// once.
void TestSettingsStore::outOfRangeVolumeNotifiesTwiceAndWritesOnce_data()
{
    QTest::addColumn<double>("assigned");
    QTest::addColumn<QList<double>>("seen");
    QTest::addColumn<double>("stored");
    QTest::newRow("above") << 1.3 << QList<double>{1.3, 1.0} << 1.0;
    QTest::newRow("below") << -0.5 << QList<double>{-0.5, 0.0} << 0.0;
    QTest::newRow("inside") << 0.3 << QList<double>{0.3} << 0.3;
    QTest::newRow("edge") << 1.0 << QList<double>{1.0} << 1.0;
}

void TestSettingsStore::outOfRangeVolumeNotifiesTwiceAndWritesOnce()
{
    QFETCH(double, assigned);
    QFETCH(QList<double>, seen);
    QFETCH(double, stored);

    const auto store = launch();
    // The same expectations are run for both volume setters, with the connections rebuilt for each
    // pass and removed afterwards.
    for (const bool preview : {false, true}) {
        const QString key = preview ? "murmo.processingTransitionPreviewVolume" : "murmo.processingTransitionSoundVolume";
        QList<double> values;
        int willChange = 0;
        auto will = connect(store.get(), &SettingsStore::objectWillChange, this, [&] { ++willChange; });
        auto changed = preview ? connect(store.get(), &SettingsStore::processingTransitionPreviewVolumeChanged, this,
                                         [&](double v) { values << v; })
                               : connect(store.get(), &SettingsStore::processingTransitionSoundVolumeChanged, this,
                                         [&](double v) { values << v; });
        m_defaults->clearWrites();
        if (preview)
            store->setProcessingTransitionPreviewVolume(assigned);
        else
            store->setProcessingTransitionSoundVolume(assigned);
        disconnect(will);
        disconnect(changed);

        QCOMPARE(values, seen);
        QCOMPARE(willChange, seen.size());
        QCOMPARE(preview ? store->processingTransitionPreviewVolume() : store->processingTransitionSoundVolume(), stored);
        QCOMPARE(m_defaults->writes().size(), 1);
        QCOMPARE(m_defaults->writes().first().first, key);
        QCOMPARE(m_defaults->writes().first().second, P::real(stored));
    }
}

// NaN passes through clampedTransitionVolume unchanged and never compares equal to itself; the
// setter must still finish with exactly one write.
void TestSettingsStore::volumeThatIsNotANumberEndsAfterOneWrite()
{
    const auto store = launch();
    QVERIFY(std::isnan(SettingsStore::clampedTransitionVolume(std::nan(""))));
    m_defaults->clearWrites();
    store->setProcessingTransitionSoundVolume(std::nan(""));
    QCOMPARE(m_defaults->writes().size(), 1);
}

void TestSettingsStore::ollamaTimeoutIsKeptAsWritten_data()
{
    QTest::addColumn<double>("timeout");
    QTest::newRow("zero") << 0.0;
    QTest::newRow("negative") << -1.0;
    QTest::newRow("tiny") << 0.001;
    QTest::newRow("long") << 600.0;
}

// The timeout is stored as a real exactly as given, and a second launch over the same backend
// reads it back unchanged.
void TestSettingsStore::ollamaTimeoutIsKeptAsWritten()
{
    QFETCH(double, timeout);
    {
        const auto store = launch();
        store->setOllamaTimeout(timeout);
        QCOMPARE(store->ollamaTimeout(), timeout);
        QCOMPARE(m_defaults->value("murmo.ollamaTimeout"), P::real(timeout));
    }
    QCOMPARE(launch()->ollamaTimeout(), timeout);
}

void TestSettingsStore::writeThroughOfEveryPreference()
{
    // The setters each write once, in call order, with enums stored as their names. Setting the
    // engine to its current value still writes.
    const auto store = launch();
    m_defaults->clearWrites();
    store->setWhisperBinaryPath("/opt/w");
    store->setModelPath("/opt/m.bin");
    store->setLanguage("auto");
    store->setPerformanceMode(DictationPerformanceMode::maxQuality);
    store->setTranscriptionEngine(TranscriptionEngineOption::whisperCLI);
    store->setProcessingTransitionSound(ProcessingTransitionSound::ping);
    store->setUiLanguage(AppLanguage::en);
    store->setAppearance(AppAppearance::system);
    store->setRefinementEnabled(false);
    store->setOllamaModel("mistral");
    store->setOllamaEndpoint("http://127.0.0.1:9999");
    store->setOllamaSystemPrompt("");
    store->setHasCompletedOnboarding(true);
    store->setOnboardingLastStep(OnboardingStep::permissions);

    const QList<QPair<QString, PreferenceValue>> expected{
        {"murmo.whisperBinaryPath", P::text("/opt/w")},
        {"murmo.modelPath", P::text("/opt/m.bin")},
        {"murmo.language", P::text("auto")},
        {"murmo.performanceMode", P::text("maxQuality")},
        {"murmo.transcriptionEngine", P::text("whisperCLI")},
        {"murmo.processingTransitionSound", P::text("ping")},
        {"murmo.uiLanguage", P::text("en")},
        {"murmo.appearance", P::text("system")},
        {"murmo.refinementEnabled", P::boolean(false)},
        {"murmo.ollamaModel", P::text("mistral")},
        {"murmo.ollamaEndpoint", P::text("http://127.0.0.1:9999")},
        {"murmo.ollamaSystemPrompt", P::text("")},
        {"murmo.onboarding.completed", P::boolean(true)},
        {"murmo.onboarding.lastStep", P::text("permissions")},
    };
    QCOMPARE(m_defaults->writes(), expected);
    // None of these is a profile change.
    QCOMPARE(store->profileSyncVersion(), 1);
}

// MARK: - Profile

void TestSettingsStore::displayNameIsSanitisedOnAssignment()
{
    // An unclean name emits twice, raw and then cleaned, stores only the cleaned text, and counts
    // as one profile change, taking the sync version from 1 to 2.
    const auto store = launch();
    QStringList seen;
    connect(store.get(), &SettingsStore::profileDisplayNameChanged, this, [&](const QString &v) { seen << v; });
    m_defaults->clearWrites();
    store->setProfileDisplayName("  Ana   Maria\n");
    QCOMPARE(seen, (QStringList{"  Ana   Maria\n", "Ana Maria"}));
    QCOMPARE(store->profileDisplayName(), QStringLiteral("Ana Maria"));
    QCOMPARE(m_defaults->value("murmo.profileDisplayName"), P::text("Ana Maria"));
    QCOMPARE(store->profileSyncVersion(), 2);
}

// The first cleanup cuts to 40 characters and leaves a trailing blank, and a second pass trims it.
// Three signals fire, yet the version rises only once.
void TestSettingsStore::displayNameWithBlankAtTheCutIsSanitisedTwice()
{
    const auto store = launch();
    QStringList seen;
    connect(store.get(), &SettingsStore::profileDisplayNameChanged, this, [&](const QString &v) { seen << v; });
    const QString name = QString(39, 'a') + " bbbbb"; // 45 characters, the 40th a blank
    store->setProfileDisplayName(name);
    QCOMPARE(seen, (QStringList{name, QString(39, 'a') + " ", QString(39, 'a')}));
    QCOMPARE(store->profileDisplayName(), QString(39, 'a'));
    QCOMPARE(store->profileSyncVersion(), 2);
}

// Setting the update time directly is not a profile change. Each name change stamps and writes a
// new ISO time and raises the version, so 1 plus three names gives 4.
void TestSettingsStore::profileChangesCountOncePerChange()
{
    const auto store = launch();
    store->setProfileUpdatedAt("2000-01-01T00:00:00.000Z");
    QCOMPARE(store->profileSyncVersion(), 1);
    QStringList stamps;
    for (const QString name : {"Ana", "Maria", "Ion"}) {
        store->setProfileDisplayName(name);
        QVERIFY(store->profileUpdatedAt() != "2000-01-01T00:00:00.000Z");
        QVERIFY(isoStamp().match(store->profileUpdatedAt()).hasMatch());
        QCOMPARE(m_defaults->value("murmo.profile.updatedAt"), P::text(store->profileUpdatedAt()));
        stamps << store->profileUpdatedAt();
    }
    QCOMPARE(store->profileSyncVersion(), 4);
    QCOMPARE(m_defaults->value("murmo.profile.syncVersion"), P::integer(4));
    // Assigning the same name again is no change.
    store->setProfileDisplayName("Ion");
    QCOMPARE(store->profileSyncVersion(), 4);
    // Onboarding and identity fields never count.
    store->markOnboardingCompleted();
    store->setProfileID("ABC");
    QCOMPARE(store->profileSyncVersion(), 4);
}

// "sparkles" is valid and counts (version 2). "Sparkles" is unknown and falls back to the default,
// which differs from "sparkles", so it counts too (3). An empty id also gives the default, already
// held, so nothing counts.
void TestSettingsStore::avatarIdIsNormalised()
{
    const auto store = launch();
    store->setProfileAvatarID("sparkles");
    QCOMPARE(store->profileAvatarID(), QStringLiteral("sparkles"));
    QCOMPARE(store->profileSyncVersion(), 2);
    store->setProfileAvatarID("Sparkles");
    QCOMPARE(store->profileAvatarID(), QStringLiteral("person.crop.circle.fill"));
    QCOMPARE(m_defaults->value("murmo.profileAvatarID"), P::text("person.crop.circle.fill"));
    QCOMPARE(store->profileSyncVersion(), 3);
    store->setProfileAvatarID("");
    QCOMPARE(store->profileAvatarID(), QStringLiteral("person.crop.circle.fill"));
    QCOMPARE(store->profileSyncVersion(), 3);
}

// setCustomAvatar stores both paths as one profile change, and repeating the same pair changes
// nothing.
void TestSettingsStore::customAvatarCountsOncePerBatch()
{
    const auto store = launch();
    store->setCustomAvatar("profile/avatar-original.png", "profile/avatar-thumb.jpg");
    QCOMPARE(store->profileSyncVersion(), 2);
    QCOMPARE(m_defaults->value("murmo.profile.avatarImageRelativePath"), P::text("profile/avatar-original.png"));
    QCOMPARE(m_defaults->value("murmo.profile.avatarThumbnailRelativePath"), P::text("profile/avatar-thumb.jpg"));
    store->setCustomAvatar("profile/avatar-original.png", "profile/avatar-thumb.jpg");
    QCOMPARE(store->profileSyncVersion(), 2);
    // A single path assigned outside a batch is a change of its own.
    store->setProfileAvatarThumbnailRelativePath(QStringLiteral("profile/other.jpg"));
    QCOMPARE(store->profileSyncVersion(), 3);
}

// Clearing when no avatar is set counts nothing, while clearing a stored pair counts once and
// removes both keys. clearCustomAvatar(false) clears without counting, and changes after it count
// normally.
void TestSettingsStore::clearingTheCustomAvatar()
{
    const auto store = launch();
    store->clearCustomAvatar();
    QCOMPARE(store->profileSyncVersion(), 1);

    store->setCustomAvatar("profile/a.png", "profile/t.jpg");
    QCOMPARE(store->profileSyncVersion(), 2);
    store->clearCustomAvatar();
    QCOMPARE(store->profileSyncVersion(), 3);
    QVERIFY(!m_defaults->keys().contains("murmo.profile.avatarImageRelativePath"));
    QVERIFY(!m_defaults->keys().contains("murmo.profile.avatarThumbnailRelativePath"));

    store->setCustomAvatar("profile/a.png", "profile/t.jpg");
    QCOMPARE(store->profileSyncVersion(), 4);
    store->clearCustomAvatar(false);
    QCOMPARE(store->profileSyncVersion(), 4);
    QCOMPARE(store->profileAvatarImageRelativePath(), std::nullopt);
    // Tracking is on again and the copies match: the next change counts once.
    store->setProfileDisplayName("Ana");
    QCOMPARE(store->profileSyncVersion(), 5);
    store->setCustomAvatar("profile/a.png", "profile/t.jpg");
    QCOMPARE(store->profileSyncVersion(), 6);
}

void TestSettingsStore::observersNeverSeeHalfACustomAvatar()
{
    // An observer that resolves the picture on the first path signal would
    // drop a half-stored pair as broken.
    const auto store = launch();
    QStringList seen;
    auto record = [&] {
        seen << store->profileAvatarImageRelativePath().value_or("-") + "|"
                + store->profileAvatarThumbnailRelativePath().value_or("-");
    };
    connect(store.get(), &SettingsStore::profileAvatarImageRelativePathChanged, this, record);
    connect(store.get(), &SettingsStore::profileAvatarThumbnailRelativePathChanged, this, record);
    store->setCustomAvatar("profile/a.png", "profile/t.jpg");
    store->clearCustomAvatar();
    // Each handler runs once per path signal: twice after setting the pair and twice after
    // clearing it, and each time both paths are already in their final state.
    QCOMPARE(seen, (QStringList{"profile/a.png|profile/t.jpg", "profile/a.png|profile/t.jpg", "-|-", "-|-"}));
}

// Assignment trims the id and replaces a blank one with a new upper-case UUID. An empty update
// time gets the current stamp, and a version below 1 becomes 1 and is written.
void TestSettingsStore::profileIdAndTimeAreRepairedOnAssignment()
{
    const auto store = launch();
    store->setProfileID("  ABC \n");
    QCOMPARE(store->profileID(), QStringLiteral("ABC"));
    store->setProfileID(" \t ");
    QVERIFY(upperUuid().match(store->profileID()).hasMatch());
    QCOMPARE(m_defaults->value("murmo.profile.id"), P::text(store->profileID()));
    store->setProfileUpdatedAt("");
    QVERIFY(isoStamp().match(store->profileUpdatedAt()).hasMatch());
    store->setProfileSyncVersion(-4);
    QCOMPARE(store->profileSyncVersion(), 1);
    QCOMPARE(m_defaults->value("murmo.profile.syncVersion"), P::integer(1));
}

// At qint64 max the profile change saturates instead of overflowing.
void TestSettingsStore::syncVersionStopsAtItsLargestValue()
{
    m_defaults->setValue("murmo.profile.syncVersion", P::integer(std::numeric_limits<qint64>::max()));
    const auto store = launch();
    store->setProfileDisplayName("Ana");
    QCOMPARE(store->profileSyncVersion(), std::numeric_limits<qint64>::max());
}

// A pair resolves only when both paths are relative, non-empty, free of ".." and present on disk.
// The ".." test is textual, so it rejects even a file name that merely contains two dots.
void TestSettingsStore::avatarPathsAreResolvedUnderTheRoot_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("thumbnail");
    QTest::addColumn<bool>("resolves");

    QTest::newRow("safe pair") << "profile/avatar-original.png" << "profile/avatar-thumb.jpg" << true;
    QTest::newRow("absolute thumbnail") << "profile/avatar-original.png" << "<absolute>" << false;
    QTest::newRow("climbing out") << "profile/avatar-original.png" << "../Murmo/profile/avatar-thumb.jpg" << false;
    QTest::newRow("dots inside a name") << "profile/avatar-original.png" << "profile/a..b.jpg" << false;
    QTest::newRow("empty thumbnail") << "profile/avatar-original.png" << "" << false;
    QTest::newRow("thumbnail missing on disk") << "profile/avatar-original.png" << "profile/none.jpg" << false;
}

void TestSettingsStore::avatarPathsAreResolvedUnderTheRoot()
{
    QFETCH(QString, image);
    QFETCH(QString, thumbnail);
    QFETCH(bool, resolves);

    const QString root = m_dir->filePath("share/Murmo");
    // murmoRootDirectoryURL is static and takes the file system, so the root can be checked before
    // any store exists.
    QCOMPARE(SettingsStore::murmoRootDirectoryURL(*m_fs), root);
    QVERIFY(writeFile(root + "/profile/avatar-original.png"));
    QVERIFY(writeFile(root + "/profile/avatar-thumb.jpg"));
    QVERIFY(writeFile(root + "/profile/a..b.jpg"));
    if (thumbnail == "<absolute>")
        thumbnail = root + "/profile/avatar-thumb.jpg";

    const auto store = launch();
    store->setCustomAvatar(image, thumbnail);
    // The version is read after setCustomAvatar, so the final check proves that resolving and
    // dropping a broken pair moves nothing.
    const qint64 version = store->profileSyncVersion();
    const auto resolved = store->resolvedCustomAvatarThumbnailURL();
    if (resolves) {
        QCOMPARE(resolved, std::optional<QString>(root + "/" + thumbnail));
        QCOMPARE(store->resolvedCustomAvatarImageURL(), std::optional<QString>(root + "/" + image));
        QCOMPARE(store->profileAvatarImageRelativePath(), std::optional<QString>(image));
    } else {
        QCOMPARE(resolved, std::nullopt);
        QCOMPARE(store->profileAvatarImageRelativePath(), std::nullopt);
        QCOMPARE(store->profileAvatarThumbnailRelativePath(), std::nullopt);
        QVERIFY(!m_defaults->keys().contains("murmo.profile.avatarImageRelativePath"));
        QVERIFY(!m_defaults->keys().contains("murmo.profile.avatarThumbnailRelativePath"));
        QCOMPARE(store->resolvedCustomAvatarImageURL(), std::nullopt);
    }
    QCOMPARE(store->profileSyncVersion(), version);
}

// Deleting the thumbnail after the pair is stored makes the next resolve drop both paths and
// announce it through objectWillChange. The version and update time stay as they were, and a later
// re-set counts as one change from there.
void TestSettingsStore::brokenAvatarPairIsDroppedWithoutCounting()
{
    const QString root = m_dir->filePath("share/Murmo");
    QVERIFY(writeFile(root + "/profile/avatar-original.png"));
    QVERIFY(writeFile(root + "/profile/avatar-thumb.jpg"));
    const auto store = launch();
    store->setCustomAvatar("profile/avatar-original.png", "profile/avatar-thumb.jpg");
    const qint64 version = store->profileSyncVersion();
    const QString updatedAt = store->profileUpdatedAt();
    QVERIFY(store->resolvedCustomAvatarThumbnailURL());

    QVERIFY(QFile::remove(root + "/profile/avatar-thumb.jpg"));
    QSignalSpy will(store.get(), &SettingsStore::objectWillChange);
    QCOMPARE(store->resolvedCustomAvatarThumbnailURL(), std::nullopt);
    QVERIFY(will.count() > 0);
    QCOMPARE(store->profileAvatarImageRelativePath(), std::nullopt);
    QCOMPARE(store->profileSyncVersion(), version);
    QCOMPARE(store->profileUpdatedAt(), updatedAt);
    // Later changes count from the repaired state.
    store->setCustomAvatar("profile/avatar-original.png", "profile/avatar-thumb.jpg");
    QCOMPARE(store->profileSyncVersion(), version + 1);
}

// An image path stored without a thumbnail is dropped at launch and removed from the backend,
// without raising the stored version 5.
void TestSettingsStore::brokenAvatarPairIsDroppedAtLaunch()
{
    m_defaults->setValue("murmo.profile.avatarImageRelativePath", P::text("profile/avatar-original.png"));
    m_defaults->setValue("murmo.profile.syncVersion", P::integer(5));
    const auto store = launch();
    QCOMPARE(store->profileAvatarImageRelativePath(), std::nullopt);
    QVERIFY(!m_defaults->keys().contains("murmo.profile.avatarImageRelativePath"));
    QCOMPARE(store->profileSyncVersion(), 5);
}

// With no support directory, the root falls back to an app folder inside the temporary folder.
void TestSettingsStore::rootFallsBackToTheTemporaryFolder()
{
    m_fs->supportDirectory.clear();
    QCOMPARE(SettingsStore::murmoRootDirectoryURL(*m_fs), m_dir->filePath("tmp/Murmo"));
    // A pair stored under the other root does not resolve here.
    QVERIFY(writeFile(m_dir->filePath("share/Murmo/profile/a.png")));
    QVERIFY(writeFile(m_dir->filePath("share/Murmo/profile/t.jpg")));
    m_defaults->setValue("murmo.profile.avatarImageRelativePath", P::text("profile/a.png"));
    m_defaults->setValue("murmo.profile.avatarThumbnailRelativePath", P::text("profile/t.jpg"));
    QCOMPARE(launch()->profileAvatarThumbnailRelativePath(), std::nullopt);
}

// MARK: - Onboarding

void TestSettingsStore::completedOnboardingIsNormalisedAtLaunch()
{
    // Completed onboarding forces the last step to completed and removes the skip time at launch;
    // neither counts as a profile change.
    m_defaults->setValue("murmo.onboarding.completed", P::boolean(true));
    m_defaults->setValue("murmo.onboarding.lastStep", P::text("permissions"));
    m_defaults->setValue("murmo.onboarding.skippedAt", P::text("2026-01-02T03:04:05.678Z"));
    const auto store = launch();
    QCOMPARE(store->onboardingLastStep(), OnboardingStep::completed);
    QCOMPARE(store->onboardingSkippedAt(), std::nullopt);
    QCOMPARE(m_defaults->value("murmo.onboarding.lastStep"), P::text("completed"));
    QVERIFY(!m_defaults->keys().contains("murmo.onboarding.skippedAt"));
    QVERIFY(!store->shouldShowOnboardingReminder());
    QCOMPARE(store->profileSyncVersion(), 1);
}

// A stored version of 2 suppresses the reminder, while 0 is raised to 1 and shows it. Skipping
// keeps the reminder and completing ends it.
void TestSettingsStore::onboardingReminderRule()
{
    m_defaults->setValue("murmo.onboarding.version", P::integer(2));
    QVERIFY(!launch()->shouldShowOnboardingReminder());
    m_defaults->setValue("murmo.onboarding.version", P::integer(0));
    const auto store = launch();
    QCOMPARE(store->onboardingVersion(), 1);
    QVERIFY(store->shouldShowOnboardingReminder());
    store->markOnboardingSkipped(OnboardingStep::permissions);
    QVERIFY(store->shouldShowOnboardingReminder());
    store->markOnboardingCompleted();
    QVERIFY(!store->shouldShowOnboardingReminder());
}

// Advancing sets the step. Skipping clears completion, sets the step and stamps the skip time.
// Completing sets the step to completed and removes the skip time; after that, advancing is
// ignored but skipping reopens onboarding.
void TestSettingsStore::onboardingMarks()
{
    const auto store = launch();
    store->markOnboardingAdvanced(OnboardingStep::dictationTest);
    QCOMPARE(m_defaults->value("murmo.onboarding.lastStep"), P::text("dictationTest"));

    store->markOnboardingSkipped(OnboardingStep::permissions);
    QCOMPARE(store->hasCompletedOnboarding(), false);
    QCOMPARE(store->onboardingLastStep(), OnboardingStep::permissions);
    QVERIFY(store->onboardingSkippedAt() && isoStamp().match(*store->onboardingSkippedAt()).hasMatch());
    QCOMPARE(m_defaults->value("murmo.onboarding.skippedAt"), P::text(*store->onboardingSkippedAt()));

    store->markOnboardingCompleted();
    QCOMPARE(store->onboardingLastStep(), OnboardingStep::completed);
    QVERIFY(!m_defaults->keys().contains("murmo.onboarding.skippedAt"));
    QCOMPARE(m_defaults->value("murmo.onboarding.completed"), P::boolean(true));
    store->markOnboardingAdvanced(OnboardingStep::dictationTest);
    QCOMPARE(store->onboardingLastStep(), OnboardingStep::completed);

    store->markOnboardingSkipped(OnboardingStep::permissions);
    QCOMPARE(store->hasCompletedOnboarding(), false);
    QCOMPARE(store->onboardingLastStep(), OnboardingStep::permissions);
    QVERIFY(store->shouldShowOnboardingReminder());

    // A version below 1 is raised to 1 on assignment too, and none of these onboarding calls
    // counts as a profile change.
    store->setOnboardingVersion(0);
    QCOMPARE(store->onboardingVersion(), 1);
    QCOMPARE(m_defaults->value("murmo.onboarding.version"), P::integer(1));
    QCOMPARE(store->profileSyncVersion(), 1);
}

// resetOnboarding writes these four keys in this order: it removes the skip time and sets the
// version back to 1, even from a stored 3.
void TestSettingsStore::resetOnboarding()
{
    m_defaults->setValue("murmo.onboarding.version", P::integer(3));
    const auto store = launch();
    store->markOnboardingCompleted();
    m_defaults->clearWrites();
    store->resetOnboarding();
    const QList<QPair<QString, PreferenceValue>> expected{
        {"murmo.onboarding.completed", P::boolean(false)},
        {"murmo.onboarding.skippedAt", P::missing()},
        {"murmo.onboarding.lastStep", P::text("profile")},
        {"murmo.onboarding.version", P::integer(1)},
    };
    QCOMPARE(m_defaults->writes(), expected);
    QVERIFY(store->shouldShowOnboardingReminder());
}

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
