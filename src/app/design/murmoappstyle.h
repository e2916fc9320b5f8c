#pragma once

#include "common/appappearance.h"

#include <QHash>
#include <QIcon>
#include <QPalette>
#include <QProxyStyle>

// The look of the stock widgets Murmo shows beside its own: the open lists of
// pickers, menus (the tray's context menu among them), message boxes, the
// file dialog's own widgets, scroll bars and tool tips. Installed, it makes
// the application palette Murmo's in the scheme the application draws in and
// follows that scheme, with the selection in a frost tint instead of the
// stock blue; it draws every scroll bar as a thin rounded thumb; pickers and
// sliders show the keyboard focus by the ring Murmo's own controls draw; and
// it widens a message box so that its window title fits in the title bar.
class MurmoAppStyle : public QProxyStyle
{
    Q_OBJECT

public:
    // Over Qt's Fusion, which draws from the palette.
    MurmoAppStyle();

    // Makes this style the application's, the application font the
    // proportional MurmoFonts::interfaceFont(), and keeps the application
    // palette (and the tool tips') the scheme's from now on. Call once, on
    // the main thread, after the application object.
    static void install();

    // The palette stock widgets get in a scheme: MurmoPalette::qtPalette
    // with the shades Fusion draws frames and bevels from.
    static QPalette palette(AppColorScheme scheme);

    // The least width a message box needs for the title bar a window manager
    // draws over it to hold `title` beside its buttons.
    static int messageBoxWidthForTitle(const QString &title, const QFont &font);

    // One instance for widgets that want the scroll bars without the rest
    // (pages shown before, or without, install()).
    static QStyle *shared();

    // Stock icons in greys; a message box's warning and error signs are
    // Murmo's own symbols.
    QIcon standardIcon(StandardPixmap which, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                         const QWidget *widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    // A message box is watched as it shows, to widen it for its title.
    void polish(QWidget *widget) override;
    using QProxyStyle::polish;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Per stock icon and scheme, made once.
    mutable QHash<std::pair<int, int>, QIcon> m_icons;
};
