// The stock widgets Murmo shows beside its own, with the application's style
// installed as the program installs it: the open lists of the pickers (a
// Settings picker, the popup's language picker, the avatar presets), the
// tray's context menu, an alert box, the file dialog and a tool tip. In each
// look they take Murmo's palette (dark in dark, light in light, no stock
// blue), no list cuts its entries, and an alert is wide enough for its
// title. Pictures in build/screenshots/stock/.

#include "flowrig.h"
#include "screenshotsupport.h"

#include "design/animatedbackdropview.h"
#include "design/filedialogcolumns.h"
#include "design/murmoappstyle.h"
#include "design/stocktexttranslator.h"
#include "profile/profileavatareditor.h"
#include "profile/profilewidgets.h"
#include "settings/l10n/l10n.h"
#include "shell/menubarpopupview.h"
#include "shell/murmotrayicon.h"
#include "studio/murmostudiowindow.h"
#include "studio/settingswidgets.h"
#include "studio/studiosidebar.h"
#include "studio/studiorouter.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QListWidget>
#include <QToolTip>
#include <QtTest>

namespace {

struct Colours
{
    int meanGrey = 0;
    // Pixels of a clear hue: Murmo's palette has none.
    int saturated = 0;
};

Colours colours(const QImage &image)
{
    Colours c;
    qint64 sum = 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            const QColor colour = QColor::fromRgb(rgb.pixel(x, y));
            sum += qGray(colour.rgb());
            if (colour.hsvSaturationF() > 0.3f && colour.valueF() > 0.25f)
                ++c.saturated;
        }
    }
    c.meanGrey = int(sum / std::max<qint64>(1, qint64(rgb.width()) * rgb.height()));
    return c;
}

QImage grab(QWidget *window)
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    return window->grab().toImage();
}

} // namespace

class StockWidgetsTest : public QObject
{
    Q_OBJECT

    // Checks a picture of a stock widget against the look and saves it.
    void check(const QImage &image, const QString &name, const Screenshots::Look &look)
    {
        QVERIFY(!image.isNull());
        QVERIFY(image.save(Screenshots::directory(QStringLiteral("stock")) + QLatin1Char('/') + name
                           + QLatin1Char('-') + look.name() + QStringLiteral(".png")));
        const Colours c = colours(image);
        const QString what = name + QLatin1Char(' ') + look.name() + QStringLiteral(": grey %1, %2 coloured pixels")
                                                                         .arg(c.meanGrey)
                                                                         .arg(c.saturated);
        if (look.scheme == AppColorScheme::dark)
            QVERIFY2(c.meanGrey < 90, qPrintable(what));
        else
            QVERIFY2(c.meanGrey > 160, qPrintable(what));
        QVERIFY2(c.saturated == 0, qPrintable(what));
    }

    // Opens the list of `picker`, with its current entry selected, and
    // checks that no entry is cut.
    void checkOpenList(QComboBox *picker, const QString &name, const Screenshots::Look &look)
    {
        picker->showPopup();
        QAbstractItemView *list = picker->view();
        QTRY_VERIFY(list->window()->isVisible());
        // As wide as its widest entry asks, so nothing is cut ("Sta...ard").
        QVERIFY2(list->viewport()->width() >= list->sizeHintForColumn(picker->modelColumn()),
                 qPrintable(QStringLiteral("%1: the entries need %2, the list has %3")
                                .arg(name)
                                .arg(list->sizeHintForColumn(picker->modelColumn()))
                                .arg(list->viewport()->width())));
        check(grab(list->window()), name, look);
        picker->hidePopup();
    }

private slots:
    void initTestCase() { MurmoAppStyle::install(); }

