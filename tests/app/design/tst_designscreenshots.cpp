/*
 * Renders the design components into PNG files under the build's screenshots/design folder, and
 * checks a few pixels of each render so a broken theme or layout fails the run. Gallery builds an
 * 1100 × 700 backdrop holding two glass panels with pills, buttons, text fields, wave views and a
 * live and an idle orb. Each slot runs once per colour scheme through schemes_data: it sets the
 * app appearance, builds or shows its widget, waits until the window is exposed, pins the
 * backdrop's elapsed time, and grabs it. The checks compare averaged luminance of small areas, or
 * single pixels, against fixed bounds.
 */
#include "design/animatedbackdropview.h"
#include "design/glasspanel.h"
#include "design/murmofonts.h"
#include "design/murmopalette.h"
#include "design/murmosymbols.h"
#include "design/premiumtextfieldrow.h"
#include "design/signalwaveview.h"
#include "design/statuspill.h"
#include "design/studiobuttonstyle.h"
#include "design/voiceorbview.h"

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

namespace {

QString outputDir()
{
    // MURMO_TEST_BINARY_DIR is joined to the literal at compile time. mkpath creates any missing
    // parent folders and does nothing if the folder already exists.
    const QString dir = QStringLiteral(MURMO_TEST_BINARY_DIR "/screenshots/design");
    QDir().mkpath(dir);
    return dir;
}

QString schemeName(AppColorScheme scheme)
{
    return scheme == AppColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

double luminance(const QColor &c)
{
    // These are the Rec. 709 weights, applied to the stored 0–1 channel values without linearising
    // them.
    return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
}

double averageLuminance(const QImage &image, const QRect &area)
{
    double sum = 0;
    int n = 0;
    // Every third pixel is sampled along both axes, and the bottom and right edges are included.
    // For example, a 20 × 700 strip takes 7 columns × 234 rows = 1638 samples. An empty area
    // returns 0 instead of dividing by zero.
    for (int y = area.top(); y <= area.bottom(); y += 3)
        for (int x = area.left(); x <= area.right(); x += 3, ++n)
            sum += luminance(image.pixelColor(x, y));
    return n ? sum / n : 0;
}

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(MurmoFonts::system(15, QFont::DemiBold));
    return label;
}

// The Studio-sized stage: the backdrop with glass cards holding every control.
struct Gallery
{
    // The backdrop is held by value. Everything else is parented to it through the layouts below,
    // and the pointers are kept only to find widgets when checking pixels.
    AnimatedBackdropView backdrop;
    StatusPill *pills[4];
    StudioButton *buttons[4];
    GlassPanel *controlsPanel;
    GlassPanel *orbPanel;
    VoiceOrbView *orb;
    VoiceOrbView *idleOrb;
    // The text-field rows are bound to these two members by address.
    QString owned = QStringLiteral("large-v3-turbo");
    QString empty;

