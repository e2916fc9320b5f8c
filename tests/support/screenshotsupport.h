#pragma once

// Screenshots of pages for people to look at: every page is rendered in the
// four looks (light/dark × English/Romanian) into
// <build>/screenshots/<page>/<name>-<look>.png.

#include "common/appappearance.h"
#include "common/applanguage.h"
#include "design/murmopalette.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>

#include <array>

namespace Screenshots {

struct Look
{
    AppColorScheme scheme;
    AppLanguage language;

    QString name() const
    {
        return QString::fromLatin1(scheme == AppColorScheme::dark ? "dark" : "light") + QLatin1Char('-')
            + QString::fromLatin1(language == AppLanguage::ro ? "ro" : "en");
    }
    // Sets the application's appearance; the caller sets its store's language.
    void applyAppearance() const
    {
        MurmoPalette::setAppearance(scheme == AppColorScheme::dark ? AppAppearance::dark : AppAppearance::light);
    }
};

inline constexpr std::array<Look, 4> allLooks{{
    {AppColorScheme::light, AppLanguage::en},
    {AppColorScheme::dark, AppLanguage::en},
    {AppColorScheme::light, AppLanguage::ro},
    {AppColorScheme::dark, AppLanguage::ro},
}};

inline QString directory(const QString &page)
{
    const QString dir = QStringLiteral(MURMO_TEST_BINARY_DIR "/screenshots/") + page;
    QDir().mkpath(dir);
    return dir;
}

// Shows the widget (offscreen under the test platform), lets pending layout
// and paint events run, grabs it and saves it. Returns the picture, or a null
// image when it could not be written.
inline QImage save(QWidget *widget, const QString &page, const QString &name, const Look &look)
{
    widget->show();
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    const QImage image = widget->grab().toImage();
    if (!image.save(directory(page) + QLatin1Char('/') + name + QLatin1Char('-') + look.name()
                    + QStringLiteral(".png")))
        return QImage();
    return image;
}

// The tool tip Qt shows now (QToolTip's own label), null when none shows.
inline QWidget *shownToolTip()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("qtooltip_label") && widget->isVisible())
            return widget;
    }
    return nullptr;
}

} // namespace Screenshots
