// Renders the Profile page and each step of the onboarding wizard in the
// four looks into <build>/screenshots/profile/ for people to look at.

#include "design/animatedbackdropview.h"
#include "profile/onboardingwizard.h"
#include "profile/profileavatareditor.h"
#include "profile/profilepage.h"

#include "profileflowrig.h"
#include "screenshotsupport.h"

#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

using namespace ProfileTest;

namespace {

// Paints a 480 by 480 sky gradient with two dark ellipses, giving the avatar import a picture
// whose centre and edges differ.
QImage portrait()
{
    QImage image(480, 480, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 480);
    sky.setColorAt(0, QColor(70, 130, 180));
    sky.setColorAt(1, QColor(250, 200, 150));
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(60, 45, 40));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(240, 200), 90, 100);
    p.drawEllipse(QPointF(240, 470), 170, 140);
    return image;
}

// A picture that shows something: not one flat colour.
bool hasContent(const QImage &image)
{
    if (image.isNull())
        return false;
    // Compares every 17th pixel, across and down, with the centre pixel; one difference proves
    // content. A null image, or one colour at every sampled pixel, returns false.
    const QRgb first = image.pixel(image.width() / 2, image.height() / 2);
    for (int y = 0; y < image.height(); y += 17)
        for (int x = 0; x < image.width(); x += 17)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

// The microphone answer is fixed, the accessibility reason is always a Wayland session, and the
// picker returns the string that pick points to. With a null pick it returns no file. The string
// is read at call time, so it must outlive the services.
ProfileServices services(FlowRig &rig, bool microphone, QString *pick = nullptr)
{
    ProfileServices s;
    s.avatarStorage = ProfileAvatarStorage(rig.murmoFolder() + QStringLiteral("/profile"));
    s.microphoneCheck = [microphone] { return microphone; };
    s.accessibilityReason = [] { return AccessibilityUnavailableReason::waylandSession; };
    s.pickImageFile = [pick](QWidget *, AppLanguage) -> std::optional<QString> {
        return pick ? std::optional<QString>(*pick) : std::nullopt;
    };
    return s;
}

} // namespace

class ProfileScreenshots : public QObject
{
    Q_OBJECT

private slots:
    void page_data()
    {
        QTest::addColumn<bool>("withAvatar");
        QTest::newRow("page-without-avatar") << false;
        QTest::newRow("page-with-avatar") << true;
    }
    void page()
    {
        QFETCH(bool, withAvatar);
        // Each look sets its appearance and gives the rig its language, so one data row yields one
        // image per look.
        for (const Screenshots::Look &look : Screenshots::allLooks) {
            look.applyAppearance();
            FlowRig rig(look.language, withAvatar, withAvatar ? 3 : 0);
            QString pick = rig.dir.filePath(QStringLiteral("portrait.jpg"));
            QVERIFY(writeFile(pick, encode(portrait(), "jpeg")));
            if (withAvatar) {
                rig.settings->setProfileDisplayName(QStringLiteral("Ana Maria"));
                rig.settings->markOnboardingCompleted();
            }
            ProfilePage page(rig.flow.get(), rig.settings.get(), [] {}, services(rig, withAvatar, &pick));
            MurmoPalette::followAppearance(&page);
            // Fixes the backdrop's elapsed time at 6.0, so its animation is drawn the same way in
            // every shot.
            page.backdrop()->setElapsedOverride(6.0);
            page.resize(880, 1000);
            page.show();
            QTRY_VERIFY(page.microphone()->known());
            if (withAvatar) {
                QSignalSpy done(page.avatarEditor(), &ProfileAvatarEditor::importFinished);
                // Starts the import directly, without a button click, and waits up to five seconds
                // for a successful finish. processEvents then lets the refresh steps it queued
                // reach the widgets before the shot.
                page.avatarEditor()->importAvatar();
                QVERIFY(done.wait(5000));
                QVERIFY(done.first().first().toBool());
                QCoreApplication::processEvents();
            }
            const QImage shot = Screenshots::save(&page, QStringLiteral("profile"), QString::fromLatin1(QTest::currentDataTag()), look);
            QVERIFY(hasContent(shot));
        }
    }

    void wizard_data()
    {
        QTest::addColumn<OnboardingStep>("step");
        // With a test dictation that failed: its reason under the button.
        QTest::addColumn<bool>("failedTest");
        QTest::newRow("wizard-profile") << OnboardingStep::profile << false;
        QTest::newRow("wizard-permissions") << OnboardingStep::permissions << false;
        QTest::newRow("wizard-dictation-test") << OnboardingStep::dictationTest << false;
        QTest::newRow("wizard-dictation-failed") << OnboardingStep::dictationTest << true;
    }
    void wizard()
    {
        QFETCH(OnboardingStep, step);
        QFETCH(bool, failedTest);
        for (const Screenshots::Look &look : Screenshots::allLooks) {
            look.applyAppearance();
            // The dictation-test rows get two history entries. markOnboardingAdvanced sets the
            // step that the wizard must open on, which the QCOMPARE below confirms.
            FlowRig rig(look.language, false, step == OnboardingStep::dictationTest ? 2 : 0);
            rig.settings->setProfileDisplayName(QStringLiteral("Ana Maria"));
            rig.settings->setProfileAvatarID(QStringLiteral("waveform.circle.fill"));
            rig.settings->markOnboardingAdvanced(step);
            OnboardingWizard wizard(rig.flow.get(), rig.settings.get(), [] {}, services(rig, false));
            wizard.backdrop()->setElapsedOverride(6.0);
            wizard.resize(OnboardingWizard::minimumWidth, OnboardingWizard::minimumHeight);
            wizard.show();
            QTRY_VERIFY(wizard.microphone()->known());
            QCOMPARE(wizard.currentStep(), step);
            if (failedTest) {
                // Denying the microphone before the click makes the test dictation fail; the shot
                // waits until the reason text has appeared.
                rig.microphone->permission = ProfileTest::Microphone::Permission::deny;
                QTest::mouseClick(wizard.dictationButton(), Qt::LeftButton);
                QTRY_VERIFY(!wizard.dictationErrorText().isEmpty());
            }
            const QImage shot = Screenshots::save(&wizard, QStringLiteral("profile"), QString::fromLatin1(QTest::currentDataTag()), look);
            QVERIFY(hasContent(shot));
        }
    }
};

QTEST_MAIN(ProfileScreenshots)
#include "tst_profilescreenshots.moc"