    Gallery(AppColorScheme scheme)
    {
        backdrop.resize(1100, 700);
        // A fixed elapsed time makes every render of the drifting backdrop the same.
        backdrop.setElapsedOverride(6.0);
        QPalette pal = MurmoPalette::qtPalette(scheme);
        backdrop.setPalette(pal);

        // Setting the layout on the backdrop reparents each added panel to it, so panel geometry
        // is in backdrop coordinates.
        auto *outer = new QHBoxLayout(&backdrop);
        outer->setContentsMargins(28, 28, 28, 28);
        outer->setSpacing(22);

        // Left card: pills, buttons, text fields.
        auto *left = new QWidget;
        auto *col = new QVBoxLayout(left);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(12);
        col->addWidget(heading(QStringLiteral("Dictation"), left));
        auto *pillRow = new QHBoxLayout;
        pillRow->setSpacing(8);
        pills[0] = new StatusPill(QStringLiteral("hourglass"), QStringLiteral("Transcribing"), StatusPillTone::neutral);
        pills[1] = new StatusPill(QStringLiteral("checkmark.seal.fill"), QStringLiteral("Ready"), StatusPillTone::success);
        pills[2] = new StatusPill(QStringLiteral("waveform.circle.fill"), QStringLiteral("Recording"), StatusPillTone::accent);
        pills[3] = new StatusPill(QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("Error"), StatusPillTone::danger);
        for (auto *pill : pills)
            pillRow->addWidget(pill);
        pillRow->addStretch();
        col->addLayout(pillRow);
        buttons[0] = new StudioButton(QStringLiteral("Start Recording"), { StudioButtonTone::primary });
        col->addWidget(buttons[0]);
        auto *buttonRow = new QHBoxLayout;
        buttonRow->setSpacing(10);
        buttons[1] = new StudioButton(QStringLiteral("Back"), { StudioButtonTone::secondary, false });
        buttons[2] = new StudioButton(QStringLiteral("Copy Output"), { StudioButtonTone::muted, false });
        buttons[3] = new StudioButton(QStringLiteral("Stop + Transcribe"), { StudioButtonTone::danger, false });
        for (int i = 1; i < 4; ++i)
            buttonRow->addWidget(buttons[i]);
        buttonRow->addStretch();
        col->addLayout(buttonRow);
        col->addWidget(new PremiumTextFieldRow(QStringLiteral("Model"), QStringLiteral("cpu"),
                                               QStringLiteral("ggml model file"), MurmoStringBinding::to(&owned)));
        col->addWidget(new PremiumTextFieldRow(QStringLiteral("Language"), QStringLiteral("globe"),
                                               QStringLiteral("auto, en, ro…"), MurmoStringBinding::to(&empty)));
        col->addWidget(new SignalWaveView(true, 0.55, MurmoPalette::frost().resolved(scheme)));
        col->addStretch();
        controlsPanel = glassPanel(left, 16, 12);
        // The stretch factors 3 and 2 split the width between the two cards 3 : 2.
        outer->addWidget(controlsPanel, 3);

        // Right card: the orb as the live page shows it.
        auto *right = new QWidget;
        auto *rcol = new QVBoxLayout(right);
        rcol->setContentsMargins(0, 0, 0, 0);
        rcol->addWidget(heading(QStringLiteral("Live"), right));
        orb = new VoiceOrbView(true, 0.7);
        rcol->addWidget(orb);
        rcol->addWidget(new SignalWaveView(false, 0, MurmoPalette::cloud().resolved(scheme)));
        rcol->addWidget(heading(QStringLiteral("Idle"), right));
        // Same level as the live orb but inactive, so its level reads as 0 and no bars are drawn.
        idleOrb = new VoiceOrbView(false, 0.7);
        rcol->addWidget(idleOrb);
        rcol->addStretch();
        orbPanel = glassPanel(right);
        outer->addWidget(orbPanel, 2);
    }
};

} // namespace

class TestDesignScreenshots : public QObject
{
    Q_OBJECT

private slots:
    void schemes_data()
    {
        QTest::addColumn<int>("scheme");
        QTest::newRow("light") << int(AppColorScheme::light);
        QTest::newRow("dark") << int(AppColorScheme::dark);
    }

    void rendersEveryComponent_data() { schemes_data(); }

