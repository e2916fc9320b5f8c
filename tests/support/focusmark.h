#pragma once

// How a control shows the keyboard focus, read from the pixels of its window:
// the control as the window shows it without the focus, and with the focus
// reached by the Tab key.

#include <QApplication>
#include <QColor>
#include <QString>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace FocusMark {

// Shows the control's window active with nothing focused.
inline bool showUnfocused(QWidget *control)
{
    QWidget *window = control->window();
    window->show();
    QApplication::setActiveWindow(window);
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        return false;
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    window->setAttribute(Qt::WA_KeyboardFocusChange, false);
    return true;
}

// Presses Tab until the control has the focus; false when Tab never reaches it.
inline bool tabTo(QWidget *control, int limit = 80)
{
    for (int i = 0; i < limit && !control->hasFocus(); ++i) {
        QWidget *from = QApplication::focusWidget() ? QApplication::focusWidget() : control->window();
        QTest::keyClick(from, Qt::Key_Tab);
    }
    return control->hasFocus();
}

// The control as its window shows it, ground included, and `margin` pixels
// around it (a text field's mark is drawn by the well around it).
inline QImage picture(QWidget *control, int margin = 0)
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    QWidget *window = control->window();
    const QRect area = QRect(control->mapTo(window, QPoint(0, 0)), control->size())
                           .adjusted(-margin, -margin, margin, margin);
    return window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
}

inline double luminance(const QColor &c)
{
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// How `b` differs from `a`, pixel by pixel: the greatest contrast ratio
// between a pixel of one and the same pixel of the other (1 where nothing
// changed; 3 or more is a change people see at once), and how many pixels
// changed by 3 or more (a mark people see runs along the control's edge,
// not a dot or two).
struct Change
{
    double strongest = 1;
    int clearPixels = 0;
};

inline Change change(const QImage &a, const QImage &b)
{
    Change found;
    if (a.size() != b.size())
        return { 0, 0 };
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const double la = luminance(a.pixelColor(x, y)), lb = luminance(b.pixelColor(x, y));
            const double contrast = (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
            found.strongest = std::max(found.strongest, contrast);
            found.clearPixels += contrast >= 3 ? 1 : 0;
        }
    }
    return found;
}

// Whether the change is a mark people see.
inline bool visible(const Change &change)
{
    return change.strongest >= 3 && change.clearPixels >= 40;
}

inline QString describe(const Change &change)
{
    return QStringLiteral("%1, %2 px").arg(change.strongest, 0, 'f', 2).arg(change.clearPixels);
}

} // namespace FocusMark
