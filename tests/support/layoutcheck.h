#pragma once

// What a user sees of a laid-out window: whether every widget can be
// reached. A widget is cut off when it reaches past the widget it sits in,
// unless that is a scroll area's viewport whose bar reaches it; a page never
// needs sideways scrolling; a button is never squeezed below the size its
// label needs, and a wrapped text is never shorter than its lines.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QWidget>

namespace LayoutCheck {

inline QString describe(const QWidget *widget)
{
    QString text;
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        text = button->text();
    else if (const auto *label = qobject_cast<const QLabel *>(widget))
        text = label->text();
    else
        text = widget->property("text").toString();
    if (text.size() > 24)
        text = text.left(24) + QStringLiteral("…");
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty())
        name += QLatin1Char('#') + widget->objectName();
    if (!text.isEmpty())
        name += QStringLiteral(" \"") + text + QLatin1Char('"');
    return name;
}

inline QString rectText(const QRect &r)
{
    return QStringLiteral("(%1,%2 %3×%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The scroll area whose viewport `widget` is, if any.
inline QAbstractScrollArea *scrollAreaOfViewport(const QWidget *widget)
{
    auto *area = qobject_cast<QAbstractScrollArea *>(widget ? widget->parentWidget() : nullptr);
    return area && area->viewport() == widget ? area : nullptr;
}

// Every fault below `root` (shown on screen), one line each; empty when a
// user can reach all of it.
inline QStringList problems(QWidget *root)
{
    QStringList found;
    const auto widgets = root->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        // A shadow spills past its card's edges on purpose; only what it
        // falls under counts.
        if (!widget->isVisible() || widget->isWindow() || widget->inherits("DropShadowUnderlay"))
            continue;
        QWidget *parent = widget->parentWidget();
        if (QAbstractScrollArea *area = scrollAreaOfViewport(parent)) {
            // The scrolled content: as wide as the viewport at most, never
            // moved sideways; taller only as far as the vertical bar reaches.
            if (widget->x() != 0 || widget->width() > parent->width())
                found << QStringLiteral("%1 is %2 wide in a %3-wide viewport, at x = %4")
                             .arg(describe(widget))
                             .arg(widget->width())
                             .arg(parent->width())
                             .arg(widget->x());
            const int hidden = widget->height() - parent->height();
            QScrollBar *bar = area->verticalScrollBar();
            if (hidden > 0 && (!bar->isVisible() || bar->maximum() < hidden))
                found << QStringLiteral("%1 hides %2 px below its viewport without a scroll bar that reaches them")
                             .arg(describe(widget))
                             .arg(hidden);
        } else if (!QRect(QPoint(0, 0), parent->size()).contains(widget->geometry())) {
            found << QStringLiteral("%1 %2 reaches past %3 %4")
                         .arg(describe(widget), rectText(widget->geometry()), describe(parent),
                              rectText(QRect(QPoint(0, 0), parent->size())));
        }
        if (qobject_cast<QAbstractButton *>(widget) && !qobject_cast<QScrollBar *>(widget)) {
            const QSize needed = widget->minimumSizeHint();
            if (widget->width() < needed.width() || widget->height() < needed.height())
                found << QStringLiteral("%1 is squeezed to %2×%3, its label needs %4×%5")
                             .arg(describe(widget))
                             .arg(widget->width())
                             .arg(widget->height())
                             .arg(needed.width())
                             .arg(needed.height());
        }
        if (widget->hasHeightForWidth() && !widget->layout()) {
            const int needed = widget->heightForWidth(widget->width());
            if (widget->height() < needed)
                found << QStringLiteral("%1 is %2 px tall, its lines need %3")
                             .arg(describe(widget))
                             .arg(widget->height())
                             .arg(needed);
        }
    }
    return found;
}

} // namespace LayoutCheck