    void rendersEveryComponent()
    {
        QFETCH(int, scheme);
        // The scheme travels through the data column as an int and is cast back here.
        const AppColorScheme s = AppColorScheme(scheme);
        // The app-wide appearance is set to match the row's scheme before any widget is built.
        MurmoPalette::setAppearance(s == AppColorScheme::dark ? AppAppearance::dark : AppAppearance::light);
        Gallery g(s);
        g.backdrop.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g.backdrop));
        // Showing starts the drift (backdropDrifts sees drift() turn true on show), so the time is
        // pinned again just before grabbing.
        g.backdrop.setElapsedOverride(6.0);
        const QImage shot = g.backdrop.grab().toImage();
        QVERIFY(shot.save(outputDir() + "/gallery-" + schemeName(s) + ".png"));

        // Each piece on its own.
        auto save = [&](QWidget *w, const QString &name) {
            // The rectangle is the widget's geometry in its parent, grown by 24 on three sides and
            // 34 below, then clipped to the backdrop.
            const QRect area = w->geometry().adjusted(-24, -24, 24, 34).intersected(g.backdrop.rect());
            // mapTo(...) minus pos() gives the parent's origin in backdrop coordinates, which is
            // zero for the panels here. Adding the area's corner then places the crop in the shot.
            const QImage part = shot.copy(QRect(w->mapTo(&g.backdrop, QPoint(0, 0)) - w->pos() + area.topLeft(),
                                                area.size()));
            QVERIFY(part.save(outputDir() + "/" + name + "-" + schemeName(s) + ".png"));
        };
        save(g.controlsPanel, QStringLiteral("controls"));
        save(g.orbPanel, QStringLiteral("orb"));

        // The scheme shows: a dark backdrop is dark, a light one light.
        const double backdropLum = averageLuminance(shot, QRect(0, 0, 20, 700));
        if (s == AppColorScheme::dark)
            QVERIFY2(backdropLum < 0.25, qPrintable(QString::number(backdropLum)));
        else
            QVERIFY2(backdropLum > 0.75, qPrintable(QString::number(backdropLum)));

        // Inverted tones: the primary button and the success pill are filled
        // with the foreground end of the palette.
        const QRect primary(g.buttons[0]->mapTo(&g.backdrop, QPoint(4, 4)), QSize(20, 8));
        const double primaryLum = averageLuminance(shot, primary);
        if (s == AppColorScheme::dark)
            QVERIFY2(primaryLum > 0.7, qPrintable(QString::number(primaryLum)));
        else
            QVERIFY2(primaryLum < 0.3, qPrintable(QString::number(primaryLum)));
        // The danger button is near-black in both.
        const QRect danger(g.buttons[3]->mapTo(&g.backdrop, QPoint(4, 4)), QSize(8, 8));
        QVERIFY(averageLuminance(shot, danger) < 0.2);

        // The orb's core sits in the middle of its view.
        const QPoint orbCentre = g.orb->mapTo(&g.backdrop, QPoint(g.orb->width() / 2, g.orb->height() / 2));
        const QColor core = shot.pixelColor(orbCentre);
        // 92 pixels below the centre lies past the 64-pixel reach of the bars checked in the
        // geometry tests.
        const QColor besideOrb = shot.pixelColor(orbCentre + QPoint(0, 92));
        QVERIFY(core != besideOrb);
        // Idle: no bars around the dimmed orb.
        const QPoint idleCentre = g.idleOrb->mapTo(&g.backdrop, QPoint(g.idleOrb->width() / 2, g.idleOrb->height() / 2));
        // 40 pixels above the centre falls within the 34–64 band where bars would be drawn. It
        // must match the spot 80 above to within 0.08, which shows the idle orb draws no bars.
        const QColor ringSpot = shot.pixelColor(idleCentre + QPoint(0, -40));
        QVERIFY(qAbs(luminance(ringSpot) - luminance(shot.pixelColor(idleCentre + QPoint(0, -80)))) < 0.08);
    }

    void backdropDrifts_data() { schemes_data(); }

    void backdropDrifts()
    {
        QFETCH(int, scheme);
        const AppColorScheme s = AppColorScheme(scheme);
        MurmoPalette::setAppearance(s == AppColorScheme::dark ? AppAppearance::dark : AppAppearance::light);
        AnimatedBackdropView backdrop;
        backdrop.resize(1100, 700);
        // Drift is off until the view is shown.
        QVERIFY(!backdrop.drift());
        backdrop.show();
        QVERIFY(QTest::qWaitForWindowExposed(&backdrop));
        QVERIFY(backdrop.drift());
        // driftProgress is 0 at 0 and at 36, and 1 at 18. So the first and last grabs must be
        // identical, and the middle one must differ.
        backdrop.setElapsedOverride(0.0);
        const QImage start = backdrop.grab().toImage();
        backdrop.setElapsedOverride(18.0);
        const QImage end = backdrop.grab().toImage();
        backdrop.setElapsedOverride(36.0);
        const QImage back = backdrop.grab().toImage();
        QVERIFY(start.save(outputDir() + "/backdrop-start-" + schemeName(s) + ".png"));
        QVERIFY(end.save(outputDir() + "/backdrop-18s-" + schemeName(s) + ".png"));
        QVERIFY(start != end);
        QCOMPARE(start, back);
        // The vignette darkens the bottom edge against the middle of the left edge.
        QVERIFY(luminance(start.pixelColor(2, 698)) < luminance(start.pixelColor(2, 350)));
    }

    void symbolSheet_data() { schemes_data(); }

    void symbolSheet()
    {
        QFETCH(int, scheme);
        const AppColorScheme s = AppColorScheme(scheme);
        const QStringList names = MurmoSymbols::names();
        const int columns = 4;
        // There is one 40-pixel row per four names, rounded up, plus 20. For example, 10 names
        // give 3 rows: 1040 × 140.
        QImage sheet(columns * 260, ((names.size() + columns - 1) / columns) * 40 + 20, QImage::Format_ARGB32_Premultiplied);
        sheet.fill(MurmoPalette::graphite().resolved(s));
        QPainter p(&sheet);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(MurmoFonts::system(12));
        p.setPen(MurmoPalette::smoke().resolved(s));
        for (int i = 0; i < names.size(); ++i) {
            // Cells are 260 wide and 40 tall with a 10-pixel inset. The 24 × 24 symbol is followed
            // 34 to its right by its name, centred vertically.
            const QPointF cell(10 + (i % columns) * 260, 10 + (i / columns) * 40);
            MurmoSymbols::paint(&p, QRectF(cell, QSizeF(24, 24)), names.at(i), MurmoPalette::frost().resolved(s));
            p.drawText(QRectF(cell + QPointF(34, 0), QSizeF(220, 24)), Qt::AlignVCenter, names.at(i));
        }
        // The painter is ended before saving, so the sheet holds every symbol and label.
        p.end();
        QVERIFY(sheet.save(outputDir() + "/symbols-" + schemeName(s) + ".png"));
    }
};

QTEST_MAIN(TestDesignScreenshots)
#include "tst_designscreenshots.moc"
