#pragma once

#include "common/appappearance.h"

#include <QRectF>

class QPainter;
class QWidget;

// The mark of the keyboard focus on the controls Murmo paints itself.
//
// It shows only while the keyboard works the focus, as Qt's own styles show
// theirs: Qt marks a window with Qt::WA_KeyboardFocusChange when Tab or a
// shortcut moves its focus; a mouse press in the window takes the mark away
// again (Qt itself never does), so a click leaves no ring behind (a right
// click, which works nothing here, only when it moves the focus), and a key
// that works the focused control (an arrow key in a list a click focused)
// puts it back.
namespace FocusRing {

// The ring's breadth inside the control's edge.
constexpr double breadth = 3.0;

// Whether `widget` has the focus and shows it. The first call starts
// watching the application's mouse presses and keys.
bool shows(const QWidget *widget);

// Draws the ring along the inside of `rect`'s rounded edge: a 2-point line
// in the scheme's strongest label colour with a 1-point line in its ground
// colour inside it, so that one of the two stands out against any fill and
// any backdrop.
void paint(QPainter *painter, const QRectF &rect, double cornerRadius, AppColorScheme scheme);

} // namespace FocusRing
