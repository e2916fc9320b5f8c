#include "design/studiopageframe.h"

#include "design/animatedbackdropview.h"
#include "design/glasspanel.h"
#include "design/murmofonts.h"
#include "design/murmosymbols.h"
#include "design/symbolview.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

StudioPageFrame StudioPageFrame::build(QWidget *page, int spacing, Backdrop backdrop)
{
    StudioPageFrame frame;
    auto *groundLayout = new QVBoxLayout(page);
    groundLayout->setContentsMargins(0, 0, 0, 0);
    QWidget *ground = page;
    if (backdrop == Backdrop::own) {
        frame.backdrop = new AnimatedBackdropView(page);
        groundLayout->addWidget(frame.backdrop);
        ground = frame.backdrop;
        groundLayout = new QVBoxLayout(frame.backdrop);
        groundLayout->setContentsMargins(0, 0, 0, 0);
    } else {
        page->setAutoFillBackground(false);
    }

    frame.scrollArea = new QScrollArea(ground);
    frame.scrollArea->setFrameShape(QFrame::NoFrame);
    frame.scrollArea->setWidgetResizable(true);
    frame.scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    frame.scrollArea->setAutoFillBackground(false);
    frame.scrollArea->viewport()->setAutoFillBackground(false);
    // No stop of its own on the Tab key, where it would show nothing: Tab
    // goes from control to control, each scrolled into view, and the page
    // keys reach the scroll area from whichever control has the focus.
    frame.scrollArea->setFocusPolicy(Qt::NoFocus);
    keepKeyboardFocusInView(frame.scrollArea);
    groundLayout->addWidget(frame.scrollArea);

    frame.content = new QWidget;
    frame.column = new QVBoxLayout(frame.content);
    frame.column->setContentsMargins(padding, padding, padding, padding);
    frame.column->setSpacing(spacing);
    frame.column->setAlignment(Qt::AlignTop);
    frame.scrollArea->setWidget(frame.content);
    // setWidget() turns the background filling on; the backdrop must show.
    frame.content->setAutoFillBackground(false);
    return frame;
}

void StudioPageFrame::keepKeyboardFocusInView(QScrollArea *area)
{
    // Tab from the sidebar, or round from the window's last control, lands
    // on a control of the page that may lie scrolled out of view, where
    // Space would then act on something the user cannot see.
    QObject::connect(qApp, &QApplication::focusChanged, area, [area](QWidget *, QWidget *now) {
        if (now && area->widget() && area->widget()->isAncestorOf(now)
            && now->window()->testAttribute(Qt::WA_KeyboardFocusChange))
            area->ensureWidgetVisible(now);
    });
}

namespace StudioText {

const MurmoColor &primary()
{
    return MurmoPalette::primaryLabel();
}

const MurmoColor &secondary()
{
    return MurmoPalette::secondaryLabel();
}

MurmoColor onBackdrop(double opacity)
{
    const QColor light = MurmoPalette::frost().light();
    return MurmoColor(light.redF(), light.greenF(), light.blueF(), opacity, 1, 1, 1, opacity);
}

QFont withTracking(QFont font, double tracking)
{
    font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

ThemedLabel *title(QWidget *parent)
{
    return new ThemedLabel(withTracking(MurmoFonts::serif(27, QFont::Bold), 0.3), primary(), parent);
}

MurmoTextView *subtitle(QWidget *parent)
{
    return new MurmoTextView(MurmoFonts::system(13), secondary(), parent);
}

MurmoTextView *hint(QWidget *parent)
{
    return new MurmoTextView(MurmoFonts::system(12), secondary(), parent);
}

} // namespace StudioText

StudioCardTitle::StudioCardTitle(const QString &symbol, QWidget *trailing, QWidget *parent, double pointSize)
    : QWidget(parent)
{
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(6);
    m_row->addWidget(new SymbolView(symbol, MurmoSymbols::sizeForFont(pointSize), StudioText::primary(), this));
    m_label = new ThemedLabel(MurmoFonts::system(pointSize, QFont::DemiBold), StudioText::primary(), this);
    m_row->addWidget(m_label);
    m_row->addStretch(1);
    if (trailing)
        m_row->addWidget(trailing);
}

GlassPanel *studioCard(QWidget *parent, double padding, int spacing)
{
    auto *panel = new GlassPanel(parent, padding, 12);
    panel->contentLayout()->setSpacing(spacing);
    return panel;
}
