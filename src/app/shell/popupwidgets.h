#pragma once

#include "common/dictationstate.h"
#include "design/murmopalette.h"

#include <QAbstractButton>
#include <QImage>
#include <QTimer>
#include <QWidget>

class ToggleSwitch;

// The small pieces the tray popup is made of. Each paints itself with
// palette colours resolved at paint time, so a change of appearance only
// needs a repaint.

// How the state badge shows a dictation state.
struct PopupBadgeLook
{
    // `sign`: a symbol of the state's own (a key that is not heard).
    enum class Indicator { none, dot, spinner, sign };
    Indicator indicator = Indicator::none;
    MurmoColor color = MurmoPalette::frost();
};
// The symbol the `sign` indicator draws.
QString popupBadgeSign();
PopupBadgeLook popupBadgeLook(const DictationState &state);

// Pure white drawn on the dark appearance; on the light one, where white on
// near-white cannot be read, the palette's ink (its near-black).
MurmoColor whiteOnDarkInkOnLight();

// A symbol of fixed size in one colour, or in a gradient from the first
// colour at the top-leading corner to the second at the bottom-trailing one.
class PopupSymbol : public QWidget
{
    Q_OBJECT

public:
    PopupSymbol(const QString &name, double size, const MurmoColor &color, QWidget *parent = nullptr);

    QString symbol() const { return m_name; }
    void setSymbol(const QString &name);
    void setColor(const MurmoColor &color);
    void setGradient(const MurmoColor &from, const MurmoColor &to);
    MurmoColor color() const { return m_color; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    double m_size;
    MurmoColor m_color;
    std::optional<MurmoColor> m_gradientEnd;
};

// The profile chip: the avatar (a picture in a 12-point circle, else the
// preset's symbol) and the display name, never wider than 90 points and,
// squeezed, never narrower than the name's first letters.
class PopupProfileChip : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int maximumChipWidth = 90;
    // A name cut short still shows this many of its letters (a shorter
    // name shows whole).
    static constexpr int leastShownLetters = 6;

    explicit PopupProfileChip(QWidget *parent = nullptr);

    void setProfile(const QString &name, const QString &presetSymbol, const QImage &avatar);
    QString name() const { return m_name; }
    QString presetSymbol() const { return m_symbol; }
    bool showsPicture() const { return !m_avatar.isNull(); }
    // The name as drawn at the chip's present width.
    QString shownName() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRectF nameRect() const;
    // What the chip shows at the least: the name, or its start and "…".
    QString nameStart() const;

    QString m_name;
    QString m_symbol;
    QImage m_avatar;
};

// The dictation state: a dot while recording, a turning arc while the
// recording is processed, a sign while the key is not heard, and the state's label, all in the state's colour
// over a faint fill of it. The arc turns only while the badge is shown.
class PopupStateBadge : public QWidget
{
    Q_OBJECT

public:
    explicit PopupStateBadge(QWidget *parent = nullptr);

    void setState(const DictationState &state, const QString &label);
    DictationState state() const { return m_state; }
    QString label() const { return m_label; }
    PopupBadgeLook look() const { return popupBadgeLook(m_state); }
    bool isSpinning() const { return m_spin.isActive(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void syncSpin();

    DictationState m_state;
    QString m_label;
    QTimer m_spin;
    int m_angle = 0;
};

// A key drawn as a keycap.
class PopupKeycap : public QWidget
{
    Q_OBJECT

public:
    explicit PopupKeycap(QWidget *parent = nullptr);
    QString text() const { return m_text; }
    void setText(const QString &text);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};

// A small on/off switch with a focus ring, reached with the Tab key.
ToggleSwitch *popupSwitch(QWidget *parent = nullptr);

// The inset well the last transcript sits in.
class PopupCard : public QWidget
{
    Q_OBJECT

public:
    explicit PopupCard(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The separator between two sections, 12 points short of both edges.
class PopupDivider : public QWidget
{
    Q_OBJECT

public:
    explicit PopupDivider(QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(320, 1); }

protected:
    void paintEvent(QPaintEvent *event) override;
};
