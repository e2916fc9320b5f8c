#pragma once

#include "design/murmopalette.h"

#include <QWidget>

// The four colourings of a status pill, in this order.
enum class StatusPillTone { neutral, success, accent, danger };

// The pill's fill (top-leading to bottom-trailing) and the colour of its
// symbol and text.
MurmoGradient gradient(StatusPillTone tone);
MurmoColor foreground(StatusPillTone tone);

// A small badge with softly curved corners: a symbol and a short text in the
// tone's colours, inside a 1-point chip-coloured border.
class StatusPill : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString icon READ icon WRITE setIcon)
    Q_PROPERTY(QString text READ text WRITE setText)

public:
    StatusPill(const QString &icon, const QString &text, StatusPillTone tone, QWidget *parent = nullptr);

    QString icon() const { return m_icon; }
    QString text() const { return m_text; }
    StatusPillTone tone() const { return m_tone; }
    void setIcon(const QString &icon);
    void setText(const QString &text);
    void setTone(StatusPillTone tone);
    void set(const QString &icon, const QString &text, StatusPillTone tone);

    static constexpr double cornerRadius = 8;
    static constexpr double horizontalInset = 10;
    static constexpr double verticalInset = 6;
    static constexpr double spacing = 6;
    static QFont textFont();
    static double symbolSize();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_icon;
    QString m_text;
    StatusPillTone m_tone;
};
