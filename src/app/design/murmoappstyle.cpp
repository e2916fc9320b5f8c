#include "design/murmoappstyle.h"

#include "design/focusring.h"
#include "design/murmofonts.h"
#include "design/murmopalette.h"
#include "design/murmosymbols.h"
#include "design/systemcolorscheme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOptionComboBox>
#include <QStyleOptionSlider>
#include <QToolTip>

namespace {

// The thin scroll bar: its breadth, the shortest thumb, and the thumb's inset.
constexpr int kScrollBarExtent = 10;
constexpr int kScrollBarSliderMin = 28;
// What a window manager's title bar puts beside the title: an icon, three
// buttons and their padding (Openbox, Mutter, Xfwm and KWin stay below this).
constexpr int kTitleBarDecorations = 160;
// A little rounder than Fusion's picker, so the ring follows its corners.
constexpr double kPickerRingRadius = 4;
// Room around a slider's groove and handle for the focus ring, which runs
// along the slider's edge: the ring and a point of space.
constexpr int kSliderRingRoom = int(FocusRing::breadth) + 1;
constexpr double kSliderRingRadius = 6;

void applyPalette(AppColorScheme scheme)
{
    const QPalette wanted = MurmoAppStyle::palette(scheme);
    // Also over a desktop theme's own palettes for classes of widgets, which
    // setting the application palette replaces. A theme's own tool-tip
    // palette is kept apart from it: given too.
    QApplication::setPalette(wanted);
    QToolTip::setPalette(wanted);
}

// The same picture in greys (alpha kept): stock icons (the file dialog's
// folders, a message box's signs) in Murmo's monochrome.
QIcon monochrome(const QIcon &icon)
{
    if (icon.isNull())
        return icon;
    QList<QSize> sizes = icon.availableSizes();
    if (sizes.isEmpty())
        sizes = {QSize(16, 16), QSize(22, 22), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
    QIcon grey;
    for (const QSize &size : sizes) {
        QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int g = qGray(line[x]);
                line[x] = qRgba(g, g, g, qAlpha(line[x]));
            }
        }
        grey.addPixmap(QPixmap::fromImage(image));
    }
    return grey;
}

} // namespace

MurmoAppStyle::MurmoAppStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

QStyle *MurmoAppStyle::shared()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = new MurmoAppStyle;
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

void MurmoAppStyle::install()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    // The desktop's light or dark preference is read from its palette where
    // no portal states one: read before the application palette is Murmo's.
    SystemColorScheme::ensureStarted();
    MurmoPalette::setApplicationPaletteIsOwn(true);
    // Stock widgets draw in the application font: a proportional one.
    if (const QFont font = MurmoFonts::interfaceFont(); font != QApplication::font())
        QApplication::setFont(font);
    QApplication::setStyle(new MurmoAppStyle);
    applyPalette(MurmoPalette::colorScheme());
    QObject::connect(MurmoPalette::notifier(), &MurmoAppearanceNotifier::colorSchemeChanged, app,
                     [](AppColorScheme scheme) { applyPalette(scheme); });
}

QPalette MurmoAppStyle::palette(AppColorScheme scheme)
{
    QPalette p = MurmoPalette::qtPalette(scheme);
    const QColor text = MurmoPalette::frost().resolved(scheme);
    // Fusion draws frames and bevels from these: the palette's greys, not the
    // stock light ones.
    p.setColor(QPalette::Light, MurmoPalette::slate().resolved(scheme).lighter(scheme == AppColorScheme::dark ? 140 : 104));
    p.setColor(QPalette::Midlight, MurmoPalette::slate().resolved(scheme));
    p.setColor(QPalette::Mid, MurmoPalette::smoke().resolved(scheme));
    p.setColor(QPalette::Dark, MurmoPalette::smoke().resolved(scheme).darker(130));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0, scheme == AppColorScheme::dark ? 200 : 90));
    p.setColor(QPalette::Link, text);
    p.setColor(QPalette::LinkVisited, MurmoPalette::cloud().resolved(scheme));
    return p;
}

