#pragma once

#include "design/murmopalette.h"

#include <QPointer>
#include <QWidget>

// A soft drop shadow for a widget, painted by a sibling kept just beneath it
// and a little larger, so the shadow can spill past the widget's own edges
// without changing the widget's size in its layout.
class DropShadowUnderlay : public QWidget
{
    Q_OBJECT

public:
    // The shadow follows `target` (geometry, visibility, stacking); it is a
    // child of the target's parent and dies with the target.
    DropShadowUnderlay(QWidget *target, MurmoColor color, double cornerRadius, double blurRadius,
                       QPointF offset);

    void setShadow(MurmoColor color, double blurRadius, QPointF offset);
    void setOpacity(double opacity);
    void setScale(double scale);
    void setCornerRadius(double radius);

    MurmoColor color() const { return m_color; }
    double blurRadius() const { return m_blurRadius; }
    QPointF offset() const { return m_offset; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();
    int reach() const;

    QPointer<QWidget> m_target;
    MurmoColor m_color;
    double m_cornerRadius;
    double m_blurRadius;
    QPointF m_offset;
    double m_opacity = 1.0;
    double m_scale = 1.0;
};
