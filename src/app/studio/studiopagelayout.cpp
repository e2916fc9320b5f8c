/*
 * Building blocks for the Studio's pages: labels and symbols whose colour pair is resolved for the
 * scheme they are drawn in, the backdrop, scroll area and column frame a page sits in, text
 * factories for titles, subtitles and hints, and card pieces. StudioLabel turns its MurmoColor
 * into a QPalette when it is built, on each app scheme change, and whenever it is shown or
 * reparented. StudioSymbolView instead resolves its colour at every paint. StudioPageFrame::build
 * installs the page's layout itself, so it is called on a page that has none yet.
 */
#include "studio/studiopagelayout.h"

#include "design/animatedbackdropview.h"
#include "design/glasspanel.h"
#include "design/murmofonts.h"
#include "design/murmosymbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

StudioLabel::StudioLabel(const QFont &font, const MurmoColor &color, QWidget *parent)
    : QLabel(parent), m_color(color)
{
    setFont(font);
    setAutoFillBackground(false);
    // Plain text means markup in a title shows literally instead of being rendered as rich text.
    setTextFormat(Qt::PlainText);
    applyColor();
    // App-wide scheme changes recolour the label here; a scheme forced by an ancestor is picked up
    // in event().
    connect(MurmoPalette::notifier(), &MurmoAppearanceNotifier::colorSchemeChanged, this, &StudioLabel::applyColor);
}

void StudioLabel::setColor(const MurmoColor &color)
{
    // An equal colour has nothing new to resolve, so the palette is left alone.
    if (color == m_color)
        return;
    m_color = color;
    applyColor();
}

void StudioLabel::setTextIfChanged(const QString &text)
{
    if (text != this->text())
        setText(text);
}

bool StudioLabel::event(QEvent *event)
{
    // A forced scheme of an ancestor only becomes visible once the label
    // hangs below it.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        applyColor();
    return QLabel::event(event);
}

void StudioLabel::applyColor()
{
    // The scheme is looked up from this widget, so a scheme forced on an ancestor wins over the
    // app's.
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    QPalette palette = MurmoPalette::qtPalette(scheme);
    const QColor color = m_color.resolved(scheme);
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    // Comparing first keeps the repeated calls from show, reparenting and scheme signals from
    // setting the same palette again.
    if (palette != this->palette())
        setPalette(palette);
}

StudioSymbolView::StudioSymbolView(const QString &name, double side, const MurmoColor &color, QWidget *parent)
    : QWidget(parent), m_name(name), m_side(side), m_color(color)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // The fixed policy pins the view at its sizeHint, so layouts never stretch the symbol.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StudioSymbolView::setSymbol(const QString &name, const MurmoColor &color)
{
    // The same symbol in the same colour needs no repaint.
    if (name == m_name && color == m_color)
        return;
    m_name = name;
    m_color = color;
    update();
}

QSize StudioSymbolView::sizeHint() const
{
    // Rounds the side up so the symbol fits: a side of 17.5 points gives an 18 × 18 hint.
    const int side = int(std::ceil(m_side));
    return QSize(side, side);
}

void StudioSymbolView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The colour is resolved against this widget's scheme at paint time, so following a scheme
    // only takes a repaint.
    MurmoSymbols::paint(&p, QRectF(rect()), m_name, m_color.resolved(MurmoPalette::colorScheme(this)));
}

StudioPageFrame StudioPageFrame::build(QWidget *page, int spacing)
{
    StudioPageFrame frame;
    // The layers from back to front: the page, the animated backdrop filling it, the scroll area
    // over the backdrop, then the content widget holding the column.
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    frame.backdrop = new AnimatedBackdropView(page);
    pageLayout->addWidget(frame.backdrop);

    auto *backdropLayout = new QVBoxLayout(frame.backdrop);
    backdropLayout->setContentsMargins(0, 0, 0, 0);
    frame.scrollArea = new QScrollArea(frame.backdrop);
    frame.scrollArea->setFrameShape(QFrame::NoFrame);
    // The content is resized to the viewport and horizontal scrolling is off, so the column takes
    // the viewport's width and only grows downward.
    frame.scrollArea->setWidgetResizable(true);
    frame.scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frame.scrollArea->setAutoFillBackground(false);
    // The scroll area and its viewport both stay unfilled so the backdrop shows through them.
    frame.scrollArea->viewport()->setAutoFillBackground(false);
    backdropLayout->addWidget(frame.scrollArea);

    frame.content = new QWidget;
    frame.column = new QVBoxLayout(frame.content);
    frame.column->setContentsMargins(padding, padding, padding, padding);
    frame.column->setSpacing(spacing);
    // Top alignment stacks the items from the top instead of spreading a short column over the
    // page's height.
    frame.column->setAlignment(Qt::AlignTop);
    frame.scrollArea->setWidget(frame.content);
    // setWidget() turns the background filling on; the backdrop must show.
    frame.content->setAutoFillBackground(false);
    return frame;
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
    // Pairs the light-scheme side of frost with pure white (1, 1, 1), both using `opacity` as
    // alpha; an opacity of 0.6 gives each side 60% alpha.
    return MurmoColor(light.redF(), light.greenF(), light.blueF(), opacity, 1, 1, 1, opacity);
}

QFont withTracking(QFont font, double tracking)
{
    // Absolute spacing adds `tracking` pixels between letters, whatever the point size.
    font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

StudioLabel *title(QWidget *parent)
{
    return new StudioLabel(withTracking(MurmoFonts::serif(27, QFont::Bold), 0.3), primary(), parent);
}

StudioLabel *subtitle(QWidget *parent)
{
    auto *label = new StudioLabel(MurmoFonts::system(13), secondary(), parent);
    label->setWordWrap(true);
    return label;
}

StudioLabel *hint(QWidget *parent)
{
    auto *label = new StudioLabel(MurmoFonts::system(12), secondary(), parent);
    label->setWordWrap(true);
    return label;
}

} // namespace StudioText

StudioCardTitle::StudioCardTitle(const QString &symbol, QWidget *trailing, QWidget *parent)
    : QWidget(parent)
{
    const QFont font = MurmoFonts::system(15, QFont::DemiBold);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(6);
    // The symbol is sized for the same 15-point font as the title, so the two line up.
    m_row->addWidget(new StudioSymbolView(symbol, MurmoSymbols::sizeForFont(15), StudioText::primary(), this));
    // The label starts empty; callers set its text through label().
    m_label = new StudioLabel(font, StudioText::primary(), this);
    m_row->addWidget(m_label);
    // The stretch pushes the trailing widget to the right edge of the row.
    m_row->addStretch(1);
    if (trailing)
        m_row->addWidget(trailing);
}

GlassPanel *studioCard(QWidget *parent, double padding, int spacing)
{
    auto *panel = new GlassPanel(parent, padding, 12);
    // Only the spacing between the card's items is set here; the padding goes to the panel itself.
    panel->contentLayout()->setSpacing(spacing);
    return panel;
}
