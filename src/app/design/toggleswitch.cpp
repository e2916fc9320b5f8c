/*
 * Draws a checkable button as a round-ended track with a round knob. paintEvent reads the checked
 * state and the resolved scheme on each paint, and every global scheme change requests a repaint.
 * A checked track is filled with frost and unbordered; an unchecked one takes the chip fill and
 * stroke.
 */
#include "design/toggleswitch.h"

#include "design/focusring.h"
#include "design/murmopalette.h"

#include <QPainter>

ToggleSwitch::ToggleSwitch(QSize size, double knobInset, QWidget *parent)
    : QAbstractButton(parent), m_size(size), m_knobInset(knobInset)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_NoSystemBackground);
    connect(MurmoPalette::notifier(), &MurmoAppearanceNotifier::colorSchemeChanged, this,
            qOverload<>(&QWidget::update));
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by one point so the 1-point border stays inside the widget.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    // Half the height rounds the ends fully: a 24-point-high widget gives a 22-point track with
    // radius 11.
    const double radius = track.height() / 2;
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(MurmoPalette::frost().resolved(scheme));
    } else {
        p.setPen(QPen(MurmoPalette::chipStroke().resolved(scheme), 1.0));
        p.setBrush(MurmoPalette::chipFill().resolved(scheme));
    }
    p.drawRoundedRect(track, radius, radius);
    // With that 22-point track and knobInset 2, the knob is 18 across and starts at left+2 when
    // off; when on, it ends at right−2.
    const double knob = track.height() - 2 * m_knobInset;
    const double x = isChecked() ? track.right() - m_knobInset - knob : track.left() + m_knobInset;
    p.setPen(Qt::NoPen);
    // Against the tint the knob takes the ink; on the empty track, cloud.
    p.setBrush((isChecked() ? MurmoPalette::ink() : MurmoPalette::cloud()).resolved(scheme));
    p.drawEllipse(QRectF(x, track.top() + m_knobInset, knob, knob));
    if (FocusRing::shows(this))
        FocusRing::paint(&p, QRectF(rect()), radius + 1, scheme);
}
