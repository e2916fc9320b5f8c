#include "design/focusring.h"

#include "design/murmopainting.h"
#include "design/murmopalette.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace {

// Clears a window's keyboard-focus mark when the mouse is pressed in it and
// repaints what showed the ring.
class MousePressWatcher : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick || type == QEvent::TouchBegin)
            && watched->isWidgetType()) {
            QWidget *window = static_cast<QWidget *>(watched)->window();
            if (window->testAttribute(Qt::WA_KeyboardFocusChange)) {
                window->setAttribute(Qt::WA_KeyboardFocusChange, false);
                if (QWidget *focused = window->focusWidget())
                    focused->update();
            }
        }
        return false;
    }
};

void watchMousePresses()
{
    // Made anew for a new application object.
    static QPointer<QObject> watcher;
    if (watcher || !qApp)
        return;
    watcher = new MousePressWatcher(qApp);
    qApp->installEventFilter(watcher);
}

} // namespace

namespace FocusRing {

bool shows(const QWidget *widget)
{
    watchMousePresses();
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paint(QPainter *painter, const QRectF &rect, double cornerRadius, AppColorScheme scheme)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    painter->strokePath(MurmoPainting::continuousRoundedRect(rect, cornerRadius, 1.0),
                        QPen(MurmoPalette::frost().resolved(scheme), 2.0));
    painter->strokePath(MurmoPainting::continuousRoundedRect(rect, cornerRadius, 2.5),
                        QPen(MurmoPalette::ink().resolved(scheme), 1.0));
    painter->restore();
}

} // namespace FocusRing
