/*
 * Drives the profile page as a user would, over a FlowRig that supplies the flow, the settings
 * store and test hooks. It checks the checklist, readiness score, recommendations, resume buttons,
 * shared name field and avatar upload flow. The Page helper builds a shown ProfilePage whose
 * services use a microphone answer fixed at construction and a file pick that the test sets just
 * before clicking upload. Most tests change rig or store state while the page is open and expect
 * the widgets to follow without being rebuilt. Two tests also open an OnboardingWizard on the same
 * store to check that changes reach both screens.
 */
#include "profile/onboardingwizard.h"
#include "profile/profileavatareditor.h"
#include "profile/profileavatarimageloader.h"
#include "profile/profilepage.h"
#include "profile/profileprogress.h"
#include "profile/profilewidgets.h"
#include "design/studiobuttonstyle.h"

#include "profileflowrig.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QtTest>

using namespace ProfileTest;

namespace {

// Looks up the English text for a key, so expected strings follow the translation tables instead
// of being spelled out here.
const auto en = [](L10n::Key key) { return L10n::text(key, AppLanguage::en); };

// A page over a rig; the picker hands out whatever file the test names.
struct Page
{
    // The rig is held by reference and the page is built from its flow and settings, so the rig
    // must outlive the Page.
    FlowRig &rig;
    // Counts calls to the resume callback given to the page; each click on either resume button
    // should add one.
    int resumes = 0;
    // The path that the next picker call returns; an empty string makes the picker return no file.
    QString nextPick;
    std::unique_ptr<ProfilePage> page;

    // The answer the microphone check gives. It is copied when services() builds the check, so
    // changing it later does not reach an existing page.
    bool microphone;

    Page(FlowRig &rig, bool microphone = false)
        : rig(rig)
        , microphone(microphone)
    {
        // The page is built here rather than in the initializer list. Members are initialised in
        // declaration order and microphone comes after page, so building it in the list would make
        // services() read microphone before it is set.
        page = std::make_unique<ProfilePage>(rig.flow.get(), rig.settings.get(), [this] { ++resumes; }, services());
        page->resize(900, 1200);
        page->show();
        // The lambda gives the test macro's early return a void function to leave. If the wait
        // times out, the failure is recorded and construction still finishes.
        [&] { QTRY_VERIFY(page->microphone()->known()); }();
    }
    ProfilePage *operator->() const { return page.get(); }

    ProfileServices services()
    {
        ProfileServices services;
        // Avatar files go under the rig's app folder in a profile subfolder; the upload tests
        // later look there for avatar-original and avatar-thumb files.
        services.avatarStorage = ProfileAvatarStorage(rig.murmoFolder() + QStringLiteral("/profile"));
        services.microphoneCheck = [granted = microphone] { return granted; };
        // Captures this, so a wizard that is given these services must not outlive the Page.
        services.pickImageFile = [this](QWidget *, AppLanguage) -> std::optional<QString> {
            if (nextPick.isEmpty())
                return std::nullopt;
            return nextPick;
        };
        return services;
    }

    // Upload through the editor and wait for the import to end.
    bool upload(const QString &path)
    {
        nextPick = path;
        // The spy is attached before the click so that a signal emitted during the click is not
        // missed. The first argument of importFinished is the success flag returned below.
        QSignalSpy finished(page->avatarEditor(), &ProfileAvatarEditor::importFinished);
        QTest::mouseClick(page->avatarEditor()->uploadButton(), Qt::LeftButton);
        // Gives up after five seconds and reports failure, so a hung import fails the caller's
        // QVERIFY instead of blocking the test.
        if (!finished.wait(5000))
            return false;
        return finished.first().first().toBool();
    }
};

// Maps the keys to English texts in the given order; the tests compare this list against the
// page's recommendation order exactly.
QStringList recommendations(std::initializer_list<L10n::Key> keys)
{
    QStringList texts;
    for (L10n::Key key : keys)
        texts << en(key);
    return texts;
}

} // namespace

class ProfilePageTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row sets the name, avatar id, microphone answer, the rig's trusted flag and history
    // count. It then expects the progress line, the three checklist marks in order profile,
    // permissions, dictation test, the score and the recommendations. In the middle row only
    // trusted is false and accessibility is the only thing left, which ties trusted to the
    // accessibility item.
    void checklistAndReadiness_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<int>("history");
        QTest::addColumn<QString>("progress");
        QTest::addColumn<QStringList>("marks");
        QTest::addColumn<QString>("score");
        QTest::addColumn<QStringList>("recommended");

        const QString check = QStringLiteral("checkmark.circle.fill");
        const QString open = QStringLiteral("circle");
        using K = L10n::Key;
        // A fresh profile recommends all five items, with microphone, accessibility and dictation
        // listed before display name and avatar.
        QTest::newRow("fresh") << "User" << "person.crop.circle.fill" << false << false << 0 << "Progress: 0/3"
                               << QStringList{ open, open, open } << "0/100"
                               << recommendations({ K::profileRecommendationMicrophone,
                                                    K::profileRecommendationAccessibility,
                                                    K::profileRecommendationDictation,
                                                    K::profileRecommendationDisplayName,
                                                    K::profileRecommendationAvatar });
        QTest::newRow("Ana, voice, microphone, older history")
            << "Ana" << "waveform.circle.fill" << true << false << 2 << "Progress: 2/3"
            << QStringList{ check, open, check } << "80/100"
            << recommendations({ K::profileRecommendationAccessibility });
        // An empty recommendation list is what the last check of the test expects to switch on the
        // ready message.
        QTest::newRow("everything") << "Ana" << "sparkles" << true << true << 1 << "Progress: 3/3"
                                    << QStringList{ check, check, check } << "100/100" << QStringList{};
    }
    void checklistAndReadiness()
    {
        QFETCH(QString, name);
        QFETCH(QString, avatar);
        QFETCH(bool, microphone);
        QFETCH(bool, trusted);
        QFETCH(int, history);
        QFETCH(QString, progress);
        QFETCH(QStringList, marks);
        QFETCH(QString, score);
        QFETCH(QStringList, recommended);

        FlowRig rig(AppLanguage::en, trusted, history);
        // Settings are written before the Page is built, so the page starts from them instead of
        // reacting to a change.
        rig.settings->setProfileDisplayName(name);
        rig.settings->setProfileAvatarID(avatar);
        Page page(rig, microphone);
        // QTRY waits for the progress line to settle. The remaining checks are plain compares that
        // run after it has.
        QTRY_COMPARE(page->progressText(), progress);
        QCOMPARE(page->checklistSymbols(), marks);
        QCOMPARE(page->scoreText(), score);
        QCOMPARE(page->recommendationTexts(), recommended);
        QCOMPARE(page->showsReadyMessage(), recommended.isEmpty());
    }

    // Only the microphone is met at first, giving 20/100. Each fact added while the page is open
    // adds 20 at once: a history entry brings 40, and accessibility brings 60. Accessibility also
    // completes the permissions step, so progress reads 2/3.
    void factsChangingWhileOpenShowAtOnce()
    {
        FlowRig rig;
        Page page(rig, true);
        QCOMPARE(page->scoreText(), QStringLiteral("20/100"));
        rig.addHistoryEntry();
        QCOMPARE(page->scoreText(), QStringLiteral("40/100"));
        rig.grantAccessibility();
        QCOMPARE(page->scoreText(), QStringLiteral("60/100"));
        QCOMPARE(page->progressText(), QStringLiteral("Progress: 2/3"));
        // Raises an avatar error in English before the language switch. After the switch the alert
        // title is retranslated, while the message passed in is kept word for word.
        page->avatarEditor()->failed(QStringLiteral("message made in English"));
        rig.settings->setUiLanguage(AppLanguage::ro);
        const auto ro = [](L10n::Key key) { return L10n::text(key, AppLanguage::ro); };
        QCOMPARE(page->progressText(), QStringLiteral("Progres: 2/3"));
        QCOMPARE(page->resumeButtons()[0]->text(), ro(L10n::Key::profileResumeOnboarding));
        QCOMPARE(page->avatarEditor()->uploadButton()->text(), ro(L10n::Key::profileUploadAvatar));
        // Standard is the expected Romanian label of the default preset in the picker.
        QCOMPARE(page->avatarEditor()->presetPicker()->currentText(), QStringLiteral("Standard"));
        QCOMPARE(page->nameField()->lineEdit()->placeholderText(), ro(L10n::Key::settingsDisplayNamePlaceholder));
        QCOMPARE(page->avatarAlert()->box()->text(), ro(L10n::Key::profileAvatarErrorTitle));
        QCOMPARE(page->avatarAlert()->box()->informativeText(), QStringLiteral("message made in English"));
        // Microphone, accessibility and dictation are met, so the first recommendation still open
        // is the display name.
        QCOMPARE(page->recommendationTexts().first(), L10n::text(L10n::Key::profileRecommendationDisplayName, AppLanguage::ro));
    }

    void resumeFollowsTheReminder()
    {
        FlowRig rig;
        Page page(rig);
        // The button pointers are taken once, before any state change. The page must update these
        // same widgets rather than replace them.
        const auto buttons = page->resumeButtons();
        QVERIFY(!buttons[0]->isHidden() && !buttons[1]->isHidden());
        QTest::mouseClick(buttons[0], Qt::LeftButton);
        QTest::mouseClick(buttons[1], Qt::LeftButton);
        QCOMPARE(page.resumes, 2);
        // Skipping a step leaves onboarding open, so resuming stays offered.
        rig.settings->markOnboardingSkipped(OnboardingStep::permissions);
        QVERIFY(!buttons[0]->isHidden());
        // Completing onboarding hides both buttons.
        rig.settings->markOnboardingCompleted();
        QVERIFY(buttons[0]->isHidden() && buttons[1]->isHidden());
        rig.settings->resetOnboarding();
        rig.settings->setOnboardingVersion(2);
        QVERIFY(buttons[0]->isHidden());
    }

    // One store behind both fields: typing in one shows in the other once
    // that one is not being edited; the one being edited keeps what is typed.
    void nameFieldKeepsTypingAndFollowsTheStore()
    {
        FlowRig rig;
        Page page(rig);
        // The wizard shares the rig's store and uses the Page's services, so it is declared after
        // page and destroyed first.
        OnboardingWizard wizard(rig.flow.get(), rig.settings.get(), {}, page.services());
        wizard.show();
        QLineEdit *typed = wizard.nameField()->lineEdit();
        QLineEdit *other = page->nameField()->lineEdit();
        wizard.activateWindow();
        typed->setFocus();
        // The field being edited is the one that keeps raw text, so the test waits until the
        // wizard's field really has focus before typing.
        QTRY_VERIFY(typed->hasFocus());
        typed->selectAll();
        // Typing "Ana " stores the trimmed "Ana". The focused field keeps the trailing space,
        // while the page's field shows the stored value.
        QTest::keyClicks(typed, QStringLiteral("Ana "));
        QCOMPARE(rig.settings->profileDisplayName(), QStringLiteral("Ana"));
        QCOMPARE(typed->text(), QStringLiteral("Ana "));
        QCOMPARE(other->text(), QStringLiteral("Ana"));
        // The field now holds Ana, two spaces, Maria. The store keeps "Ana Maria", so a run of
        // inner spaces becomes one space.
        QTest::keyClicks(typed, QStringLiteral(" Maria"));
        QCOMPARE(rig.settings->profileDisplayName(), QStringLiteral("Ana Maria"));
        QCOMPARE(other->text(), QStringLiteral("Ana Maria"));
        // Editing ends: the field shows what is stored.
        QTest::keyClicks(typed, QStringLiteral("   "));
        // Return ends the edit: the trailing blanks typed after Ana Maria are dropped and the
        // field resets to the stored value.
        QTest::keyClick(typed, Qt::Key_Return);
        QCOMPARE(typed->text(), QStringLiteral("Ana Maria"));
    }

    // The custom avatar through the editor: upload, a refused upload that
    // keeps it, removal.
    void avatarUploadRefusalAndRemoval()
    {
        FlowRig rig;
        Page page(rig);
        ProfileAvatarEditor *editor = page->avatarEditor();
        // With no custom picture stored, remove starts disabled and the preview shows the default
        // preset.
        QVERIFY(!editor->removeButton()->isEnabled());
        QCOMPARE(editor->preview()->presetSymbol(), QStringLiteral("person.crop.circle.fill"));

        const QString picked = rig.dir.filePath(QStringLiteral("me.png"));
        QVERIFY(writeFile(picked, encode(solid(400, 1000, Qt::darkGreen), "png")));
        QVERIFY(page.upload(picked));
        // The original is stored as avatar-original with the source's png extension, as a path
        // relative to the app folder.
        QCOMPARE(rig.settings->profileAvatarImageRelativePath(), std::optional<QString>("profile/avatar-original.png"));
        // A 400 by 1000 picture gives a 38 by 96 thumbnail. The height fits 96 and the width keeps
        // the 0.4 ratio: 38.4, cut to 38.
        QCOMPARE(editor->preview()->thumbnail().size(), QSize(38, 96));
        QVERIFY(editor->removeButton()->isEnabled());
        QVERIFY(page->progress()->hasCustomAvatar());
        QVERIFY(!page->recommendationTexts().contains(en(L10n::Key::profileRecommendationAvatar)));

        // A preset chosen meanwhile is stored, the picture stays shown.
        editor->presetPicker()->setCurrentIndex(1);
        // setCurrentIndex does not emit activated, which Qt sends only on user interaction. The
        // test emits it by hand to run the page's handler; index 1 is the briefcase preset.
        editor->presetPicker()->activated(1);
        QCOMPARE(rig.settings->profileAvatarID(), QStringLiteral("briefcase.circle.fill"));
        QVERIFY(!editor->preview()->thumbnail().isNull());

        const QString broken = rig.dir.filePath(QStringLiteral("broken.jpg"));
        QVERIFY(writeFile(broken, "not a picture"));
        // A refused upload leaves the earlier picture's stored path and preview as they were.
        QVERIFY(!page.upload(broken));
        QTRY_VERIFY(page->avatarAlert()->box());
        QCOMPARE(page->avatarAlert()->message(), en(L10n::Key::profileAvatarErrorDecodeFailed));
        QCOMPARE(page->avatarAlert()->box()->text(), en(L10n::Key::profileAvatarErrorTitle));
        QCOMPARE(rig.settings->profileAvatarImageRelativePath(), std::optional<QString>("profile/avatar-original.png"));
        QVERIFY(!editor->preview()->thumbnail().isNull());
        // Clicking OK dismisses the alert; the QTRY then waits for its message to be cleared.
        page->avatarAlert()->box()->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(page->avatarAlert()->message().isEmpty());

        // Removing deletes both the original and the thumbnail files and clears the stored path.
        // The preview falls back to the briefcase preset chosen earlier, not to the default.
        QTest::mouseClick(editor->removeButton(), Qt::LeftButton);
        QCOMPARE(rig.settings->profileAvatarImageRelativePath(), std::optional<QString>());
        QVERIFY(!QFileInfo::exists(rig.murmoFolder() + QStringLiteral("/profile/avatar-original.png")));
        QVERIFY(!QFileInfo::exists(rig.murmoFolder() + QStringLiteral("/profile/avatar-thumb.jpg")));
        QVERIFY(editor->preview()->thumbnail().isNull());
        QCOMPARE(editor->preview()->presetSymbol(), QStringLiteral("briefcase.circle.fill"));
        QVERIFY(!editor->removeButton()->isEnabled());
    }

    // What a refused upload says names why: a file that cannot be read, a
    // kind of picture this machine cannot read, a damaged picture.
    void refusedUploadsSayWhy_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<L10n::Key>("message");
        const QByteArray jpeg = encode(solid(640, 480, Qt::darkGreen), "jpeg", 100);
        // An empty name means no file is written, so the picker hands out a path that does not
        // exist.
        QTest::newRow("vanished") << "" << QByteArray() << L10n::Key::profileAvatarErrorUnreadableFile;
        // The svg and text rows expect different messages: a picture type that cannot be read
        // here, versus a file that is not a supported type at all.
        QTest::newRow("svg") << "logo.svg" << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"/>")
                             << L10n::Key::profileAvatarErrorUnreadableImageType;
        // Half of a valid JPEG keeps its start but loses the rest, and must be reported as
        // damaged.
        QTest::newRow("half a JPEG") << "cut.jpg" << jpeg.left(jpeg.size() / 2)
                                     << L10n::Key::profileAvatarErrorDamagedImage;
        QTest::newRow("a text file") << "notes.txt" << QByteArray("hello")
                                     << L10n::Key::profileAvatarErrorUnsupportedType;
    }
    void refusedUploadsSayWhy()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(L10n::Key, message);
        FlowRig rig;
        Page page(rig);
        const QString picked = rig.dir.filePath(name.isEmpty() ? QStringLiteral("gone.png") : name);
        if (!name.isEmpty())
            QVERIFY(writeFile(picked, bytes));
        QVERIFY(!page.upload(picked));
        QTRY_VERIFY(page->avatarAlert()->box());
        QCOMPARE(page->avatarAlert()->message(), en(message));
        // Every refusal on a fresh profile leaves no custom picture stored.
        QCOMPARE(rig.settings->profileAvatarImageRelativePath(), std::optional<QString>());
    }

    // A picture of the same type keeps both paths, so the store says
    // nothing; every screen showing the avatar still gets the new one.
    void sameTypeReimportReachesOtherScreens()
    {
        FlowRig rig;
        Page page(rig);
        OnboardingWizard wizard(rig.flow.get(), rig.settings.get(), {}, page.services());
        const QString first = rig.dir.filePath(QStringLiteral("a.png"));
        const QString second = rig.dir.filePath(QStringLiteral("b.png"));
        QVERIFY(writeFile(first, encode(solid(50, 50, Qt::red), "png")));
        QVERIFY(writeFile(second, encode(solid(50, 50, Qt::blue), "png")));
        QVERIFY(page.upload(first));
        // Both uploads are png, so the stored paths do not change and the sync version stays the
        // same.
        const qint64 version = rig.settings->profileSyncVersion();
        QVERIFY(page.upload(second));
        QCOMPARE(rig.settings->profileSyncVersion(), version);
        // Samples the centre of the 50 by 50 picture in the wizard, which never uploaded anything
        // itself. The loose thresholds leave room for colour drift in the stored thumbnail.
        const QColor shown = wizard.avatarEditor()->preview()->thumbnail().pixelColor(25, 25);
        QVERIFY2(shown.blue() > 200 && shown.red() < 60, qPrintable(shown.name()));
    }

    // A broken custom avatar is repaired in a refresh step; painting the
    // page writes nothing to the store.
    void paintingNeverWritesTheStore()
    {
        FlowRig rig;
        Page page(rig);
        const QString picked = rig.dir.filePath(QStringLiteral("me.png"));
        QVERIFY(writeFile(picked, encode(solid(80, 80, Qt::darkGreen), "png")));
        QVERIFY(page.upload(picked));
        // Runs the queued refresh steps now, before the thumbnail is deleted and before the spy
        // starts, so the spy counts only writes caused by painting.
        QCoreApplication::processEvents(); // the refresh steps the upload asked for
        // After this the store still names a thumbnail file that no longer exists.
        QFile::remove(rig.murmoFolder() + QStringLiteral("/profile/avatar-thumb.jpg"));

        QSignalSpy writes(rig.settings.get(), &SettingsStore::objectWillChange);
        // grab renders the page offscreen; together with update and processEvents, this covers the
        // painting paths.
        page->grab();
        page->update();
        QCoreApplication::processEvents();
        QCOMPARE(writes.count(), 0);

        // Hiding and showing the page runs a refresh. It clears the thumbnail path and drops the
        // custom-avatar status, so the avatar recommendation returns and remove turns off.
        page->hide();
        page->show();
        QVERIFY(writes.count() > 0);
        QCOMPARE(rig.settings->profileAvatarThumbnailRelativePath(), std::optional<QString>());
        QVERIFY(!page->progress()->hasCustomAvatar());
        QVERIFY(page->recommendationTexts().contains(en(L10n::Key::profileRecommendationAvatar)));
        QVERIFY(!page->avatarEditor()->removeButton()->isEnabled());
    }
};

QTEST_MAIN(ProfilePageTest)
#include "tst_profilepage.moc"
