#include "glasspanel.h"

#include "animatedbackdropview.h"
#include "dropshadowunderlay.h"
#include "murmopainting.h"
#include "murmopalette.h"

#include <QEvent>
#include <QLayout>
#include <QPainter>

namespace {

// The thin material's own tint, laid over whatever it frosts.
QColor materialTint(AppColorScheme scheme)
{
    return scheme == AppColorScheme::dark ? QColor::fromRgbF(0.11f, 0.11f, 0.12f, 0.38f)
                                          : QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.34f);
}

} // namespace

GlassPanel::GlassPanel(QWidget *parent, double padding, double cornerRadius)
    : QWidget(parent)
    , m_padding(padding)
    , m_cornerRadius(cornerRadius)
    , m_layout(new QVBoxLayout(this))
{
    const int inset = qRound(padding);
    m_layout->setContentsMargins(inset, inset, inset, inset);
    m_layout->setSpacing(0);
    setAttribute(Qt::WA_NoSystemBackground);
    ensureShadow();
}

void GlassPanel::ensureShadow()
{
    if (m_shadow || !parentWidget())
        return;
    m_shadow = new DropShadowUnderlay(this, MurmoPalette::panelInnerShadow(), m_cornerRadius, 14, QPointF(0, 10));
}

void GlassPanel::showEvent(QShowEvent *event)
{
    ensureShadow();
    QWidget::showEvent(event);
}

bool GlassPanel::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange)
        ensureShadow();
    return QWidget::event(event);
}

void GlassPanel::paintEvent(QPaintEvent *)
{
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    const QRectF r = rect();
    const QPainterPath body = MurmoPainting::continuousRoundedRect(r, m_cornerRadius);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    p.save();
    p.setClipPath(body);
    if (AnimatedBackdropView *backdrop = AnimatedBackdropView::enclosing(this)) {
        const QPointF origin = -QPointF(mapTo(backdrop, QPoint(0, 0)));
        backdrop->paintMaterialBacking(&p, QRectF(-origin, r.size()), origin);
    } else {
        p.fillRect(r, MurmoPalette::graphite().resolved(scheme));
    }
    p.fillRect(r, materialTint(scheme));
    p.fillRect(r, QLinearGradient(MurmoGradient{ MurmoPalette::panelFill(), MurmoPalette::panelSecondaryFill() }
                                      .diagonal(r, scheme)));
    p.restore();

    const QPainterPath edge = MurmoPainting::continuousRoundedRect(r, m_cornerRadius, 0.5);
    p.strokePath(edge, QPen(MurmoPalette::panelStroke().resolved(scheme), 1.0));
    p.strokePath(edge, QPen(MurmoPalette::panelEdgeStroke().resolved(scheme), 1.0));
}

GlassPanel *glassPanel(QWidget *content, double padding, double cornerRadius)
{
    QWidget *oldParent = content ? content->parentWidget() : nullptr;
    auto *panel = new GlassPanel(nullptr, padding, cornerRadius);
    if (oldParent && oldParent->layout()) {
        if (QLayoutItem *replaced = oldParent->layout()->replaceWidget(content, panel))
            delete replaced;
    } else if (oldParent) {
        panel->setParent(oldParent);
        panel->setGeometry(content->geometry());
    }
    if (content)
        panel->contentLayout()->addWidget(content);
    return panel;
}
