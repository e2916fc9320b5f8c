// Every page of the Studio as the user meets it in the real window, the
// onboarding wizard and the tray popup: at the smallest size and at the
// Studio's default size, with ordinary texts and with a 200-character word
// without a break in every field that shows the user's own text (a
// transcript, a path, an address, an app name, a name, an error). Nothing
// may be cut off out of reach and no page may need sideways scrolling.
// Pictures of the smallest window and of the long word, in the four looks,
// go to <build>/screenshots/<page>/.

#include "studiolayoutrig.h"

#include "history/historypage.h"
#include "profile/onboardingwizard.h"
#include "shell/menubarpopupview.h"

using namespace StudioLayoutRig;

class StudioLayoutTest : public QObject
{
    Q_OBJECT

private slots:
    // The smallest window still gives the History page the room its two
    // panels and its action bar need, and the window opens larger.
    void minimumSizeHoldsTheHistoryPage()
    {
        Studio studio(Scene::ordinary);
        studio.show(StudioDestination::history);
        QVERIFY(studio.window->width() >= studio.window->minimumWidth());
        studio.window->resize(studio.window->minimumSize());
        settle();
        auto *page = qobject_cast<HistoryPage *>(studio.window->page());
        QVERIFY(page);
        QVERIFY2(page->width() >= HistoryPage::minimumPageSize.width()
                     && page->height() >= HistoryPage::minimumPageSize.height(),
                 qPrintable(QStringLiteral("%1×%2").arg(page->width()).arg(page->height())));
    }

    void everyPageIsReachable_data() { addScenes(); }

    void everyPageIsReachable()
    {
        QFETCH(int, scene);
        const Scene s = Scene(scene);
        Studio studio(s);
        QVERIFY(studio.dictate(s));
        const QSize defaultSize(MurmoStudioWindow::defaultWidth, MurmoStudioWindow::defaultHeight);
        QStringList faults;
        for (const Screenshots::Look &look : Screenshots::allLooks) {
            look.applyAppearance();
            studio.rig.settings->setUiLanguage(look.language);
            for (const Shot &shot : kShots) {
                studio.show(shot.destination);
                QVERIFY(prepareShot(studio, shot));
                // The layout does not depend on the colours: the second size
                // once per language.
                QList<QSize> sizes{studio.window->minimumSize()};
                if (look.scheme == AppColorScheme::light)
                    sizes << defaultSize;
                for (const QSize &size : sizes) {
                    studio.window->resize(size);
                    settle();
                    collectFaults(faults, studio.window.get(),
                                  QLatin1String(shot.folder) + QLatin1Char('/') + QLatin1String(shot.name), s, look);
                }
                studio.window->resize(studio.window->minimumSize());
                const QString name = QLatin1String(shot.name) + QLatin1Char('-') + sceneName(s);
                QVERIFY(!Screenshots::save(studio.window.get(), QLatin1String(shot.folder), name, look).isNull());
            }
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 40).join(QLatin1Char('\n'))));
    }

    // Starting a recording with a long transcript on the page leaves the
    // page where it is: the Stop button stays in view.
    void startingARecordingKeepsThePageInPlace()
    {
        Studio studio(Scene::longToken);
        QVERIFY(FlowRig::dictateAndSettle(studio.rig, *studio.flow, kToken));
        studio.show(StudioDestination::dictationLive);
        studio.window->resize(studio.window->minimumSize());
        settle();
        auto *button = studio.window->page()->findChild<QAbstractButton *>(QStringLiteral("dictationButton"));
        QVERIFY(button && button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(studio.flow->state().is(DictationState::Kind::recording));
        settle();
        QScrollArea *scroll = studio.pageScrollArea();
        QCOMPARE(scroll->horizontalScrollBar()->value(), 0);
        const QRect shown(button->mapTo(scroll->viewport(), QPoint(0, 0)), button->size());
        QVERIFY2(scroll->viewport()->rect().contains(shown), qPrintable(LayoutCheck::rectText(shown)));
        QVERIFY2(LayoutCheck::problems(studio.window.get()).isEmpty(),
                 qPrintable(LayoutCheck::problems(studio.window.get()).join(QLatin1Char('\n'))));
    }

    void onboardingWizardIsReachable_data() { addScenes(); }

    void onboardingWizardIsReachable()
    {
        QFETCH(int, scene);
        const Scene s = Scene(scene);
        Stage stage(s);
        QVERIFY(stage.dictate(s));
        ProfileServices services;
        services.microphoneCheck = [] { return false; };
        services.accessibilityReason = [] { return AccessibilityUnavailableReason::waylandSession; };
        QStringList faults;
        for (OnboardingStep step : {OnboardingStep::profile, OnboardingStep::permissions, OnboardingStep::dictationTest}) {
            // The wizard opens at the step the user last reached.
            stage.rig.settings->setHasCompletedOnboarding(false);
            stage.rig.settings->setOnboardingLastStep(step);
            OnboardingWizard wizard(stage.flow.get(), stage.rig.settings.get(), [] {}, services);
            wizard.backdrop()->setElapsedOverride(6.0);
            wizard.resize(wizard.minimumSize());
            for (const Screenshots::Look &look : Screenshots::allLooks) {
                look.applyAppearance();
                stage.rig.settings->setUiLanguage(look.language);
                wizard.show();
                QTRY_VERIFY(wizard.microphone()->known());
                QCOMPARE(wizard.currentStep(), step);
                settle();
                const QString name = QStringLiteral("wizard-") + rawValue(step);
                collectFaults(faults, &wizard, name, s, look);
                if (s == Scene::longToken)
                    QVERIFY(!Screenshots::save(&wizard, QStringLiteral("profile"), name + QStringLiteral("-long-token"), look)
                                 .isNull());
            }
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 40).join(QLatin1Char('\n'))));
    }

    void popupIsReachable_data() { addScenes(); }

    void popupIsReachable()
    {
        QFETCH(int, scene);
        const Scene s = Scene(scene);
        Stage stage(s);
        QVERIFY(stage.dictate(s));
        StudioRouter router;
        MenuBarPopupView::Dependencies deps;
        deps.flowManager = stage.flow.get();
        deps.settings = stage.rig.settings.get();
        deps.router = &router;
        deps.quit = [] {};
        MenuBarPopupView popup(deps);
        popup.move(0, 0);
        QStringList faults;
        for (const Screenshots::Look &look : Screenshots::allLooks) {
            look.applyAppearance();
            stage.rig.settings->setUiLanguage(look.language);
            popup.show();
            settle();
            QCOMPARE(popup.width(), MenuBarPopupView::popupWidth);
            collectFaults(faults, &popup, QStringLiteral("popup"), s, look);
            if (s == Scene::longToken)
                QVERIFY(!Screenshots::save(&popup, QStringLiteral("shell"), QStringLiteral("popup-long-token"), look).isNull());
            popup.hide();
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 40).join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(StudioLayoutTest)
#include "tst_studiolayout.moc"
