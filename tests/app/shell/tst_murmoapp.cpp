#include "flowrig.h"
#include "screenshotsupport.h"

#include "design/systemcolorscheme.h"

#include "design/animatedbackdropview.h"
#include "design/studiobuttonstyle.h"
#include "history/historydates.h"
#include "history/historypage.h"
#include "profile/onboardingwizard.h"
#include "profile/profilepage.h"
#include "profile/profilewidgets.h"
#include "settings/l10n/l10n.h"
#include "shell/murmoapp.h"
#include "platform/trayhostwatch.h"
#include "shell/murmotrayicon.h"
#include "studio/murmostudiowindow.h"
#include "studio/studiosidebar.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QThreadPool>
#include <QTimer>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// A tray host that is there or not, as the test says.
class FakeTrayHosts : public TrayHostWatch
{
public:
    bool available = false;
    bool isAvailable() const override { return available; }
    bool canAppear() const override { return true; }
    void setAvailable(bool value)
    {
        available = value;
        emit availableChanged(value);
    }
};

// The application object over a controller of doubles; with `trayHosts`, a
// tray icon once they have a host.
struct App
{
    FlowRig::Rig rig;
    UpdateBackendDouble *updates = nullptr;
    int quits = 0;
    bool updatesConfigured;
    std::shared_ptr<FakeTrayHosts> trayHosts;
    std::unique_ptr<MurmoApp> app;

    explicit App(bool updatesConfigured = false, bool onboardingDone = true,
                 std::shared_ptr<FakeTrayHosts> trayHosts = {})
        : updatesConfigured(updatesConfigured)
        , trayHosts(std::move(trayHosts))
    {
        rig.settings->setHasCompletedOnboarding(onboardingDone);
        start();
    }

    // A later start, over the preferences this one left.
    void startAgain()
    {
        app.reset();
        rig.settings = std::make_unique<SettingsStore>(rig.prefs);
        start();
    }

    void start()
    {
        MurmoAppDependencies deps;
        deps.flow = rig.dependencies();
        deps.updateInfo = updatesConfigured ? UpdateBackendDouble::configured() : QVariantMap();
        deps.updateBackend = FlowRig::updates(updates);
        deps.trayIcon = trayHosts != nullptr;
        deps.trayHosts = trayHosts;
        deps.quit = [this] { ++quits; };
        app = std::make_unique<MurmoApp>(std::move(deps));
    }

    MurmoStudioWindow *studio() const { return app->studioWindow(); }
};

// What the window shows (its backing store) beside a fresh render of every
// widget in it: pixels where some channel differs by more than two levels.
int stalePixels(QWidget *window)
{
    const QImage shown = window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage fresh = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (shown.size() != fresh.size())
        return shown.width() * shown.height();
    int count = 0;
    for (int y = 0; y < shown.height(); ++y) {
        const auto *a = reinterpret_cast<const QRgb *>(shown.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(fresh.constScanLine(y));
        for (int x = 0; x < shown.width(); ++x) {
            count += std::abs(qRed(a[x]) - qRed(b[x])) > 2 || std::abs(qGreen(a[x]) - qGreen(b[x])) > 2
                || std::abs(qBlue(a[x]) - qBlue(b[x])) > 2;
        }
    }
    return count;
}

void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

QMessageBox *visibleNotice()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(window); box && box->isVisible())
            return box;
    }
    return nullptr;
}

namespace TrayContrast {

// WCAG's relative luminance and contrast ratio.
double luminance(QRgb rgb)
{
    const auto linear = [](int c) {
        const double v = c / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb)) + 0.0722 * linear(qBlue(rgb));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How well the icon's outline stands out from the panel: at every pixel of
// the outline (where the icon's coverage crosses a half, its holes included),
// the best contrast with the panel among the pixels the icon covers at least
// half within two pixels of it, as shown over the panel; the least of those.
double outlineContrast(const QImage &icon, const QImage &shown, const QColor &panel)
{
    const auto alpha = [&](int x, int y) {
        return x < 0 || y < 0 || x >= icon.width() || y >= icon.height() ? 0 : qAlpha(icon.pixel(x, y));
    };
    double least = std::numeric_limits<double>::infinity();
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            if (alpha(x, y) < 128)
                continue;
            if (alpha(x - 1, y) >= 128 && alpha(x + 1, y) >= 128 && alpha(x, y - 1) >= 128 && alpha(x, y + 1) >= 128)
                continue;
            double best = 1;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    if (alpha(x + dx, y + dy) >= 128)
                        best = std::max(best, contrast(shown.pixel(x + dx, y + dy), panel.rgb()));
            least = std::min(least, best);
        }
    }
    return least;
}

} // namespace TrayContrast

} // namespace

