/*
 * Paints a rounded, outlined well around one child field, plus a focus ring while that field has
 * the focus. setField puts the field into the inset layout and filters its events, so the well
 * repaints whenever the field's focus changes.
 */
#include "design/textfieldwell.h"

#include "design/focusring.h"
#include "design/murmopainting.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

TextFieldWell::TextFieldWell(const Look &look, const QMargins &insets, QWidget *parent)
    : QWidget(parent)
    , m_cornerRadius(look.cornerRadius)
    , m_fill(look.fill)
    , m_stroke(look.stroke)
{
    // paintEvent covers the whole well, so Qt need not clear the background first.
    setAttribute(Qt::WA_NoSystemBackground);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(insets);
    layout->setSpacing(0);
}

void TextFieldWell::setField(QWidget *field)
{
    // The previous field no longer reports its focus here.
    if (m_field)
        m_field->removeEventFilter(this);
    m_field = field;
    layout()->addWidget(field);
    field->installEventFilter(this);
    update();
}

bool TextFieldWell::showsFocus() const
{
    // m_field is a QPointer, so a deleted field reads as null and no ring is drawn.
    return m_field && m_field->hasFocus();
}

bool TextFieldWell::eventFilter(QObject *watched, QEvent *event)
{
    // Only focus changes of the current field trigger a repaint; every event still goes on to the
    // base class.
    if (watched == m_field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void TextFieldWell::paintEvent(QPaintEvent *)
{
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    MurmoPainting::fillOutlined(&p, r, m_cornerRadius, m_fill.resolved(scheme), m_stroke.resolved(scheme));
    if (showsFocus())
        FocusRing::paint(&p, r, m_cornerRadius, scheme);
}
