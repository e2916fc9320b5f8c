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
#include "profile/profilepage.h"
#include "profile/profilewidgets.h"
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

    // A name wider than its field shows from its first letter whenever the
    // field is not being edited: on the Profile page at the smallest and the
    // default size, after an edit that ended at the name's end, and in the
    // wizard's first step.
    void aLongNameShowsItsStart()
    {
        const QString name = QStringLiteral("Maximilian-Alexander Constantinescu-Wolkenstein");
        Studio studio(Scene::ordinary);
        studio.rig.settings->setProfileDisplayName(name);
        const QString stored = studio.rig.settings->profileDisplayName();
        QVERIFY(name.startsWith(stored));
        // Where the name's first letter lies in the field as painted: the
        // cursor's place less the letters before it; at the left margin
        // unless scrolled.
        const auto firstLetterX = [](QLineEdit *edit) {
            // The line edit scrolls as it paints.
            edit->repaint();
            const QString before = edit->text().left(edit->cursorPosition());
            return edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x()
                - edit->fontMetrics().horizontalAdvance(before);
        };
        const auto startShows = [&](QLineEdit *edit, const QString &where) {
            QVERIFY2(edit->fontMetrics().horizontalAdvance(edit->text()) > edit->width(),
                     qPrintable(where + QStringLiteral(": the name fits, nothing to show")));
            const int x = firstLetterX(edit);
            QVERIFY2(x >= 0 && x <= 6, qPrintable(QStringLiteral("%1: the first letter at x = %2").arg(where).arg(x)));
        };
        const QSize defaultSize(MurmoStudioWindow::defaultWidth, MurmoStudioWindow::defaultHeight);
        for (const Screenshots::Look &look : Screenshots::allLooks) {
            look.applyAppearance();
            studio.rig.settings->setUiLanguage(look.language);
            studio.show(StudioDestination::profile);
            auto *page = qobject_cast<ProfilePage *>(studio.window->page());
            QVERIFY(page);
            QLineEdit *edit = page->nameField()->lineEdit();
            QCOMPARE(edit->text(), stored);
            for (const auto &[size, label] : {std::pair{studio.window->minimumSize(), "minimum"},
                                              std::pair{defaultSize, "default"}}) {
                studio.window->resize(size);
                settle();
                if (QScrollArea *scroll = studio.pageScrollArea())
                    scroll->ensureWidgetVisible(edit);
                settle();
                startShows(edit, QStringLiteral("Profile page at the %1 size, %2").arg(label, look.name()));
                if (QTest::currentTestFailed())
                    return;
                QVERIFY(!Screenshots::save(studio.window.get(), QStringLiteral("profile"),
                                           QStringLiteral("page-long-name-") + QLatin1String(label), look)
                             .isNull());
            }

            // Edited at its end, the name shows its end while the field has
            // the focus, its start once the focus moves on.
            QApplication::setActiveWindow(studio.window.get());
            QVERIFY(QTest::qWaitForWindowActive(studio.window.get()));
            edit->setFocus(Qt::TabFocusReason);
            QTest::keyClick(edit, Qt::Key_End);
            QTest::keyClick(edit, Qt::Key_Backspace);
            QTest::keyClick(edit, Qt::Key_X);
            QCOMPARE(studio.rig.settings->profileDisplayName(), stored.chopped(1) + QLatin1Char('x'));
            QVERIFY(firstLetterX(edit) < 0);
            QTest::keyClick(edit, Qt::Key_Tab);
            QVERIFY(!edit->hasFocus());
            startShows(edit, QStringLiteral("Profile page after an edit, %1").arg(look.name()));
            if (QTest::currentTestFailed())
                return;
            studio.rig.settings->setProfileDisplayName(name);
            startShows(edit, QStringLiteral("Profile page after a change elsewhere, %1").arg(look.name()));
            if (QTest::currentTestFailed())
                return;
        }

        ProfileServices services;
        services.microphoneCheck = [] { return false; };
        services.accessibilityReason = [] { return AccessibilityUnavailableReason::waylandSession; };
        studio.rig.settings->setHasCompletedOnboarding(false);
        studio.rig.settings->setOnboardingLastStep(OnboardingStep::profile);
        OnboardingWizard wizard(studio.flow.get(), studio.rig.settings.get(), [] {}, services);
        wizard.backdrop()->setElapsedOverride(6.0);
        wizard.resize(wizard.minimumSize());
        for (const Screenshots::Look &look : Screenshots::allLooks) {
            look.applyAppearance();
            studio.rig.settings->setUiLanguage(look.language);
            wizard.show();
            settle();
            startShows(wizard.nameField()->lineEdit(), QStringLiteral("wizard, %1").arg(look.name()));
            if (QTest::currentTestFailed())
                return;
            QVERIFY(!Screenshots::save(&wizard, QStringLiteral("profile"), QStringLiteral("wizard-long-name"), look)
                         .isNull());
        }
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