class MurmoAppTest : public QObject
{
    Q_OBJECT

private slots:
    void oneOfEachLongLivedObjectSharedByStudioAndPopup()
    {
        App a;
        QCOMPARE(&a.app->settings(), a.rig.settings.get());
        QVERIFY(!a.studio());
        a.app->router().open(StudioDestination::history);
        MurmoStudioWindow *window = a.studio();
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->pageContext().flowManager, &a.app->flowManager());
        QCOMPARE(window->pageContext().settings, a.rig.settings.get());
        QCOMPARE(window->pageContext().history, a.app->flowManager().history());
        QCOMPARE(window->pageContext().updater, &a.app->updater());
        QVERIFY(window->pageContext().historySelection);
        QVERIFY(window->pageContext().audioCache);

        a.app->togglePopup(QRect());
        QVERIFY(a.app->popup()->isVisible());
        a.app->popup()->openStudioButton()->click();
        QCOMPARE(a.app->studioWindow(), window);
        QCOMPARE(window->pageDestination(), StudioDestination::commandCenter);
    }

    // The pages and the sheet that have landed are the ones the Studio makes,
    // with the process's objects and the window's callbacks.
    void landedPagesAndTheWizard()
    {
        App a(false, false);
        a.app->router().open(StudioDestination::profile);
        MurmoStudioWindow *window = a.studio();
        QVERIFY(qobject_cast<ProfilePage *>(window->page()));
        QTRY_VERIFY(window->isShowingOnboarding());
        auto *wizard = qobject_cast<OnboardingWizard *>(window->onboardingSheet());
        QVERIFY(wizard);
        QCOMPARE(wizard->windowModality(), Qt::WindowModal);
        wizard->skip();
        QTRY_VERIFY(!window->isShowingOnboarding());
        QVERIFY(a.rig.settings->shouldShowOnboardingReminder());

        auto *page = qobject_cast<ProfilePage *>(window->page());
        QVERIFY(page->resumeButtons()[0]->isVisible());
        page->resumeButtons()[0]->click();
        QVERIFY(window->isShowingOnboarding());
        QVERIFY(qobject_cast<OnboardingWizard *>(window->onboardingSheet()));
    }

    // Skipped, the wizard is not back while the Studio stays open; closed
    // and opened again, the Studio shows it again until the onboarding is
    // finished.
    void theWizardComesBackAtEachOpeningUntilFinished()
    {
        App a(false, false);
        a.app->router().open(StudioDestination::commandCenter);
        MurmoStudioWindow *window = a.studio();
        QTRY_VERIFY(window->isShowingOnboarding());
        qobject_cast<OnboardingWizard *>(window->onboardingSheet())->skip();
        QTRY_VERIFY(!window->isShowingOnboarding());
        a.app->router().open(StudioDestination::history);
        settle();
        QVERIFY(!window->isShowingOnboarding());

        window->close();
        a.app->router().open(StudioDestination::history);
        QTRY_VERIFY(window->isShowingOnboarding());
        QVERIFY(qobject_cast<OnboardingWizard *>(window->onboardingSheet()));
        QVERIFY(qobject_cast<HistoryPage *>(window->page()));

        window->close();
        a.rig.settings->setHasCompletedOnboarding(true);
        a.app->router().open(StudioDestination::commandCenter);
        settle();
        QVERIFY(!window->isShowingOnboarding());
    }

    // A first start without a tray: the wizard stands over the Studio's
    // Command Center, and the test dictation started there fails. Behind it
    // the dictation card shows the error (its pill, its message in place of
    // the hint; on the way the cards are laid out for a moment at other
    // sizes) and, once the error clears, shows it no more. After each step
    // the window shows what a fresh render of it shows, not a card's drawing
    // from an earlier size or place.
    void theStudioBehindTheWizardShowsItsCardsAsTheyAreNow()
    {
        App a(false, false);
        a.rig.settings->setProfileDisplayName(QStringLiteral("Ana"));
        a.rig.settings->setOnboardingLastStep(OnboardingStep::dictationTest);
        a.app->showAtLaunch();
        MurmoStudioWindow *window = a.studio();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->pageDestination(), StudioDestination::commandCenter);
        QTRY_VERIFY(window->isShowingOnboarding());
        auto *wizard = qobject_cast<OnboardingWizard *>(window->onboardingSheet());
        QVERIFY(wizard);
        QCOMPARE(wizard->currentStep(), OnboardingStep::dictationTest);
        // The backdrop's bands stand still: only the dictation changes what the window shows.
        auto *backdrop = window->findChild<AnimatedBackdropView *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(backdrop);
        backdrop->setElapsedOverride(6.0);
        settle();
        QCOMPARE(stalePixels(window), 0);

        DictationFlowManager &flow = a.app->flowManager();
        a.rig.transcription->failure =
            TranscriptionEngineError::missingBinary(QStringLiteral("/home/ana/.local/share/Murmo/tools/whisper-cli"));
        QTRY_VERIFY(wizard->dictationButton()->isEnabled());
        wizard->dictationButton()->click();
        QTRY_VERIFY(flow.state().is(DictationState::Kind::recording));
        settle();
        QCOMPARE(stalePixels(window), 0);
        // Without whisper-cli the transcription fails at once: its failure
        // comes back before the window has painted the stop.
        wizard->dictationButton()->click();
        QThreadPool::globalInstance()->waitForDone();
        QTRY_VERIFY(flow.state().isError());
        settle();
        QCOMPARE(stalePixels(window), 0);

        a.rig.clock->advance(DictationFlowManager::errorResetMs);
        QTRY_VERIFY(flow.state().is(DictationState::Kind::idle));
        settle();
        QCOMPARE(stalePixels(window), 0);
    }

    // What only the Studio's pages use goes when it closes: the History
    // dates' formatters (made on a worker while it opens, not in the History
    // page's first frame).
    void whatThePagesUseComesAndGoesWithTheStudio()
    {
        App a;
        for (int round = 0; round < 2; ++round) {
            a.app->router().open(StudioDestination::settings);
            QVERIFY(a.studio()->isVisible());
            QTRY_VERIFY(HistoryDates::isPrepared());
            a.studio()->close();
            QTRY_VERIFY(!HistoryDates::isPrepared());
        }
        // Closed before the worker is done: what it makes goes too.
        a.app->router().open(StudioDestination::settings);
        a.studio()->close();
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
        QTRY_VERIFY(!HistoryDates::isPrepared());
    }

    // What a start shows: the Studio while the onboarding is untouched (with
    // the wizard) and whenever no tray host is there; nothing when the
    // onboarding was completed or skipped and the tray is there.
    void whatAStartShows_data()
    {
        QTest::addColumn<QString>("onboarding"); // "untouched", "skipped" or "completed"
        QTest::addColumn<bool>("trayHost");
        QTest::addColumn<bool>("studio");
        QTest::addColumn<bool>("wizard");
        QTest::newRow("first start, tray") << "untouched" << true << true << true;
        QTest::newRow("first start, no tray") << "untouched" << false << true << true;
        QTest::newRow("skipped, tray") << "skipped" << true << false << false;
        // The wizard comes back, as the sheet's own rule has it after a skip.
        QTest::newRow("skipped, no tray") << "skipped" << false << true << true;
        QTest::newRow("completed, tray") << "completed" << true << false << false;
        QTest::newRow("completed, no tray") << "completed" << false << true << false;
    }
    void whatAStartShows()
    {
        QFETCH(QString, onboarding);
        QFETCH(bool, trayHost);
        QFETCH(bool, studio);
        QFETCH(bool, wizard);
        auto hosts = std::make_shared<FakeTrayHosts>();
        hosts->available = trayHost;
        App a(false, onboarding == QLatin1String("completed"), hosts);
        if (onboarding == QLatin1String("skipped"))
            a.rig.settings->markOnboardingSkipped(OnboardingStep::permissions);
        QCOMPARE(a.app->trayIcon() != nullptr, trayHost);
        a.app->showAtLaunch();
        QCOMPARE(a.studio() && a.studio()->isVisible(), studio);
        if (studio)
            QTRY_COMPARE(a.studio()->isShowingOnboarding(), wizard);
    }

    // A quit while the first-start wizard shows (SIGTERM, the session ending
    // and the tray's Quit all end the event loop through
    // QCoreApplication::quit, which closes every window first) is no Skip:
    // the onboarding stays unfinished at its step, and the next start with a
    // tray is a first start again, with the Studio and the wizard.
    void aQuitDuringTheWizardLeavesItUnfinished()
    {
        auto hosts = std::make_shared<FakeTrayHosts>();
        hosts->available = true;
        App a(false, false, hosts);
        QVERIFY(a.app->trayIcon());
        a.app->showAtLaunch();
        QVERIFY(a.studio() && a.studio()->isVisible());
        QTRY_VERIFY(a.studio()->isShowingOnboarding());
        auto *wizard = qobject_cast<OnboardingWizard *>(a.studio()->onboardingSheet());
        QVERIFY(wizard);
        a.rig.settings->setProfileDisplayName(QStringLiteral("Ana"));
        wizard->advance();
        QCOMPARE(wizard->currentStep(), OnboardingStep::permissions);

        // As the application's own run ends: the event loop, then shutDown().
        QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
        QCOMPARE(QCoreApplication::exec(), 0);
        a.app->shutDown();
        QCOMPARE(a.rig.settings->onboardingSkippedAt(), std::optional<QString>());
        QVERIFY(!a.rig.settings->hasCompletedOnboarding());
        QCOMPARE(a.rig.settings->onboardingLastStep(), OnboardingStep::permissions);

        a.startAgain();
        QVERIFY(a.app->trayIcon());
        a.app->showAtLaunch();
        QVERIFY(a.studio() && a.studio()->isVisible());
        QTRY_VERIFY(a.studio()->isShowingOnboarding());
        wizard = qobject_cast<OnboardingWizard *>(a.studio()->onboardingSheet());
        QVERIFY(wizard);
        QCOMPARE(wizard->currentStep(), OnboardingStep::permissions);
    }

    // Ctrl+Q quits while the first-start wizard is up, in either language,
    // with a tray or without one (where the Studio and its wizard are all
    // there is): from the wizard, its focus in the name field, through the
    // same command as in the Studio. Once the wizard is gone, Ctrl+Q in the
    // Studio still quits.
    void ctrlQQuitsWhileTheWizardIsUp_data()
    {
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<bool>("trayHost");
        QTest::newRow("English, tray") << AppLanguage::en << true;
        QTest::newRow("Romanian, tray") << AppLanguage::ro << true;
        QTest::newRow("English, no tray") << AppLanguage::en << false;
        QTest::newRow("Romanian, no tray") << AppLanguage::ro << false;
    }
    void ctrlQQuitsWhileTheWizardIsUp()
    {
        QFETCH(AppLanguage, language);
        QFETCH(bool, trayHost);
        auto hosts = std::make_shared<FakeTrayHosts>();
        hosts->available = trayHost;
        App a(false, false, hosts);
        a.rig.settings->setUiLanguage(language);
        a.app->showAtLaunch();
        QVERIFY(a.studio() && a.studio()->isVisible());
        QTRY_VERIFY(a.studio()->isShowingOnboarding());
        auto *wizard = qobject_cast<OnboardingWizard *>(a.studio()->onboardingSheet());
        QVERIFY(wizard);
        QApplication::setActiveWindow(wizard);
        QVERIFY(QTest::qWaitForWindowActive(wizard));
        wizard->nameField()->lineEdit()->setFocus(Qt::TabFocusReason);
        QCOMPARE(a.quits, 0);
        QTest::keyClick(wizard->nameField()->lineEdit(), Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(a.quits, 1);
        QVERIFY(a.studio()->isShowingOnboarding());
        // Typed into the name, a Q does not quit.
        QTest::keyClick(wizard->nameField()->lineEdit(), Qt::Key_Q);
        QCOMPARE(a.quits, 1);

        wizard->reject();
        QTRY_VERIFY(!a.studio()->isShowingOnboarding());
        QApplication::setActiveWindow(a.studio());
        QVERIFY(QTest::qWaitForWindowActive(a.studio()));
        QTest::keyClick(a.studio(), Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(a.quits, 2);
    }

    // A tray host that starts after Murmo gets the icon then.
    void theIconComesWithALaterTrayHost()
    {
        auto hosts = std::make_shared<FakeTrayHosts>();
        App a(false, true, hosts);
        QVERIFY(!a.app->trayIcon());
        QSignalSpy made(a.app.get(), &MurmoApp::trayIconCreated);
        hosts->setAvailable(true);
        QCOMPARE(made.count(), 1);
        QVERIFY(a.app->trayIcon());
        QVERIFY(a.app->trayIcon()->menu()->actions().contains(a.app->quitCommand()));
        // Gone and back again: still the one icon.
        hosts->setAvailable(false);
        hosts->setAvailable(true);
        QCOMPARE(made.count(), 1);
    }

    // Settings... (Ctrl+,) opens the Studio on Settings, closed or open on
    // another page, and a close only hides the one window.
    void settingsCommandOpensTheStudioOnSettings()
    {
        App a;
        QCOMPARE(a.app->settingsCommand()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
        a.app->settingsCommand()->trigger();
        MurmoStudioWindow *window = a.studio();
        QVERIFY(window->isVisible());
        QCOMPARE(window->pageDestination(), StudioDestination::settings);
        QVERIFY(QTest::qWaitForWindowActive(window));

        a.app->router().setDestination(StudioDestination::history);
        QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
        QCOMPARE(window->pageDestination(), StudioDestination::settings);
        QCOMPARE(window->sidebar()->selectedDestination(), StudioDestination::settings);

        window->close();
        QVERIFY(!window->isVisible());
        QCOMPARE(a.quits, 0);
        a.app->settingsCommand()->trigger();
        QCOMPARE(a.studio(), window);
        QVERIFY(window->isVisible());
    }

    void commandsAreTitledInTheInterfaceLanguage()
    {
        App a;
        QCOMPARE(a.app->settingsCommand()->text(), QStringLiteral("Settings..."));
        QCOMPARE(a.app->checkForUpdatesCommand()->text(), QStringLiteral("Check for Updates..."));
        a.rig.settings->setUiLanguage(AppLanguage::ro);
        QCOMPARE(a.app->settingsCommand()->text(), L10n::text(L10n::Key::menuBarSettings, AppLanguage::ro));
        QCOMPARE(a.app->checkForUpdatesCommand()->text(), L10n::text(L10n::Key::menuBarCheckForUpdates, AppLanguage::ro));
        QCOMPARE(a.app->quitCommand()->text(), L10n::text(L10n::Key::menuBarQuit, AppLanguage::ro));
        a.rig.settings->setUiLanguage(AppLanguage::en);
        QCOMPARE(a.app->settingsCommand()->text(), QStringLiteral("Settings..."));
    }

    // Qt's own widgets speak the interface language too: a text field's
    // menu, the save dialog and an alert's buttons, open or opened later.
    void stockWidgetsSpeakTheInterfaceLanguage()
    {
        App a;
        const auto menuTexts = [](QWidget *field) {
            QStringList texts;
            std::unique_ptr<QMenu> menu;
            if (auto *line = qobject_cast<QLineEdit *>(field))
                menu.reset(line->createStandardContextMenu());
            else
                menu.reset(static_cast<QPlainTextEdit *>(field)->createStandardContextMenu());
            for (QAction *action : menu->actions()) {
                if (!action->isSeparator())
                    texts << action->text().section(QLatin1Char('\t'), 0, 0);
            }
            return texts;
        };
        QLineEdit line(QStringLiteral("x"));
        QPlainTextEdit area(QStringLiteral("x"));
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        const QStringList english{"&Undo", "&Redo", "Cu&t", "&Copy", "&Paste", "Delete", "Select All"};
        QCOMPARE(menuTexts(&line), english);
        QCOMPARE(dialog.labelText(QFileDialog::FileName), QStringLiteral("File &name:"));

        a.rig.settings->setUiLanguage(AppLanguage::ro);
        const QStringList romanian{"&Anuleaza", "&Reface", "&Decupeaza", "&Copiaza", "&Lipeste", "Sterge",
                                   "Selecteaza tot"};
        QCOMPARE(menuTexts(&line), romanian);
        QCOMPARE(menuTexts(&area), romanian);
        // The dialog made in English is re-labelled.
        QTRY_COMPARE(dialog.labelText(QFileDialog::FileName), QStringLiteral("&Nume fisier:"));
        QCOMPARE(dialog.labelText(QFileDialog::Accept), QStringLiteral("Salveaza"));
        QCOMPARE(dialog.labelText(QFileDialog::Reject), QStringLiteral("Renunta"));
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Renunta"));

        a.rig.settings->setUiLanguage(AppLanguage::en);
        QCOMPARE(menuTexts(&line), english);
        QTRY_COMPARE(dialog.labelText(QFileDialog::FileName), QStringLiteral("File &name:"));
        a.rig.settings->setUiLanguage(AppLanguage::ro);
        a.app.reset();
        // Gone with the application object: nothing answers for it afterwards.
        QCOMPARE(menuTexts(&line), english);
    }

    void checkForUpdatesFollowsTheUpdaterAndTellsWhatItFound()
    {
        {
            App unconfigured;
            QVERIFY(!unconfigured.app->checkForUpdatesCommand()->isEnabled());
        }
        App a(true);
        QVERIFY(a.updates);
        QVERIFY(!a.app->checkForUpdatesCommand()->isEnabled());
        a.updates->setCanCheck(true);
        QTRY_VERIFY(a.app->checkForUpdatesCommand()->isEnabled());

        a.updates->result = UpdateCheckResult{UpdateCheckResult::Kind::updateAvailable, QStringLiteral("0.1.0"),
                                           QStringLiteral("0.2.0"), QString()};
        a.app->checkForUpdatesCommand()->trigger();
        QCOMPARE(a.updates->checks, 1);
        QTRY_VERIFY(visibleNotice());
        QMessageBox *notice = visibleNotice();
        QCOMPARE(notice->text(), QStringLiteral("A newer version of Murmo is available."));
        QVERIFY(notice->informativeText().contains(QStringLiteral("Newest version: 0.2.0")));
        QVERIFY(notice->informativeText().contains(QStringLiteral("Installed version: 0.1.0")));

        // A feed's words stay words.
        a.updates->result = UpdateCheckResult{UpdateCheckResult::Kind::failed, QStringLiteral("0.1.0"), QString(),
                                           QStringLiteral("<b>bad</b> feed")};
        a.app->checkForUpdatesCommand()->trigger();
        QTRY_VERIFY(visibleNotice() && visibleNotice()->text() == QStringLiteral("Could not check for updates."));
        QCOMPARE(visibleNotice()->informativeText(), QStringLiteral("&lt;b&gt;bad&lt;/b&gt; feed"));

        a.updates->setCanCheck(false);
        QTRY_VERIFY(!a.app->checkForUpdatesCommand()->isEnabled());
    }

    // A second click on the icon closes the popup, also when the popup's own
    // closing click is the one that reaches the icon.
    void trayClicksToggleThePopup()
    {
        App a;
        a.app->togglePopup(QRect());
        MenuBarPopupView *popup = a.app->popup();
        QVERIFY(popup->isVisible());
        a.app->togglePopup(QRect());
        QVERIFY(!popup->isVisible());
        a.app->togglePopup(QRect());
        QVERIFY(!popup->isVisible());
        QTRY_VERIFY(!popup->justClosed());
        a.app->togglePopup(QRect());
        QVERIFY(popup->isVisible());
        QCOMPARE(a.app->popup(), popup);
    }

    // The icon takes the badge's colour of the state (against the desktop's
    // scheme, which its panel follows), the state as its tooltip, and offers
    // the popup's actions in its menu.
    void trayIconFollowsTheState()
    {
        App a;
        MurmoTrayIcon tray(&a.app->flowManager(),
                           {a.app->openStudioCommand(), a.app->settingsCommand(), a.app->checkForUpdatesCommand(),
                            nullptr, a.app->quitCommand()});
        const AppColorScheme desktop = MurmoPalette::systemColorScheme();
        QCOMPARE(tray.tint(), popupBadgeLook(DictationState::idle()).color.resolved(desktop));
        QCOMPARE(tray.icon()->toolTip(), QStringLiteral("Murmo Flow \u2014 Ready"));

        QVERIFY(FlowRig::startRecording(a.rig, a.app->flowManager()));
        QCOMPARE(tray.tint(), whiteOnDarkInkOnLight().resolved(desktop));
        a.rig.hotkey->up();
        QTRY_VERIFY(a.app->flowManager().state().is(DictationState::Kind::done));
        const TranscriptionEngineError error = TranscriptionEngineError::missingModel(QStringLiteral("/m.bin"));
        QVERIFY(FlowRig::fail(a.rig, a.app->flowManager(), error));
        QCOMPARE(tray.tint(), MurmoPalette::smoke().resolved(desktop));
        QCOMPARE(tray.icon()->toolTip(), QStringLiteral("Murmo Flow \u2014 Error: ") + error.description());

        QStringList menu;
        for (QAction *action : tray.menu()->actions())
            menu << (action->isSeparator() ? QStringLiteral("|") : action->text());
        QCOMPARE(menu, (QStringList{QStringLiteral("Error: ") + error.description(), "|", "Open Studio", "Settings...",
                                    "Check for Updates...", "|", "Quit Murmo"}));

        QSignalSpy requested(&tray, &MurmoTrayIcon::popupRequested);
        emit tray.icon()->activated(QSystemTrayIcon::Context);
        QCOMPARE(requested.size(), 0);
        emit tray.icon()->activated(QSystemTrayIcon::Trigger);
        QCOMPARE(requested.size(), 1);
    }

    // The panel around the tray icon has the desktop theme's colour, which
    // need not follow the desktop's light or dark preference (a dark look on
    // a light panel, or the other way round): in every state, under either
    // preference, the icon's outline stands out from light and dark panels
    // alike, by WCAG's 3:1 for graphics. Pictures in build/screenshots/tray/.
    void trayIconReadsOnLightAndDarkPanels_data()
    {
        QTest::addColumn<AppColorScheme>("desktop");
        QTest::newRow("light desktop") << AppColorScheme::light;
        QTest::newRow("dark desktop") << AppColorScheme::dark;
    }

    void trayIconReadsOnLightAndDarkPanels()
    {
        QFETCH(AppColorScheme, desktop);
        const QList<QColor> panels{QColor(255, 255, 255), QColor(225, 225, 225), QColor(48, 48, 48), QColor(0, 0, 0)};
        constexpr int side = 22;
        constexpr int zoom = 6;

        App a;
        SystemColorScheme::ensureStarted();
        const AppColorScheme before = MurmoPalette::systemColorScheme();
        MurmoPalette::setSystemColorScheme(desktop);
        MurmoTrayIcon tray(&a.app->flowManager(), {});
        QStringList unreadable;
        QImage sheet(side * zoom * panels.size(), side * zoom * 4, QImage::Format_RGB32);
        int row = 0;
        const auto check = [&](const QString &state) {
            const QImage icon = tray.icon()->icon().pixmap(side, side).toImage().convertToFormat(
                QImage::Format_ARGB32_Premultiplied);
            QCOMPARE(icon.size(), QSize(side, side));
            for (int p = 0; p < panels.size(); ++p) {
                QImage shown(icon.size(), QImage::Format_RGB32);
                shown.fill(panels[p]);
                QPainter(&shown).drawImage(0, 0, icon);
                const double least = TrayContrast::outlineContrast(icon, shown, panels[p]);
                if (least < 3.0)
                    unreadable << QStringLiteral("%1 on %2: %3:1").arg(state, panels[p].name()).arg(least, 0, 'f', 2);
                QPainter(&sheet).drawImage(QRect(p * side * zoom, row * side * zoom, side * zoom, side * zoom), shown);
            }
            ++row;
        };
        check(QStringLiteral("ready"));
        QVERIFY(FlowRig::holdInTranscribing(a.rig, a.app->flowManager()));
        check(QStringLiteral("transcribing"));
        FlowRig::releaseTranscription(a.rig);
        QTRY_VERIFY(a.app->flowManager().state().is(DictationState::Kind::done));
        QVERIFY(FlowRig::startRecording(a.rig, a.app->flowManager()));
        check(QStringLiteral("recording"));
        a.rig.hotkey->up();
        QTRY_VERIFY(a.app->flowManager().state().is(DictationState::Kind::done));
        QVERIFY(FlowRig::fail(a.rig, a.app->flowManager(), TranscriptionEngineError::missingModel(QStringLiteral("/m.bin"))));
        check(QStringLiteral("error"));
        MurmoPalette::setSystemColorScheme(before);

        const QString name = desktop == AppColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
        QVERIFY(sheet.save(Screenshots::directory(QStringLiteral("tray")) + QStringLiteral("/tray-icon-") + name
                           + QStringLiteral("-desktop.png")));
        QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QStringLiteral("; "))));
    }

    void quitEndsTheApplication()
    {
        App a;
        a.app->togglePopup(QRect());
        a.app->popup()->quitButton()->click();
        QCOMPARE(a.quits, 1);
        a.app->quitCommand()->trigger();
        QCOMPARE(a.quits, 2);
    }
};

QTEST_MAIN(MurmoAppTest)
#include "tst_murmoapp.moc"
