#include "design/glasspanel.h"

#include "design/backdropsurface.h"
#include "design/dropshadowunderlay.h"
#include "design/murmopainting.h"
#include "design/murmopalette.h"

#include <QEvent>
#include <QLayout>
#include <QPaintEvent>
#include <QPainter>

namespace {

// The thin material's own tint, laid over whatever it frosts.
QColor materialTint(AppColorScheme scheme)
{
    return scheme == AppColorScheme::dark ? QColor::fromRgbF(0.11f, 0.11f, 0.12f, 0.38f)
                                          : QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.34f);
}

MurmoGradient panelFill()
{
    return { MurmoPalette::panelFill(), MurmoPalette::panelSecondaryFill() };
}

// How much of the backdrop's drifting bands shows through the frosted
// body: what the material's tint and the panel's fill let through.
double bandVisibility(AppColorScheme scheme)
{
    const MurmoGradient fill = panelFill();
    double fillAlpha = 0;
    for (const QGradientStop &stop : fill.stops(scheme))
        fillAlpha += stop.second.alphaF() / fill.colors().size();
    return (1 - materialTint(scheme).alphaF()) * (1 - fillAlpha);
}

// The two hairlines on the same edge: the panel stroke, then the edge stroke over it.
void strokeEdges(QPainter &p, const QRectF &r, double cornerRadius, AppColorScheme scheme)
{
    MurmoPainting::strokeOutline(p, r, cornerRadius,
                                 { MurmoPalette::panelStroke().resolved(scheme),
                                   MurmoPalette::panelEdgeStroke().resolved(scheme) });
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
    // Over a backdrop: its ground without the mesh, the tint and the fill
    // over it, the bands dimmed by what those let through.
    BackdropSurface::Look look;
    look.mesh = false;
    look.bandVisibility = bandVisibility;
    look.stillLayers = [this](QPainter &p, AppColorScheme scheme) {
        const QRectF r = rect();
        p.fillRect(r, materialTint(scheme));
        p.fillRect(r, panelFill().diagonal(r, scheme));
        strokeEdges(p, r, m_cornerRadius, scheme);
    };
    look.cornerRadius = cornerRadius;
    look.edge = [this](QPainter &p, AppColorScheme scheme) { strokeEdges(p, rect(), m_cornerRadius, scheme); };
    m_surface = new BackdropSurface(this, std::move(look));
    ensureShadow();
}

void GlassPanel::ensureShadow()
{
    if (m_shadow || !parentWidget())
        return;
    m_shadow = new DropShadowUnderlay(this, MurmoPalette::panelInnerShadow(), m_cornerRadius, 14, QPointF(0, 10));
    m_surface->setShadow(m_shadow);
}

bool GlassPanel::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        ensureShadow();
    return QWidget::event(event);
}

void GlassPanel::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_surface->paint(p, event->region()))
        return;
    // Over no backdrop: the tint over the window's own tone.
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    const QRectF r = rect();
    const QPainterPath body = MurmoPainting::continuousRoundedRect(r, m_cornerRadius);
    p.fillPath(body, MurmoPalette::graphite().resolved(scheme));
    p.fillPath(body, materialTint(scheme));
    p.fillPath(body, panelFill().diagonal(r, scheme));
    strokeEdges(p, r, m_cornerRadius, scheme);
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
