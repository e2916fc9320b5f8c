/*
 * Checks MurmoPalette's colour table, gradients and opacity, then how it resolves light or dark
 * from the forced appearance, the desktop's scheme and per-widget overrides, and how
 * SystemColorScheme reads the desktop's scheme. MurmoPalette's appearance and system scheme are
 * global, so init() puts both back to light before each test. The portal tests run a private
 * dbus-daemon. FakePortalSettings answers on one connection, and a SystemColorScheme watcher
 * listens on another. The fallback test leaves D-Bus out and lets the application palette's window
 * colour decide.
 */
#include "design/murmopalette.h"
#include "design/systemcolorscheme.h"

#include <QApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

namespace {

// The double arguments are narrowed to float before they reach QColor::fromRgbF.
QColor rgba(double r, double g, double b, double a)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// Compares each channel within 1e-4, so colours built from the same fractions still match after
// QColor stores them at its own precision.
bool sameColor(const QColor &a, const QColor &b)
{
    return qAbs(a.redF() - b.redF()) < 1e-4 && qAbs(a.greenF() - b.greenF()) < 1e-4
        && qAbs(a.blueF() - b.blueF()) < 1e-4 && qAbs(a.alphaF() - b.alphaF()) < 1e-4;
}

// A stand-in for the desktop portal's Settings interface on a private bus.
class FakePortalSettings : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Portal colour-scheme code to report: 1 reads as dark and 2 as light (see portalValues_data).
    uint scheme = 1;
    // When false, ReadOne fails with UnknownMethod, so a watcher only gets its answer through
    // Read.
    bool hasReadOne = true;
public slots:
    // The trailing QDBusMessage parameter hands the slot the incoming call so it can send an error
    // reply itself; it is not part of the D-Bus signature.
    QDBusVariant ReadOne(const QString &ns, const QString &key, const QDBusMessage &message)
    {
        if (!hasReadOne) {
            sendError(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
            // With the reply marked delayed in sendError, this empty return value is not sent
            // back.
            return {};
        }
        return readValue(ns, key, message);
    }
    // Answers like ReadOne but nests the value in a second QDBusVariant, the shape the "wrapped
    // twice" row of portalValues_data decodes.
    QDBusVariant Read(const QString &ns, const QString &key, const QDBusMessage &message)
    {
        // The old method wraps the value in one more variant.
        QDBusVariant inner = readValue(ns, key, message);
        return QDBusVariant(QVariant::fromValue(inner));
    }

public:
    // Must be set before any call that ends in sendError, which dereferences it;
    // followsPortalOnPrivateBus sets it before registering the object.
    QDBusConnection *bus = nullptr;

private:
    // Only org.freedesktop.appearance / color-scheme has a value; any other namespace or key gets
    // a NotFound error instead.
    QDBusVariant readValue(const QString &ns, const QString &key, const QDBusMessage &message)
    {
        if (ns != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) {
            sendError(message, QStringLiteral("org.freedesktop.portal.Error.NotFound"));
            return {};
        }
        return QDBusVariant(QVariant::fromValue(scheme));
    }
    void sendError(const QDBusMessage &message, const QString &name)
    {
        // Marks the call as answered by hand so QtDBus sends no automatic reply alongside the
        // error.
        message.setDelayedReply(true);
        bus->send(message.createErrorReply(name, QStringLiteral("no")));
    }
};

} // namespace

