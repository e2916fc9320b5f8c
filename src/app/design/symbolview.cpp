/*
 * Paints one named symbol in a square of fixed side, rounded up for the size hint, in a colour
 * resolved against the widget's colour scheme at each paint. It repaints when the scheme changes.
 */
#include "design/symbolview.h"

#include "design/murmosymbols.h"

#include <QPainter>

#include <cmath>

SymbolView::SymbolView(const QString &name, double side, const MurmoColor &color, QWidget *parent)
    : QWidget(parent), m_name(name), m_side(side), m_color(color)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(MurmoPalette::notifier(), &MurmoAppearanceNotifier::colorSchemeChanged, this,
            qOverload<>(&QWidget::update));
}

void SymbolView::setSymbol(const QString &name, const MurmoColor &color)
{
    // Unchanged name and colour skip the repaint.
    if (name == m_name && color == m_color)
        return;
    m_name = name;
    m_color = color;
    update();
}

QSize SymbolView::sizeHint() const
{
    const int side = int(std::ceil(m_side));
    return QSize(side, side);
}

void SymbolView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    MurmoSymbols::paint(&p, QRectF(rect()), m_name, m_color.resolved(MurmoPalette::colorScheme(this)));
}
