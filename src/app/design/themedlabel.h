#pragma once

#include "design/murmopalette.h"

#include <QFont>
#include <QLabel>

// Plain text in one of the palette's colour pairs, re-coloured whenever the
// scheme it is drawn in changes. A text holding markup shows as typed.
class ThemedLabel : public QLabel
{
    Q_OBJECT

public:
    ThemedLabel(const QFont &font, const MurmoColor &color, QWidget *parent = nullptr);

    MurmoColor color() const { return m_color; }
    void setColor(const MurmoColor &color);
    // Only when it differs: a label set to what it shows does no layout.
    void setTextIfChanged(const QString &text);

protected:
    bool event(QEvent *event) override;

private:
    void applyColor();

    MurmoColor m_color;
};
