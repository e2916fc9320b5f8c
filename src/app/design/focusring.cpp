#include "design/focusring.h"

#include "design/murmopainting.h"
#include "design/murmopalette.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace {

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
        return true;
    default:
        return false;
    }
}

// Keeps a window's keyboard-focus mark with the device that works the
// focused control: a mouse press in the window takes it away (a right
// click only when it moves the focus), a key that
// works the control puts it back (an arrow key in a list a click focused
// moves its current row, which the user must then see), and what showed
// the ring is repainted. Qt itself only sets the mark when Tab or a
// shortcut moves the focus. A modifier alone (Right Alt, the dictation key,
// among them) or a key with Ctrl, Alt or Meta (a shortcut) leaves the mark
// as it is.
class FocusCueWatcher : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!watched->isWidgetType())
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            // A right click asks for a menu, which most of Murmo's controls
            // do not have: it works nothing, and leaves the ring where the
            // keyboard put it, unless it moved the focus (below).
            if (static_cast<QMouseEvent *>(event)->button() != Qt::RightButton)
                mark(static_cast<QWidget *>(watched)->window(), false);
            break;
        case QEvent::TouchBegin:
            mark(static_cast<QWidget *>(watched)->window(), false);
            break;
        case QEvent::FocusIn:
            if (static_cast<QFocusEvent *>(event)->reason() == Qt::MouseFocusReason)
                mark(static_cast<QWidget *>(watched)->window(), false);
            break;
        case QEvent::KeyPress: {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (!isModifierKey(key->key())
                && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
                mark(static_cast<QWidget *>(watched)->window(), true);
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    static void mark(QWidget *window, bool keyboard)
    {
        if (window->testAttribute(Qt::WA_KeyboardFocusChange) == keyboard)
            return;
        window->setAttribute(Qt::WA_KeyboardFocusChange, keyboard);
        if (QWidget *focused = window->focusWidget())
            focused->update();
    }
};

void watchInput()
{
    // Made anew for a new application object.
    static QPointer<QObject> watcher;
    if (watcher || !qApp)
        return;
    watcher = new FocusCueWatcher(qApp);
    qApp->installEventFilter(watcher);
}

} // namespace

namespace FocusRing {

bool shows(const QWidget *widget)
{
    watchInput();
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
