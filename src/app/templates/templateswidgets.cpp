#include "templates/templateswidgets.h"

#include "design/murmofonts.h"
#include "design/murmopainting.h"
#include "design/murmotextview.h"
#include "design/studiobuttonstyle.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

TemplatesTextBox::TemplatesTextBox(int maxLines, QWidget *parent) : QWidget(parent)
{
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
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    MurmoPainting::fillOutlined(&p, r, cornerRadius, MurmoPalette::surfaceFill().resolved(scheme),
                                MurmoPalette::surfaceStroke().resolved(scheme));
}

TemplatesSmallButton::TemplatesSmallButton(const QString &text, QWidget *parent) : QAbstractButton(parent)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TemplatesSmallButton::setTextIfChanged(const QString &text)
{
    if (text == this->text())
        return;
    setText(text);
    updateGeometry();
    update();
}

QFont TemplatesSmallButton::labelFont()
{
    return MurmoFonts::system(11, QFont::Medium);
}

QSize TemplatesSmallButton::sizeHint() const
{
    const QFontMetricsF metrics(labelFont());
    return QSize(int(std::ceil(metrics.horizontalAdvance(text()))) + 2 * 9, int(std::ceil(metrics.height())) + 2 * 4);
}

void TemplatesSmallButton::paintEvent(QPaintEvent *)
{
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(StudioButton::disabledOpacity);
    const QRectF r = rect();
    const MurmoColor &fill = isDown() ? MurmoPalette::focusFill() : MurmoPalette::chipFill();
    MurmoPainting::fillOutlined(&p, r, 6, fill.resolved(scheme), MurmoPalette::surfaceStroke().resolved(scheme));
    p.setFont(labelFont());
    p.setPen(MurmoPalette::primaryLabel().resolved(scheme));
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text());
}

void TemplatesSmallButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange)
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QAbstractButton::changeEvent(event);
}