    void inEveryLook()
    {
        for (const Screenshots::Look &look : Screenshots::allLooks) {
            look.applyAppearance();
            FlowRig::Rig rig;
            rig.settings->setUiLanguage(look.language);
            // Qt's own words in the interface language, as the application has them.
            StockTextTranslator stockTexts;
            stockTexts.setLanguage(look.language);
            DictationFlowManager flow(rig.dependencies());
            StudioRouter router;

            // A Settings picker and the avatar presets, on a Studio-like window.
            QWidget window;
            MurmoPalette::followAppearance(&window);
            auto *row = new QHBoxLayout(&window);
            auto *appearance = new SettingsPicker;
            appearance->offer(appAppearanceAllCases(), AppAppearance::dark,
                              [](AppAppearance value, AppLanguage language) { return L10n::appAppearanceName(value, language); },
                              look.language);
            row->addWidget(appearance);
            auto *avatar = new ProfileAvatarEditor(rig.settings.get(), ProfileAvatarStorage(rig.dir.filePath("profile")),
                                                   {}, 8);
            row->addWidget(avatar);
            window.resize(700, 120);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            checkOpenList(appearance, QStringLiteral("settings-picker-list"), look);
            checkOpenList(avatar->presetPicker(), QStringLiteral("avatar-preset-list"), look);

            // The popup's interface-language picker.
            MenuBarPopupView popup(FlowRig::popupDependencies(rig, flow, router));
            popup.show();
            QVERIFY(QTest::qWaitForWindowExposed(&popup));
            const QList<QComboBox *> pickers = popup.findChildren<QComboBox *>();
            QVERIFY(!pickers.isEmpty());
            checkOpenList(pickers.first(), QStringLiteral("popup-language-list"), look);
            popup.hide();

            // The tray's context menu, its first action under the pointer.
            QAction openStudio(L10n::text(L10n::Key::menuBarOpenStudio, look.language));
            QAction quit(L10n::text(L10n::Key::menuBarQuit, look.language));
            MurmoTrayIcon tray(&flow, {&openStudio, nullptr, &quit});
            tray.menu()->popup(QPoint(40, 40));
            QTRY_VERIFY(tray.menu()->isVisible());
            tray.menu()->setActiveAction(&openStudio);
            check(grab(tray.menu()), QStringLiteral("tray-menu"), look);
            tray.menu()->hide();

            // An alert: wide enough for its title in a window manager's title bar.
            AvatarErrorAlert alert(&window, look.language);
            alert.show(L10n::text(L10n::Key::profileAvatarErrorDamagedImage, look.language));
            QMessageBox *box = alert.box();
            QTRY_VERIFY(box && box->isVisible());
            const QImage shot = grab(box);
            QVERIFY2(box->width() >= MurmoAppStyle::messageBoxWidthForTitle(box->windowTitle(), box->font()),
                     qPrintable(QStringLiteral("%1 wide for \"%2\"").arg(box->width()).arg(box->windowTitle())));
            check(shot, QStringLiteral("alert"), look);
            box->done(0);

            // The file dialog's own widgets, with its columns fitted as Murmo's dialogs have them.
            QFileDialog dialog(&window, L10n::text(L10n::Key::profileUploadAvatar, look.language), rig.dir.path());
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            dialog.resize(640, 420);
            FileDialogColumns::fit(&dialog);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            check(grab(&dialog), QStringLiteral("file-dialog"), look);
            dialog.hide();

            // A tool tip.
            QToolTip::showText(window.mapToGlobal(QPoint(20, 20)), L10n::text(L10n::Key::menuBarCopy, look.language),
                               &window);
            QWidget *tip = nullptr;
            QTRY_VERIFY((tip = [] {
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (w->inherits("QTipLabel") && w->isVisible())
                        return w;
                return static_cast<QWidget *>(nullptr);
            }()));
            check(grab(tip), QStringLiteral("tool-tip"), look);
            QToolTip::hideText();

            // A long list's scroll bar.
            QListWidget list;
            for (int i = 0; i < 60; ++i)
                list.addItem(QStringLiteral("%1").arg(i));
            list.resize(200, 160);
            list.show();
            QVERIFY(QTest::qWaitForWindowExposed(&list));
            QCOMPARE(list.verticalScrollBar()->width(), MurmoAppStyle::shared()->pixelMetric(QStyle::PM_ScrollBarExtent));
            check(grab(&list), QStringLiteral("scroll-bar"), look);
        }
    }

    // The Studio made small: the sidebar scrolls, with the thin bar of the
    // other lists in both looks.
    void theSidebarScrollBar()
    {
        FlowRig::Rig rig;
        rig.settings->setHasCompletedOnboarding(true);
        DictationFlowManager flow(rig.dependencies());
        StudioRouter router;
        StudioWindowDependencies deps = FlowRig::studioDependencies(rig, flow, router);
        deps.pageFactory = [](StudioDestination, const StudioPageContext &) { return new QWidget; };
        MurmoStudioWindow window(deps);
        window.setMinimumSize(0, 0);
        for (const Screenshots::Look &look : Screenshots::allLooks) {
            look.applyAppearance();
            rig.settings->setUiLanguage(look.language);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // Wide enough for the sidebar's names (past this test screen's
            // width, which a showing window is kept within).
            window.resize(MurmoStudioWindow::sidebarNamesWidth(), 300);
            for (AnimatedBackdropView *backdrop : window.findChildren<AnimatedBackdropView *>())
                backdrop->setElapsedOverride(6.0);
            QScrollBar *bar = window.sidebar()->findChild<QAbstractScrollArea *>()->verticalScrollBar();
            QTRY_VERIFY(bar->isVisible());
            QCOMPARE(bar->width(), MurmoAppStyle::shared()->pixelMetric(QStyle::PM_ScrollBarExtent));
            check(grab(&window), QStringLiteral("studio-sidebar"), look);
        }
    }
};

QTEST_MAIN(StockWidgetsTest)
#include "tst_stockwidgets.moc"
