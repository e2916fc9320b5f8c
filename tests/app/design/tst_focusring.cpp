// The keyboard focus on the controls Murmo paints itself: every size and
// tone of button and the switch show it against their fill and the ground
// beneath them, in both appearances, and only when the keyboard moved it; a
// text field's well shows it however the field got it.

#include "design/focusring.h"
#include "design/murmoappstyle.h"
#include "design/murmopalette.h"
#include "design/studiobuttonstyle.h"
#include "design/textfieldwell.h"
#include "design/toggleswitch.h"

#include "focusmark.h"
#include "screenshotsupport.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTest>

namespace {

constexpr StudioButtonSize kSizes[] = { StudioButtonSize::regular,   StudioButtonSize::compact,
                                        StudioButtonSize::small,     StudioButtonSize::menuLarge,
                                        StudioButtonSize::menu,      StudioButtonSize::menuSmall,
                                        StudioButtonSize::symbolOnly };
constexpr StudioButtonTone kTones[] = { StudioButtonTone::primary,   StudioButtonTone::secondary,
                                        StudioButtonTone::muted,     StudioButtonTone::danger,
                                        StudioButtonTone::prominent, StudioButtonTone::bordered,
                                        StudioButtonTone::plain,     StudioButtonTone::faint };
const char *const kSizeNames[] = { "regular", "compact", "small", "menuLarge", "menu", "menuSmall", "symbolOnly" };
const char *const kToneNames[] = { "primary", "secondary", "muted", "danger", "prominent", "bordered", "plain", "faint" };

// A window painted with the Studio's ground.
class Ground : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), MurmoPalette::backgroundGradient().diagonal(rect(), MurmoPalette::colorScheme(this)));
    }
};

StudioButton *button(StudioButtonSize size, StudioButtonTone tone, QWidget *parent)
{
    auto *made = new StudioButton(size == StudioButtonSize::symbolOnly ? QString() : QStringLiteral("Copy"),
                                  { tone, false, size }, parent);
    if (size == StudioButtonSize::symbolOnly)
        made->setSymbol(QStringLiteral("doc.on.doc"));
    return made;
}

void paintGround(QPainter &p, const QRectF &area, AppColorScheme scheme)
{
    p.fillRect(area, MurmoPalette::backgroundGradient().diagonal(area, scheme));
}

} // namespace

class FocusRingTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { MurmoPalette::setAppearance(AppAppearance::light); }

    // Reached with Tab, every button changes by a contrast of 3 or more
    // along its edge, against its own fill or the ground.
    void everyButtonShowsTheKeyboardFocus_data()
    {
        QTest::addColumn<AppAppearance>("appearance");
        QTest::newRow("light") << AppAppearance::light;
        QTest::newRow("dark") << AppAppearance::dark;
    }
    void everyButtonShowsTheKeyboardFocus()
    {
        QFETCH(AppAppearance, appearance);
        MurmoPalette::setAppearance(appearance);
        QStringList faint;
        for (int s = 0; s < int(std::size(kSizes)); ++s) {
            for (int t = 0; t < int(std::size(kTones)); ++t) {
                Ground window;
                auto *row = new QHBoxLayout(&window);
                row->setContentsMargins(20, 20, 20, 20);
                StudioButton *shown = button(kSizes[s], kTones[t], &window);
                row->addWidget(shown);
                QVERIFY(FocusMark::showUnfocused(shown));
                const QImage unfocused = FocusMark::picture(shown);
                QVERIFY(FocusMark::tabTo(shown));
                const FocusMark::Change change = FocusMark::change(unfocused, FocusMark::picture(shown));
                if (!FocusMark::visible(change))
                    faint << QStringLiteral("%1 %2: ").arg(kSizeNames[s], kToneNames[t]) + FocusMark::describe(change);
            }
        }
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QStringLiteral("; "))));
    }

    // A click leaves no ring on what it focused, nor does a modifier or a
    // shortcut pressed after it, and a click takes away a ring Tab put
    // there; Tab brings it back.
    void onlyTheKeyboardShowsTheFocus_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("raised button") << QStringLiteral("regular");
        QTest::newRow("flat button") << QStringLiteral("compact");
        QTest::newRow("switch") << QStringLiteral("switch");
    }
    void onlyTheKeyboardShowsTheFocus()
    {
        QFETCH(QString, kind);
        Ground window;
        auto *row = new QHBoxLayout(&window);
        row->setContentsMargins(20, 20, 20, 20);
        row->setSpacing(40);
        auto *before = new StudioButton(QStringLiteral("Before"), { StudioButtonTone::secondary, false }, &window);
        row->addWidget(before);
        QAbstractButton *control = nullptr;
        if (kind == QLatin1String("switch")) {
            control = new ToggleSwitch(QSize(40, 24), 3, &window);
            control->setFocusPolicy(Qt::StrongFocus);
        } else {
            control = button(kind == QLatin1String("regular") ? StudioButtonSize::regular : StudioButtonSize::compact,
                             StudioButtonTone::primary, &window);
        }
        row->addWidget(control);
        QVERIFY(FocusMark::showUnfocused(control));
        QTest::mouseClick(before, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(before->pressAmount(), 0.0, 10000);
        const QImage unfocused = FocusMark::picture(control);

        QTest::mouseClick(control, Qt::LeftButton);
        if (kind == QLatin1String("switch"))
            QTest::mouseClick(control, Qt::LeftButton); // back off
        QVERIFY(control->hasFocus());
        // Once a raised button has sprung back from the press.
        QTRY_COMPARE_WITH_TIMEOUT(FocusMark::picture(control), unfocused, 10000);
        // A modifier alone (Right Alt, held to dictate) or a shortcut works
        // no control: still no ring.
        QTest::keyClick(control, Qt::Key_Alt);
        QTest::keyClick(control, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(FocusMark::picture(control), unfocused);

        QTest::keyClick(control, Qt::Key_Backtab);
        QVERIFY(before->hasFocus());
        QTest::keyClick(before, Qt::Key_Tab);
        QVERIFY(control->hasFocus());
        QVERIFY(FocusMark::visible(FocusMark::change(unfocused, FocusMark::picture(control))));

        // A press on the ground beside it: the focus stays, the ring goes.
        QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(control->hasFocus());
        QTRY_COMPARE_WITH_TIMEOUT(FocusMark::picture(control), unfocused, 10000);
    }

    // A slider reached with Tab is ringed along its edge, all around its
    // groove and handle, as the other controls are; not only drawn darker.
    // Its handle is still where the pointer takes it.
    void aSliderShowsTheRingAlongItsEdge_data()
    {
        QTest::addColumn<AppAppearance>("appearance");
        QTest::newRow("light") << AppAppearance::light;
        QTest::newRow("dark") << AppAppearance::dark;
    }
    void aSliderShowsTheRingAlongItsEdge()
    {
        QFETCH(AppAppearance, appearance);
        MurmoPalette::setAppearance(appearance);
        Ground window;
        auto *row = new QHBoxLayout(&window);
        row->setContentsMargins(20, 20, 20, 20);
        auto *before = new StudioButton(QStringLiteral("Before"), { StudioButtonTone::secondary, false }, &window);
        row->addWidget(before);
        auto *slider = new QSlider(Qt::Horizontal, &window);
        slider->setStyle(MurmoAppStyle::shared());
        slider->setFocusPolicy(Qt::StrongFocus);
        slider->setRange(0, 20);
        slider->setValue(0);
        slider->setMinimumWidth(200);
        row->addWidget(slider);
        QVERIFY(FocusMark::showUnfocused(slider));
        const QImage unfocused = FocusMark::picture(slider);
        QVERIFY(FocusMark::tabTo(slider));
        const QImage focused = FocusMark::picture(slider);

        // Each side's edge band (the ring's breadth) changes where people see
        // it.
        const int band = int(FocusRing::breadth);
        const QRect all = unfocused.rect();
        const QRect sides[] = { QRect(all.left(), all.top(), all.width(), band),
                                QRect(all.left(), all.bottom() - band + 1, all.width(), band),
                                QRect(all.left(), all.top(), band, all.height()),
                                QRect(all.right() - band + 1, all.top(), band, all.height()) };
        const char *names[] = { "top", "bottom", "left", "right" };
        for (int i = 0; i < 4; ++i) {
            const FocusMark::Change change = FocusMark::change(unfocused.copy(sides[i]), focused.copy(sides[i]));
            // Along at least half of the side (the ring rounds the corners).
            const int length = std::max(sides[i].width(), sides[i].height());
            QVERIFY2(change.strongest >= 3 && change.clearPixels >= length / 2,
                     qPrintable(QLatin1String(names[i]) + QStringLiteral(": ") + FocusMark::describe(change)));
        }

        // Pressed where the handle is drawn, the handle is taken.
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = Qt::Horizontal;
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.sliderValue = slider->value();
        option.subControls = QStyle::SC_All;
        const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
        QVERIFY(QRect(QPoint(0, 0), slider->size()).adjusted(band, band, -band, -band).contains(handle));
        QTest::mousePress(slider, Qt::LeftButton, {}, handle.center());
        QVERIFY(slider->isSliderDown());
        QTest::mouseRelease(slider, Qt::LeftButton, {}, handle.center());
    }

    // A text field's well shows the focus however the field got it, a click
    // included (what is typed goes where the ring is), and loses it with
    // the focus.
    void aTextFieldShowsTheFocusFromAClickToo_data()
    {
        QTest::addColumn<AppAppearance>("appearance");
        QTest::newRow("light") << AppAppearance::light;
        QTest::newRow("dark") << AppAppearance::dark;
    }
    void aTextFieldShowsTheFocusFromAClickToo()
    {
        QFETCH(AppAppearance, appearance);
        MurmoPalette::setAppearance(appearance);
        Ground window;
        auto *row = new QHBoxLayout(&window);
        row->setContentsMargins(20, 20, 20, 20);
        auto *well = new TextFieldWell({ 7, MurmoPalette::surfaceFill(), MurmoPalette::surfaceStroke() },
                                       QMargins(10, 9, 10, 9), &window);
        auto *field = new QLineEdit(well);
        field->setFrame(false);
        well->setField(field);
        row->addWidget(well);
        auto *after = new StudioButton(QStringLiteral("After"), { StudioButtonTone::secondary, false }, &window);
        row->addWidget(after);
        QVERIFY(FocusMark::showUnfocused(well));
        const QImage unfocused = FocusMark::picture(well);

        QTest::mouseClick(field, Qt::LeftButton);
        QVERIFY(field->hasFocus());
        const FocusMark::Change clicked = FocusMark::change(unfocused, FocusMark::picture(well));
        QVERIFY2(FocusMark::visible(clicked), qPrintable(FocusMark::describe(clicked)));

        QTest::keyClick(field, Qt::Key_Tab);
        QVERIFY(after->hasFocus());
        QCOMPARE(FocusMark::picture(well), unfocused);
    }

    // Every size and tone at rest and with the keyboard focus, on the
    // Studio's ground, in both appearances, for people to look at.
    void pictures()
    {
        for (const AppColorScheme scheme : { AppColorScheme::light, AppColorScheme::dark }) {
            const StudioButtonStyle::Content content{ QStringLiteral("Copy"), {}, {} };
            const QSizeF cell(150, 56);
            const double labelWidth = 90;
            QImage sheet(QSize(int(labelWidth + cell.width() * std::size(kTones)),
                               int(24 + cell.height() * std::size(kSizes))),
                         QImage::Format_ARGB32_Premultiplied);
            QPainter p(&sheet);
            p.setRenderHint(QPainter::Antialiasing);
            paintGround(p, QRectF(sheet.rect()), scheme);
            p.setPen(MurmoPalette::secondaryLabel().resolved(scheme));
            for (int t = 0; t < int(std::size(kTones)); ++t)
                p.drawText(QRectF(labelWidth + t * cell.width(), 0, cell.width(), 24), Qt::AlignCenter,
                           QString::fromLatin1(kToneNames[t]));
            for (int s = 0; s < int(std::size(kSizes)); ++s) {
                const double top = 24 + s * cell.height();
                p.setPen(MurmoPalette::secondaryLabel().resolved(scheme));
                p.drawText(QRectF(4, top, labelWidth - 4, cell.height()), Qt::AlignVCenter | Qt::AlignLeft,
                           QString::fromLatin1(kSizeNames[s]));
                for (int t = 0; t < int(std::size(kTones)); ++t) {
                    const StudioButtonStyle style(kTones[t], false, kSizes[s]);
                    StudioButtonStyle::Content shown = content;
                    if (kSizes[s] == StudioButtonSize::symbolOnly)
                        shown = { {}, QStringLiteral("doc.on.doc"), {} };
                    const QSizeF size = style.sizeFor(shown);
                    const double left = labelWidth + t * cell.width() + 8;
                    const double y = top + (cell.height() - size.height()) / 2;
                    StudioButtonStyle::State state;
                    style.paint(&p, QRectF(QPointF(left, y), size), shown, state, scheme);
                    state.focused = true;
                    style.paint(&p, QRectF(QPointF(left + size.width() + 8, y), size), shown, state, scheme);
                }
            }
            p.end();
            const QString path = Screenshots::directory(QStringLiteral("focus")) + QStringLiteral("/buttons-")
                + QString::fromLatin1(scheme == AppColorScheme::dark ? "dark" : "light") + QStringLiteral(".png");
            QVERIFY(sheet.save(path));
        }
    }
};

QTEST_MAIN(FocusRingTest)
#include "tst_focusring.moc"