class TestMurmoPalette : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function; tests such as appearanceDecidesResolution leave the global
    // state dark or system.
    void init()
    {
        MurmoPalette::setAppearance(AppAppearance::light);
        MurmoPalette::setSystemColorScheme(AppColorScheme::light);
    }

    void colors_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("light");
        QTest::addColumn<QColor>("dark");
        // Each row carries the name as in allColors() and the expected light and dark colours.
        auto row = [](const char *name, QColor l, QColor d) { QTest::newRow(name) << QString(name) << l << d; };
        row("ink", rgba(0.98, 0.98, 0.985, 1), rgba(0.02, 0.02, 0.03, 1));
        row("graphite", rgba(0.93, 0.93, 0.94, 1), rgba(0.08, 0.08, 0.09, 1));
        row("slate", rgba(0.86, 0.86, 0.87, 1), rgba(0.14, 0.14, 0.15, 1));
        row("smoke", rgba(0.34, 0.34, 0.36, 1), rgba(0.56, 0.56, 0.58, 1));
        row("cloud", rgba(0.2, 0.2, 0.22, 1), rgba(0.84, 0.84, 0.86, 1));
        row("frost", rgba(0.08, 0.08, 0.1, 1), rgba(0.97, 0.97, 0.98, 1));
        // The translucent colours pair black in light with white in dark, differing mostly in
        // alpha.
        row("panelFill", rgba(0, 0, 0, 0.06), rgba(1, 1, 1, 0.06));
        row("panelSecondaryFill", rgba(0, 0, 0, 0.02), rgba(1, 1, 1, 0.015));
        row("panelStroke", rgba(0, 0, 0, 0.18), rgba(1, 1, 1, 0.24));
        row("panelEdgeStroke", rgba(1, 1, 1, 0.45), rgba(0, 0, 0, 0.32));
        row("panelInnerShadow", rgba(0, 0, 0, 0.12), rgba(0, 0, 0, 0.34));
        row("focusFill", rgba(0, 0, 0, 0.1), rgba(1, 1, 1, 0.11));
        row("focusStroke", rgba(0, 0, 0, 0.3), rgba(1, 1, 1, 0.36));
        row("surfaceFill", rgba(0, 0, 0, 0.08), rgba(1, 1, 1, 0.08));
        row("surfaceStroke", rgba(0, 0, 0, 0.18), rgba(1, 1, 1, 0.16));
        row("chipFill", rgba(0, 0, 0, 0.1), rgba(1, 1, 1, 0.1));
        row("chipStroke", rgba(0, 0, 0, 0.16), rgba(1, 1, 1, 0.16));
        row("keycapFill", rgba(0, 0, 0, 0.1), rgba(1, 1, 1, 0.1));
        row("keycapStroke", rgba(0, 0, 0, 0.18), rgba(1, 1, 1, 0.15));
        row("editorFill", rgba(0, 0, 0, 0.06), rgba(1, 1, 1, 0.06));
        row("editorStroke", rgba(0, 0, 0, 0.18), rgba(1, 1, 1, 0.18));
        row("subtleFill", rgba(0, 0, 0, 0.05), rgba(1, 1, 1, 0.05));
        row("backdropVeilStrong", rgba(0, 0, 0, 0.1), rgba(1, 1, 1, 0.1));
        row("backdropVeilSoft", rgba(0, 0, 0, 0.04), rgba(1, 1, 1, 0.04));
        row("backdropSweepStrong", rgba(0, 0, 0, 0.1), rgba(1, 1, 1, 0.12));
        row("backdropSweepSoft", rgba(0, 0, 0, 0.07), rgba(1, 1, 1, 0.08));
        row("backdropMesh", rgba(0, 0, 0, 0.05), rgba(1, 1, 1, 0.045));
        row("backdropVignette", rgba(0, 0, 0, 0.12), rgba(0, 0, 0, 0.3));
    }

    void colors()
    {
        QFETCH(QString, name);
        QFETCH(QColor, light);
        QFETCH(QColor, dark);
        const MurmoColor *color = nullptr;
        // Linear search by name; a name not in the table leaves color null and fails the next
        // check.
        for (const auto &entry : MurmoPalette::allColors()) {
            if (name == QLatin1String(entry.name))
                color = entry.color;
        }
        QVERIFY2(color, qPrintable(name));
        // On failure the message shows the actual colour as #AARRGGBB.
        QVERIFY2(sameColor(color->light(), light), qPrintable(color->light().name(QColor::HexArgb)));
        QVERIFY2(sameColor(color->dark(), dark), qPrintable(color->dark().name(QColor::HexArgb)));
        QVERIFY(sameColor(color->resolved(AppColorScheme::light), light));
        QVERIFY(sameColor(color->resolved(AppColorScheme::dark), dark));
    }

    void tableIsCompleteAndInOrder()
    {
        // 28 matches the number of rows in colors_data, so each table entry has its expected
        // values there.
        QCOMPARE(MurmoPalette::allColors().size(), 28);
        QCOMPARE(QLatin1String(MurmoPalette::allColors().first().name), QLatin1String("ink"));
        QCOMPARE(QLatin1String(MurmoPalette::allColors().last().name), QLatin1String("backdropVignette"));
    }

    // Every colour must be a grey with at most a slight blue cast: red equals green, and blue is 0
    // to 0.02 above red.
    void paletteIsMonochrome()
    {
        for (const auto &entry : MurmoPalette::allColors()) {
            for (const QColor &c : { entry.color->light(), entry.color->dark() }) {
                QVERIFY2(qAbs(c.redF() - c.greenF()) < 1e-4, entry.name);
                // The 1e-4 slack lets an exact 0.02 difference pass despite rounding, as in cloud
                // light (0.2, 0.2, 0.22).
                QVERIFY2(c.blueF() - c.redF() > -1e-4 && c.blueF() - c.redF() < 0.02 + 1e-4, entry.name);
            }
        }
    }

    void gradients()
    {
        // The background gradient has three stops at 0, 0.5 and 1. The first is ink's light
        // colour, the middle is opaque, and the last has alpha 0.86 in both schemes.
        const QGradientStops light = MurmoPalette::backgroundGradient().stops(AppColorScheme::light);
        const QGradientStops dark = MurmoPalette::backgroundGradient().stops(AppColorScheme::dark);
        QCOMPARE(light.size(), 3);
        QCOMPARE(light.at(0).first, 0.0);
        QCOMPARE(light.at(1).first, 0.5);
        QCOMPARE(light.at(2).first, 1.0);
        QVERIFY(sameColor(light.at(0).second, MurmoPalette::ink().light()));
        QCOMPARE(light.at(1).second.alphaF(), 1.0f);
        QVERIFY(qAbs(light.at(2).second.alphaF() - 0.86) < 1e-4);
        QVERIFY(qAbs(dark.at(2).second.alphaF() - 0.86) < 1e-4);
        QVERIFY(sameColor(dark.at(1).second, MurmoPalette::graphite().dark()));

        // diagonal() runs from the rectangle's top-left to its bottom-right: (10, 20) to (10 +
        // 100, 20 + 50) = (110, 70).
        const QLinearGradient g = MurmoPalette::accentGradient().diagonal(QRectF(10, 20, 100, 50), AppColorScheme::dark);
        QCOMPARE(g.start(), QPointF(10, 20));
        QCOMPARE(g.finalStop(), QPointF(110, 70));
        QVERIFY(sameColor(g.stops().first().second, MurmoPalette::cloud().dark()));
        QVERIFY(sameColor(g.stops().last().second, MurmoPalette::frost().dark()));
    }

    void opacityMultipliesBothAlphas()
    {
        // opacity() scales the alpha of both variants: panelStroke's 0.18 and 0.24 halve to 0.09
        // and 0.12.
        const MurmoColor c = MurmoPalette::panelStroke().opacity(0.5);
        QVERIFY(qAbs(c.light().alphaF() - 0.09) < 1e-4);
        QVERIFY(qAbs(c.dark().alphaF() - 0.12) < 1e-4);
    }

    void appearanceDecidesResolution()
    {
        QWidget w;
        // The spy counts only changes of the effective scheme. Dark (1), then system with a light
        // desktop (2), then the desktop going dark (3), then forced light (4). The desktop changes
        // after that leave it at 4.
        QSignalSpy spy(MurmoPalette::notifier(), &MurmoAppearanceNotifier::colorSchemeChanged);
        const MurmoColor *frostBefore = &MurmoPalette::frost();

        MurmoPalette::setAppearance(AppAppearance::dark);
        QCOMPARE(MurmoPalette::colorScheme(), AppColorScheme::dark);
        QVERIFY(sameColor(MurmoPalette::frost().resolved(&w), MurmoPalette::frost().dark()));
        QCOMPARE(spy.count(), 1);
        // Switching appearance keeps the same MurmoColor object; only what resolved() returns
        // changes.
        QCOMPARE(&MurmoPalette::frost(), frostBefore); // the same value object

        // `system` follows the desktop, including later changes.
        MurmoPalette::setAppearance(AppAppearance::system);
        QCOMPARE(MurmoPalette::colorScheme(), AppColorScheme::light);
        MurmoPalette::setSystemColorScheme(AppColorScheme::dark);
        QCOMPARE(MurmoPalette::colorScheme(), AppColorScheme::dark);
        QCOMPARE(spy.count(), 3);
        // A forced appearance ignores the desktop.
        MurmoPalette::setAppearance(AppAppearance::light);
        MurmoPalette::setSystemColorScheme(AppColorScheme::light);
        MurmoPalette::setSystemColorScheme(AppColorScheme::dark);
        QCOMPARE(MurmoPalette::colorScheme(), AppColorScheme::light);
        QCOMPARE(spy.count(), 4);
    }

    void widgetOverrideAppliesToDescendants()
    {
        QWidget top;
        auto *child = new QWidget(&top);
        auto *grandChild = new QWidget(child);
        // An override on a widget reaches its descendants but not its ancestors; passing
        // std::nullopt removes it.
        MurmoPalette::setColorSchemeOverride(child, AppColorScheme::dark);
        QCOMPARE(MurmoPalette::colorScheme(&top), AppColorScheme::light);
        QCOMPARE(MurmoPalette::colorScheme(grandChild), AppColorScheme::dark);
        MurmoPalette::setColorSchemeOverride(child, std::nullopt);
        QCOMPARE(MurmoPalette::colorScheme(grandChild), AppColorScheme::light);
    }

    void windowsFollowTheAppearance()
    {
        QWidget window;
        // followAppearance keeps the window's QPalette in step with later appearance changes;
        // WindowText follows frost.
        MurmoPalette::followAppearance(&window);
        QVERIFY(sameColor(window.palette().color(QPalette::WindowText), MurmoPalette::frost().light()));
        MurmoPalette::setAppearance(AppAppearance::dark);
        QVERIFY(sameColor(window.palette().color(QPalette::WindowText), MurmoPalette::frost().dark()));
        QVERIFY(window.palette().color(QPalette::Window).lightnessF() < 0.5);
    }

    void portalValues_data()
    {
        QTest::addColumn<QVariant>("value");
        // The expected scheme is stored as an int, because schemeFromPortalValue returns an
        // optional and -1 stands for no scheme.
        QTest::addColumn<int>("expected"); // -1: no preference
        QTest::newRow("dark") << QVariant::fromValue(uint(1)) << int(AppColorScheme::dark);
        QTest::newRow("light") << QVariant::fromValue(uint(2)) << int(AppColorScheme::light);
        QTest::newRow("no preference") << QVariant::fromValue(uint(0)) << -1;
        QTest::newRow("unknown") << QVariant::fromValue(uint(7)) << -1;
        // Only numeric codes are accepted; the word "dark" as a string gives no scheme.
        QTest::newRow("not a number") << QVariant(QStringLiteral("dark")) << -1;
        QTest::newRow("wrapped twice")
            << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(uint(1))))))
            << int(AppColorScheme::dark);
    }

    void portalValues()
    {
        QFETCH(QVariant, value);
        QFETCH(int, expected);
        const auto scheme = SystemColorScheme::schemeFromPortalValue(value);
        QCOMPARE(scheme ? int(*scheme) : -1, expected);
    }

    void paletteFallback()
    {
        QPalette darkPalette;
        darkPalette.setColor(QPalette::Window, QColor(30, 30, 32));
        QPalette lightPalette;
        lightPalette.setColor(QPalette::Window, QColor(239, 239, 239));
        // The window colour alone decides here: (30, 30, 32) reads as dark and (239, 239, 239) as
        // light.
        QCOMPARE(SystemColorScheme::schemeFromPalette(darkPalette), AppColorScheme::dark);
        QCOMPARE(SystemColorScheme::schemeFromPalette(lightPalette), AppColorScheme::light);
    }

    void followsPortalOnPrivateBus()
    {
        // Needs a real dbus-daemon binary; without one the test is skipped, not failed.
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            QSKIP("dbus-daemon is not installed");
        QProcess bus;
        // --print-address makes the daemon write its bus address as the first line on stdout, read
        // below once it arrives.
        bus.start(daemon, { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                            QStringLiteral("--address=unix:tmpdir=/tmp") });
        QVERIFY(bus.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(bus.canReadLine(), 10000);
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();

        // Two separately named connections to the same daemon, so the watcher's calls and the
        // portal's answers really travel over the bus.
        QDBusConnection serviceBus = QDBusConnection::connectToBus(address, QStringLiteral("portal-side"));
        QVERIFY(serviceBus.isConnected());
        FakePortalSettings portal;
        portal.bus = &serviceBus;
        QVERIFY(serviceBus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                          QDBusConnection::ExportAllSlots));
        QVERIFY(serviceBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

        QDBusConnection appBus = QDBusConnection::connectToBus(address, QStringLiteral("app-side"));
        // MurmoPalette follows the watcher's scheme only while the appearance is system; a forced
        // appearance would hide it.
        MurmoPalette::setAppearance(AppAppearance::system);
        {
            SystemColorScheme watcher(appBus);
            // The watcher's first reading arrives asynchronously, so the test polls; portal.scheme
            // 1 gives dark.
            QTRY_COMPARE_WITH_TIMEOUT(watcher.colorScheme(), AppColorScheme::dark, 10000);
            QCOMPARE(MurmoPalette::colorScheme(), AppColorScheme::dark);

            // The desktop switches to light while we run.
            QSignalSpy spy(&watcher, &SystemColorScheme::colorSchemeChanged);
            // SettingChanged carries the namespace, the key and the new value as a variant; code 2
            // means light.
            QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                             QStringLiteral("org.freedesktop.portal.Settings"),
                                                             QStringLiteral("SettingChanged"));
            signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
                   << QVariant::fromValue(QDBusVariant(QVariant::fromValue(uint(2))));
            QVERIFY(serviceBus.send(signal));
            QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
            QCOMPARE(watcher.colorScheme(), AppColorScheme::light);
            QCOMPARE(MurmoPalette::colorScheme(), AppColorScheme::light);

            // Another key of the same namespace changes nothing.
            QDBusMessage other = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                            QStringLiteral("org.freedesktop.portal.Settings"),
                                                            QStringLiteral("SettingChanged"));
            other << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("accent-color")
                  << QVariant::fromValue(QDBusVariant(QVariant::fromValue(uint(1))));
            QVERIFY(serviceBus.send(other));
            // Nothing is expected to happen, so there is no signal to wait for; a fixed pause
            // gives the unrelated signal time to be delivered.
            QTest::qWait(200);
            QCOMPARE(watcher.colorScheme(), AppColorScheme::light);
        }
        {
            // An older portal without ReadOne still answers through Read.
            portal.hasReadOne = false;
            portal.scheme = 1;
            // Resetting the system scheme to light means the dark result below can only come from
            // this new watcher reading through Read.
            MurmoPalette::setSystemColorScheme(AppColorScheme::light);
            SystemColorScheme watcher(appBus);
            QTRY_COMPARE_WITH_TIMEOUT(watcher.colorScheme(), AppColorScheme::dark, 10000);
        }
        // Both client connections are dropped before the daemon is killed, and the wait lets the
        // process exit before the next test.
        QDBusConnection::disconnectFromBus(QStringLiteral("app-side"));
        QDBusConnection::disconnectFromBus(QStringLiteral("portal-side"));
        bus.kill();
        bus.waitForFinished(5000);
    }

    void withoutPortalTheWindowColourDecides()
    {
        // The address points at no socket, so the watcher has no portal and falls back on the
        // application palette.
        QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                             QStringLiteral("nothing"));
        QPalette darkPalette = QApplication::palette();
        // saved restores the application palette at the end, so later tests see it unchanged.
        const QPalette saved = darkPalette;
        darkPalette.setColor(QPalette::Window, QColor(24, 24, 26));
        SystemColorScheme watcher(none, false);
        QCOMPARE(watcher.colorScheme(), SystemColorScheme::schemeFromPalette(QApplication::palette()));
        QSignalSpy spy(&watcher, &SystemColorScheme::colorSchemeChanged);
        QApplication::setPalette(darkPalette);
        // Changing the application palette is picked up asynchronously, hence the polling
        // compares.
        QTRY_COMPARE(watcher.colorScheme(), AppColorScheme::dark);
        QApplication::setPalette(saved);
        QTRY_COMPARE(watcher.colorScheme(), SystemColorScheme::schemeFromPalette(saved));

        // Once the application palette is Murmo's own, its changes (Murmo's
        // appearance switched to dark) say nothing of the desktop's: the
        // desktop's palette as last seen still decides.
        MurmoPalette::setApplicationPaletteIsOwn(true);
        QApplication::setPalette(darkPalette);
        // A short pause lets any palette-change handling run before checking that the scheme
        // stayed put.
        QTest::qWait(50);
        QCOMPARE(watcher.colorScheme(), SystemColorScheme::schemeFromPalette(saved));
        // Still only the two changes from the palette switches above; the own-palette change
        // emitted nothing.
        QCOMPARE(spy.size(), 2);
        // Own-palette mode is turned off before the palette is restored, so the watcher sees the
        // restoration as the desktop's again.
        MurmoPalette::setApplicationPaletteIsOwn(false);
        QApplication::setPalette(saved);
        QDBusConnection::disconnectFromBus(QStringLiteral("nothing"));
    }
};

QTEST_MAIN(TestMurmoPalette)
#include "tst_murmopalette.moc"
