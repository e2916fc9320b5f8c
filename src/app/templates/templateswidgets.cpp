/*
 * Builds a text box from a single text view placed in a vertical layout, inset by the same margin
 * on every side, and paints the rounded, outlined surface behind it. The text accessors all
 * forward to that view, so the view alone holds the text and the line limit.
 */
#include "templates/templateswidgets.h"

#include "design/murmofonts.h"
#include "design/murmopainting.h"
#include "design/murmotextview.h"

#include <QPainter>
#include <QVBoxLayout>

TemplatesTextBox::TemplatesTextBox(int maxLines, QWidget *parent) : QWidget(parent)
{
    // Only the rounded shape is painted in paintEvent, so the corners outside it are left
    // see-through instead of being filled.
    setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(inset, inset, inset, inset);
    m_view = new MurmoTextView(MurmoFonts::system(12), MurmoPalette::primaryLabel(), this);
    m_view->setMaxLines(maxLines);
    m_view->setSelectable(true);
    layout->addWidget(m_view);
}

QString TemplatesTextBox::text() const
{
    return m_view->text();
}

void TemplatesTextBox::setText(const QString &text)
{
    m_view->setText(text);
}

int TemplatesTextBox::maxLines() const
{
    return m_view->maxLines();
}

QString TemplatesTextBox::shownText() const
{
    return m_view->shownText();
}

void TemplatesTextBox::paintEvent(QPaintEvent *)
{
    // The scheme is looked up on every paint, so the fill and stroke follow the widget's current
    // colour scheme each time it repaints.
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    MurmoPainting::fillOutlined(&p, r, cornerRadius, MurmoPalette::surfaceFill().resolved(scheme),
                                MurmoPalette::surfaceStroke().resolved(scheme));
}
