#pragma once

#include "common/applanguage.h"
#include "common/dictationstate.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QSizeF>

#include <memory>

class ActiveWindowProbe;
class OverlayContentView;
class OverlayViewModel;
class QPropertyAnimation;
class QScreen;
class QWidget;

// The small floating square that shows the dictation's state near the top of
// the screen. It floats above ordinary windows on every workspace and never
// takes the keyboard focus: a paste must land in the user's application, not
// in the overlay. On X11 it is an override-redirect window, so the window
// manager never makes it _NET_ACTIVE_WINDOW.
class OverlayPanelController : public QObject
{
    Q_OBJECT
public:
    // `activeWindow` tells where the user types (default: the desktop's own probe).
    explicit OverlayPanelController(std::shared_ptr<ActiveWindowProbe> activeWindow = nullptr,
                                    QObject *parent = nullptr);
    ~OverlayPanelController() override;

    // Publishes the state and language, places the panel at the top centre of
    // the screen the user works on (see targetScreen()), makes it fully
    // opaque and shows it without activating it.
    void show(const DictationState &state, AppLanguage language);
    // Publishes level 0 and fades the panel out over 0.25 s; a show() during
    // the fade keeps it on screen.
    void hide();
    // Publishes the level clamped to 0...1.
    void updateAudioLevel(double level);

    QWidget *panel() const;
    OverlayViewModel *viewModel() const { return m_viewModel; }
    bool isFading() const;

    static constexpr double panelSize = 150;
    static constexpr double topMargin = 8;
    // Top-left corner of the panel for a screen's available area (y downwards):
    // centred horizontally, its top edge `topMargin` below the area's top.
    static QPointF panelOrigin(const QRectF &available, const QSizeF &panel);
    // The screen that holds most of the window with the keyboard focus,
    // asked anew at each show; the primary screen when no window has the
    // focus or none of it lies on a screen.
    QScreen *targetScreen() const;
    // Of `screens`, the index of the one that holds most of `frame`, the
    // first of equals; -1 when none holds any of it.
    static int screenHolding(const QRect &frame, const QList<QRect> &screens);

private:
    std::shared_ptr<ActiveWindowProbe> m_activeWindow;
    OverlayViewModel *m_viewModel;
    QWidget *m_panel;
    OverlayContentView *m_content;
    QPropertyAnimation *m_fade;
    quint64 m_showGeneration = 0;
};
