#pragma once

#include "design/murmopalette.h"

#include <QWidget>

// A symbol of MurmoSymbols in a colour pair, in a square of `side` points,
// drawn again when the appearance changes.
class SymbolView : public QWidget
{
    Q_OBJECT

public:
    SymbolView(const QString &name, double side, const MurmoColor &color, QWidget *parent = nullptr);

    QString name() const { return m_name; }
    MurmoColor color() const { return m_color; }
    void setSymbol(const QString &name, const MurmoColor &color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    double m_side;
    MurmoColor m_color;
};
