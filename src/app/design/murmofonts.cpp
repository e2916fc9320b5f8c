#include "design/murmofonts.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace {

QString firstInstalled(const QStringList &candidates, QFontDatabase::SystemFont fallback)
{
    const QStringList families = QFontDatabase::families();
    for (const QString &candidate : candidates) {
        if (families.contains(candidate, Qt::CaseInsensitive))
            return candidate;
    }
    return QFontDatabase::systemFont(fallback).family();
}

QFont sized(QFont font, double size, QFont::Weight weight)
{
    font.setPixelSize(qMax(1, qRound(size)));
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

} // namespace

QString MurmoFonts::serifFamily()
{
    static const QString family = firstInstalled(
        { QStringLiteral("Noto Serif"), QStringLiteral("DejaVu Serif") }, QFontDatabase::GeneralFont);
    return family;
}

QString MurmoFonts::monospacedFamily()
{
    static const QString family = firstInstalled(
        { QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono") }, QFontDatabase::FixedFont);
    return family;
}

QFont MurmoFonts::system(double size, QFont::Weight weight)
{
    QFont base = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        ? QGuiApplication::font()
        : QFont();
    return sized(base, size, weight);
}

QFont MurmoFonts::serif(double size, QFont::Weight weight)
{
    QFont font(serifFamily());
    font.setStyleHint(QFont::Serif);
    return sized(font, size, weight);
}

QFont MurmoFonts::monospaced(double size, QFont::Weight weight)
{
    QFont font(monospacedFamily());
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return sized(font, size, weight);
}
