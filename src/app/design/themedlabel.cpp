/*
 * Keeps a label's text colour equal to its MurmoColor resolved in the scheme it is drawn in.
 * applyColor runs at construction, on each global scheme change, on reparenting or showing, and on
 * setColor.
 */
#include "design/themedlabel.h"

#include <QEvent>

ThemedLabel::ThemedLabel(const QFont &font, const MurmoColor &color, QWidget *parent)
    : QLabel(parent), m_color(color)
{
    setFont(font);
    setAutoFillBackground(false);
    setTextFormat(Qt::PlainText);
    applyColor();
    connect(MurmoPalette::notifier(), &MurmoAppearanceNotifier::colorSchemeChanged, this, &ThemedLabel::applyColor);
}

void ThemedLabel::setColor(const MurmoColor &color)
{
    // An equal colour needs no new palette.
    if (color == m_color)
        return;
    m_color = color;
    applyColor();
}

void ThemedLabel::setTextIfChanged(const QString &text)
{
    if (text != this->text())
        setText(text);
}

bool ThemedLabel::event(QEvent *event)
{
    // A forced scheme of an ancestor only becomes visible once the label
    // hangs below it.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        applyColor();
    return QLabel::event(event);
}

void ThemedLabel::applyColor()
{
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    // Starts from the full palette of the scheme so the other roles match too, then overrides both
    // text roles a label may draw with.
    QPalette palette = MurmoPalette::qtPalette(scheme);
    const QColor color = m_color.resolved(scheme);
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    // Setting an identical palette is skipped, sparing a palette-change event and a repaint.
    if (palette != this->palette())
        setPalette(palette);
}
