/*
 * Tests the readiness scorer on ProfileReadinessInput values, the two personalisation rules behind
 * it, the three-step onboarding checklist, and the raw text of readiness items. The input fields
 * are, in order: display name, avatar id, a custom-picture flag, microphone, accessibility and a
 * passed dictation test. The rows fit 20 points for each of the five items met. Missing items come
 * in checklist order, while recommendations put microphone, accessibility and dictation test
 * before name and avatar. The display-name cases also go through the store's sanitiser, so the
 * scorer and the store must agree.
 */
#include "profile/profilereadinessscorer.h"
#include "settings/settingsstore.h"

#include <QtTest>

using Item = ProfileReadinessItem;
using Items = QList<ProfileReadinessItem>;

// Registers the input struct with Qt's meta-type system so it can be a QTest data column.
Q_DECLARE_METATYPE(ProfileReadinessInput)

class ProfileReadinessScorerTest : public QObject
{
    Q_OBJECT

private slots:
    void score_data()
    {
        QTest::addColumn<ProfileReadinessInput>("input");
        QTest::addColumn<int>("score");
        QTest::addColumn<Items>("missing");
        QTest::addColumn<Items>("recommended");
        const QString person = QStringLiteral("person.crop.circle.fill");
        const QString voice = QStringLiteral("waveform.circle.fill");

        QTest::newRow("nothing met") << ProfileReadinessInput{ "User", person, false, false, false, false } << 0
                                     << Items{ Item::displayName, Item::avatar, Item::microphone, Item::accessibility,
                                               Item::dictationTest }
                                     << Items{ Item::microphone, Item::accessibility, Item::dictationTest,
                                               Item::displayName, Item::avatar };
        QTest::newRow("everything met") << ProfileReadinessInput{ "Ana", voice, false, true, true, true } << 100
                                        << Items{} << Items{};
        QTest::newRow("accessibility and test missing")
            << ProfileReadinessInput{ "Ana", voice, false, true, false, false } << 60
            << Items{ Item::accessibility, Item::dictationTest } << Items{ Item::accessibility, Item::dictationTest };
        // A custom picture counts even over the default preset id; only the name is missing, so 4
        // of 5 items gives 80.
        QTest::newRow("custom picture over the default preset")
            << ProfileReadinessInput{ "User", person, true, true, true, true } << 80 << Items{ Item::displayName }
            << Items{ Item::displayName };
        QTest::newRow("only name and avatar") << ProfileReadinessInput{ "Ana", voice, false, false, false, false } << 40
                                              << Items{ Item::microphone, Item::accessibility, Item::dictationTest }
                                              << Items{ Item::microphone, Item::accessibility, Item::dictationTest };
        // "user " with a trailing blank still reads as the default name, and the default preset is
        // not personal. Two items are lost, giving 60.
        QTest::newRow("name and avatar missing") << ProfileReadinessInput{ "user ", person, false, true, true, true }
                                                 << 60 << Items{ Item::displayName, Item::avatar }
                                                 << Items{ Item::displayName, Item::avatar };
        // An empty id with a custom picture scores full marks, since the picture alone makes the
        // avatar personal.
        QTest::newRow("custom picture with an empty id") << ProfileReadinessInput{ "Ana", "", true, true, true, true }
                                                         << 100 << Items{} << Items{};
    }
    void score()
    {
        QFETCH(ProfileReadinessInput, input);
        QFETCH(int, score);
        QFETCH(Items, missing);
        QFETCH(Items, recommended);
        const ProfileReadinessResult result = ProfileReadinessScorer().score(input);
        QCOMPARE(result.score, score);
        QCOMPARE(result.missingItems, missing);
        QCOMPARE(result.recommendations, recommended);
    }