int MurmoAppStyle::messageBoxWidthForTitle(const QString &title, const QFont &font)
{
    QFont bold = font;
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(title) + kTitleBarDecorations;
}

QIcon MurmoAppStyle::standardIcon(StandardPixmap which, const QStyleOption *option, const QWidget *widget) const
{
    const AppColorScheme scheme = MurmoPalette::colorScheme(widget);
    const auto key = std::make_pair(int(which), int(scheme));
    if (const auto found = m_icons.constFind(key); found != m_icons.constEnd())
        return *found;
    QIcon icon;
    switch (which) {
    case SP_MessageBoxWarning:
        icon = MurmoSymbols::icon(QStringLiteral("exclamationmark.triangle.fill"),
                                  MurmoPalette::primaryLabel().resolved(scheme));
        break;
    case SP_MessageBoxCritical:
        icon = MurmoSymbols::icon(QStringLiteral("xmark.octagon.fill"), MurmoPalette::primaryLabel().resolved(scheme));
        break;
    default:
        icon = monochrome(QProxyStyle::standardIcon(which, option, widget));
        break;
    }
    m_icons.insert(key, icon);
    return icon;
}

int MurmoAppStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    if (metric == PM_ScrollBarExtent)
        return kScrollBarExtent;
    if (metric == PM_ScrollBarSliderMin)
        return kScrollBarSliderMin;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

QRect MurmoAppStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                                    const QWidget *widget) const
{
    if (control == CC_ComboBox && sub == SC_ComboBoxListBoxPopup) {
        // The open list is as wide as its widest entry asks, not only as
        // wide as the closed picker: entries drawn as menu items need room
        // for the check and icon columns ("Sta...ard" otherwise).
        QRect rect = QProxyStyle::subControlRect(control, option, sub, widget);
        if (const auto *picker = qobject_cast<const QComboBox *>(widget); picker && picker->view()) {
            const int frame = 2 * (QProxyStyle::pixelMetric(PM_DefaultFrameWidth, nullptr, widget)
                                   + QProxyStyle::pixelMetric(PM_MenuPanelWidth, nullptr, widget)
                                   + QProxyStyle::pixelMetric(PM_MenuHMargin, nullptr, widget));
            const int entries = picker->view()->sizeHintForColumn(picker->modelColumn()) + frame;
            if (rect.width() < entries)
                rect.setWidth(entries);
        }
        return rect;
    }
    const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
    if (control == CC_Slider && bar) {
        // Groove and handle inside the ring's room; the mouse finds the
        // handle where it is drawn, as both ask here.
        QStyleOptionSlider inner = *bar;
        inner.rect = bar->rect.adjusted(kSliderRingRoom, kSliderRingRoom, -kSliderRingRoom, -kSliderRingRoom);
        return QProxyStyle::subControlRect(control, &inner, sub, widget);
    }
    if (control != CC_ScrollBar || !bar)
        return QProxyStyle::subControlRect(control, option, sub, widget);
    // No arrows and no groove of its own: the whole length is the track.
    const bool vertical = bar->orientation == Qt::Vertical;
    const QRect groove = bar->rect;
    const int length = vertical ? groove.height() : groove.width();
    const qint64 range = qint64(bar->maximum) - bar->minimum;
    int thumb = length;
    if (range > 0)
        thumb = int(qint64(length) * bar->pageStep / (range + bar->pageStep));
    thumb = qBound(qMin(length, pixelMetric(PM_ScrollBarSliderMin, option, widget)), thumb, length);
    const int start =
        sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - thumb, bar->upsideDown);
    const auto span = [&](int from, int size) {
        return vertical ? QRect(groove.left(), groove.top() + from, groove.width(), size)
                        : QRect(groove.left() + from, groove.top(), size, groove.height());
    };
    switch (sub) {
    case SC_ScrollBarSlider: return span(start, thumb);
    case SC_ScrollBarSubPage: return span(0, start);
    case SC_ScrollBarAddPage: return span(start + thumb, length - start - thumb);
    case SC_ScrollBarGroove: return groove;
    default: return QRect();
    }
}

void MurmoAppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                       const QWidget *widget) const
{
    const auto *picker = qstyleoption_cast<const QStyleOptionComboBox *>(option);
    if (control == CC_ComboBox && picker && (option->state & State_HasFocus)) {
        // Fusion marks a picker's keyboard focus by its outline in a shade
        // of the palette's highlight, which on Murmo's palette is fainter
        // than the outline it replaces: the ring every control of Murmo's
        // shows instead.
        QStyleOptionComboBox plain = *picker;
        plain.state &= ~State_HasFocus;
        QProxyStyle::drawComplexControl(control, &plain, painter, widget);
        if (widget && FocusRing::shows(widget))
            FocusRing::paint(painter, QRectF(option->rect), kPickerRingRadius, MurmoPalette::colorScheme(widget));
        return;
    }
    const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
    if (control == CC_Slider && bar && (option->state & State_HasFocus)) {
        // Fusion marks a slider's keyboard focus only by a darker groove and
        // handle: the ring instead, along the slider's edge, around them.
        QStyleOptionSlider plain = *bar;
        plain.state &= ~(State_HasFocus | State_KeyboardFocusChange);
        QProxyStyle::drawComplexControl(control, &plain, painter, widget);
        if (widget && FocusRing::shows(widget))
            FocusRing::paint(painter, QRectF(option->rect), kSliderRingRadius, MurmoPalette::colorScheme(widget));
        return;
    }
    if (control != CC_ScrollBar || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    if (bar->maximum <= bar->minimum)
        return;
    const bool vertical = bar->orientation == Qt::Vertical;
    const QRectF thumb = QRectF(subControlRect(control, option, SC_ScrollBarSlider, widget))
                             .adjusted(vertical ? 3 : 0, 3, vertical ? -1 : -3, -3);
    const bool active = bar->state & (State_Sunken | State_MouseOver);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(MurmoPalette::secondaryLabel()
                          .opacity(active ? 0.8 : 0.55)
                          .resolved(MurmoPalette::colorScheme(widget)));
    painter->drawRoundedRect(thumb, 3, 3);
    painter->restore();
}

QSize MurmoAppStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                                      const QWidget *widget) const
{
    const QSize fitted = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_Slider)
        return fitted + QSize(2 * kSliderRingRoom, 2 * kSliderRingRoom);
    return fitted;
}

void MurmoAppStyle::polish(QWidget *widget)
{
    QProxyStyle::polish(widget);
    if (qobject_cast<QMessageBox *>(widget))
        widget->installEventFilter(this);
}

bool MurmoAppStyle::eventFilter(QObject *watched, QEvent *event)
{
    // A message box sizes itself to its texts as it is shown and whenever
    // its layout asks, allowing its title little more than the title's own
    // width: a window manager's title bar then cuts it ("Avat... ailed").
    // Its row of buttons asks for the width the title needs (before the box
    // sizes itself, on a show), so the box's own sizing makes room for it.
    const QEvent::Type type = event->type();
    auto *box = qobject_cast<QMessageBox *>(watched);
    if (box && (type == QEvent::Show || type == QEvent::WindowTitleChange || type == QEvent::FontChange)) {
        auto *buttons = box->findChild<QDialogButtonBox *>(QString(), Qt::FindDirectChildrenOnly);
        if (buttons && box->layout()) {
            const QMargins margins = box->layout()->contentsMargins();
            buttons->setMinimumWidth(std::max(0, messageBoxWidthForTitle(box->windowTitle(), box->font())
                                                     - margins.left() - margins.right()));
        }
    }
    return QProxyStyle::eventFilter(watched, event);
}
