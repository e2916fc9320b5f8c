#pragma once

#include "design/murmopalette.h"

#include <QMargins>
#include <QPointer>
#include <QWidget>

// The well a text field sits in: a fill with a hairline border and curved
// corners, the field inset in it, and the focus ring along the well's inside
// while the field has the focus. A text field shows its focus however it got
// there, a click included: what is typed goes where the ring is.
class TextFieldWell : public QWidget
{
    Q_OBJECT

public:
    struct Look
    {
        double cornerRadius;
        MurmoColor fill;
        MurmoColor stroke;
    };

    TextFieldWell(const Look &look, const QMargins &insets, QWidget *parent = nullptr);

    // Puts `field` in the well (its frame and background are the well's to
    // draw) and repaints the well as the field's focus comes and goes.
    void setField(QWidget *field);
    QWidget *field() const { return m_field; }
    // Whether the ring shows now.
    bool showsFocus() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    double m_cornerRadius;
    MurmoColor m_fill;
    MurmoColor m_stroke;
    QPointer<QWidget> m_field;
};