    // The test must agree with the store's sanitiser on every name: both
    // decide the same way for a raw name and for what the store keeps of it.
    void personalizedDisplayName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("personalized");
        QTest::newRow("default") << "User" << false;
        QTest::newRow("any letter case") << "uSeR" << false;
        QTest::newRow("capitals") << "USER" << false;
        // Empty and blank names count as User: the third check in the test needs the sanitised
        // form to equal User, ignoring case.
        QTest::newRow("empty reads as User") << "" << false;
        QTest::newRow("blank reads as User") << "   " << false;
        QTest::newRow("tabs and line breaks") << "\t\n\r\n" << false;
        QTest::newRow("spaces around") << "  User  " << false;
        QTest::newRow("line break after") << "User\n" << false;
        // NBSP and the line separator are trimmed like ordinary whitespace.
        QTest::newRow("NBSP and U+2028 around") << QStringLiteral("\u00a0\nUser\u2028") << false;
        QTest::newRow("inner space survives") << "Us er" << true;
        QTest::newRow("NBSP inside becomes a space") << QStringLiteral("Ana\u00a0Maria") << true;
        QTest::newRow("Users") << "Users" << true;
        QTest::newRow("a name") << "Ana" << true;
        QTest::newRow("60 characters") << QString(60, QLatin1Char('a')) << true;
        // The stored form must keep more than the leading User, or the third check would fail.
        QTest::newRow("User then 40 more") << QStringLiteral("User") + QString(40, QLatin1Char('x')) << true;
        QTest::newRow("emoji graphemes") << QStringLiteral("\U0001F469\u200D\U0001F4BB\U0001F1F7\U0001F1F4") << true;
    }
    void personalizedDisplayName()
    {
        QFETCH(QString, name);
        QFETCH(bool, personalized);
        // Three checks per row: the raw name, the sanitised name, and the sanitised name compared
        // with User ignoring case. All three must give the same answer.
        QCOMPARE(ProfileReadinessScorer::isPersonalizedDisplayName(name), personalized);
        const QString stored = SettingsStore::sanitizedProfileDisplayName(name);
        QCOMPARE(ProfileReadinessScorer::isPersonalizedDisplayName(stored), personalized);
        QCOMPARE(stored.compare(QLatin1String("User"), Qt::CaseInsensitive) != 0, personalized);
    }

    void personalizedAvatar_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("custom");
        QTest::addColumn<bool>("personalized");
        QTest::newRow("default preset") << "person.crop.circle.fill" << false << false;
        // Unknown ids and the capitalised Sparkles fall back to the default preset, so preset
        // matching is exact in letter case.
        QTest::newRow("unknown id reads as default") << "nonsense" << false << false;
        QTest::newRow("preset in other letter case") << "Sparkles" << false << false;
        QTest::newRow("empty id") << "" << false << false;
        QTest::newRow("another preset") << "sparkles" << false << true;
        QTest::newRow("custom picture wins") << "person.crop.circle.fill" << true << true;
    }
    void personalizedAvatar()
    {
        QFETCH(QString, id);
        QFETCH(bool, custom);
        QFETCH(bool, personalized);
        QCOMPARE(ProfileReadinessScorer::isPersonalizedAvatar(id, custom), personalized);
    }

    void checklist_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("accessibility");
        QTest::addColumn<int>("historyCount");
        QTest::addColumn<int>("completed");
        QTest::addColumn<bool>("permissions");
        // Permissions need both microphone and accessibility. The dictation step needs at least
        // one history entry, however old. The profile step follows the name, so User blocks it.
        QTest::newRow("fresh") << "User" << false << false << 0 << 0 << false;
        QTest::newRow("one permission is not the step") << "Ana" << true << false << 3 << 2 << false;
        QTest::newRow("an old entry counts") << "User" << true << true << 1 << 2 << true;
        QTest::newRow("all") << "Ana" << true << true << 5 << 3 << true;
    }
    void checklist()
    {
        QFETCH(QString, name);
        QFETCH(bool, microphone);
        QFETCH(bool, accessibility);
        QFETCH(int, historyCount);
        QFETCH(int, completed);
        QFETCH(bool, permissions);
        const OnboardingChecklist checklist = OnboardingChecklist::evaluate(name, microphone, accessibility, historyCount);
        QCOMPARE(checklist.completedCount(), completed);
        QCOMPARE(checklist.permissions, permissions);
        // Any positive history count marks the dictation test done.
        QCOMPARE(checklist.dictationTest, historyCount > 0);
    }

    void itemRawValuesRoundTrip()
    {
        // Each item's raw text must parse back to the same item; the capitalised spelling below is
        // rejected.
        for (Item item : profileReadinessItemAllCases())
            QCOMPARE(profileReadinessItemFromRawValue(rawValue(item)), std::optional<Item>(item));
        QCOMPARE(profileReadinessItemFromRawValue(QStringLiteral("DisplayName")), std::optional<Item>());
    }
};

// No widgets are made, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(ProfileReadinessScorerTest)
#include "tst_profilereadinessscorer.moc"
