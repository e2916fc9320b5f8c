/*
 * Builds, places and fades the overlay window. The controller owns a frameless, non-activating
 * top-level panel holding one OverlayContentView. It feeds state, language and level into the
 * shared view model, and on each show it moves the panel to the top centre of the screen that
 * holds the focused window. Hiding runs a 250 ms opacity fade. A generation counter lets the
 * fade's finished handler hide the panel only if no later show() or hide() has come since.
 */
#include "desktop/overlaypanelcontroller.h"

#include "common/audiometermath.h"
#include "design/murmopalette.h"
#include "desktop/overlaycontentview.h"
#include "desktop/overlayviewmodel.h"
#include "platform/activewindowprobe.h"
#include "platform/platformfactory.h"

#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

namespace {

// The top-level window. Where windows cannot be see-through (X11 without a
// compositing manager), the content draws a dark disc beneath itself and the
// window is clipped to it, so the clear corners do not show as a black square.
class OverlayPanelWindow : public QWidget
{
public:
    // The flags keep the panel undecorated, above other windows and out of the keyboard focus; the
    // attributes below repeat the no-focus rule for showing and for X11.
    OverlayPanelWindow()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                               | Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint)
        , m_opaque(!PlatformFactory::supportsTranslucentWindows())
    {
        setObjectName(QStringLiteral("MurmoOverlayPanel"));
        setWindowTitle(QStringLiteral("Murmo"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_X11DoNotAcceptFocus);
        setAttribute(Qt::WA_TranslucentBackground);
        setFocusPolicy(Qt::NoFocus);
        const int side = int(OverlayPanelController::panelSize);
        setFixedSize(side, side);
        // create() makes the native window now, so the elliptic mask, the circle inscribed in the
        // side×side square, can be set on its handle before the first show.
        if (m_opaque) {
            // Shaped once on the X server. A widget mask would clip every
            // frame's paint and flush to the ~100 rectangles of the disc.
            create();
            windowHandle()->setMask(QRegion(QRect(0, 0, side, side), QRegion::Ellipse));
        }
    }

    bool isOpaque() const { return m_opaque; }

private:
    bool m_opaque;
};

} // namespace

OverlayPanelController::OverlayPanelController(std::shared_ptr<ActiveWindowProbe> activeWindow, QObject *parent)
    : QObject(parent)
    , m_activeWindow(activeWindow ? std::move(activeWindow) : PlatformFactory::activeWindowProbe())
    , m_viewModel(new OverlayViewModel(this))
{
    auto *window = new OverlayPanelWindow;
    m_panel = window;
    // The content view is parented to the window, so deleting m_panel in the destructor deletes it
    // as well.
    m_content = new OverlayContentView(m_viewModel, window);
    // Only an opaque window gets a disc; its colour derives from the palette's ink.
    if (window->isOpaque())
        m_content->setDisc(MurmoPalette::ink().dark());
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content, 0, Qt::AlignCenter);
    window->move(0, 0);

    // The end value is fixed here; hide() sets the start value each time from the current opacity.
    m_fade = new QPropertyAnimation(window, "windowOpacity", this);
    m_fade->setDuration(250);
    m_fade->setEndValue(0.0);
}

OverlayPanelController::~OverlayPanelController()
{
    // The panel has no parent, so the controller deletes it itself; the fade animates that panel
    // and is stopped first.
    m_fade->stop();
    delete m_panel;
}

QWidget *OverlayPanelController::panel() const
{
    return m_panel;
}

bool OverlayPanelController::isFading() const
{
    return m_fade->state() == QAbstractAnimation::Running;
}

QPointF OverlayPanelController::panelOrigin(const QRectF &available, const QSizeF &panel)
{
    // Example: available (0,0,1920,1080) and a 150×150 panel give x = 960 − 75 = 885 and y = 0 + 8
    // = 8.
    return QPointF(available.center().x() - panel.width() / 2, available.top() + topMargin);
}

int OverlayPanelController::screenHolding(const QRect &frame, const QList<QRect> &screens)
{
    // With bestArea starting at 0 and a strict >, a screen must share at least one pixel to win,
    // and among equal areas the lowest index stays.
    int best = -1;
    qint64 bestArea = 0;
    for (int i = 0; i < screens.size(); ++i) {
        const QRect shared = screens[i].intersected(frame);
        const qint64 area = shared.isEmpty() ? 0 : qint64(shared.width()) * shared.height();
        if (area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    return best;
}

QScreen *OverlayPanelController::targetScreen() const
{
    const std::optional<QRect> frame = m_activeWindow->activeWindowFrame();
    if (!frame)
        return QGuiApplication::primaryScreen();
    const QList<QScreen *> screens = QGuiApplication::screens();
    // The frame is in the display's pixels. A scaled screen keeps its
    // top-left corner there and divides only its size.
    QList<QRect> inPixels;
    inPixels.reserve(screens.size());
    for (const QScreen *screen : screens) {
        const QRect geometry = screen->geometry();
        inPixels << QRect(geometry.topLeft(), geometry.size() * screen->devicePixelRatio());
    }
    const int index = screenHolding(*frame, inPixels);
    return index >= 0 ? screens[index] : QGuiApplication::primaryScreen();
}

void OverlayPanelController::show(const DictationState &state, AppLanguage language)
{
    // Bumping the generation makes the handler attached by an earlier hide() see a stale number,
    // so the panel stays shown when that fade finishes.
    ++m_showGeneration; // an unfinished fade no longer hides the panel
    m_fade->stop();

    m_viewModel->setState(state);
    m_viewModel->setLanguage(language);
    // Outside recording, the published level is reset to 0.
    if (!state.is(DictationState::Kind::recording))
        m_viewModel->setAudioLevel(0.0);

    if (QScreen *screen = targetScreen()) {
        const QPointF origin = panelOrigin(QRectF(screen->availableGeometry()), QSizeF(m_panel->size()));
        m_panel->move(origin.toPoint());
    }
    // Opacity is set back to 1 because a stopped fade may have left it partway.
    m_panel->setWindowOpacity(1.0);
    m_panel->show();
    m_panel->raise();
}

void OverlayPanelController::hide()
{
    m_viewModel->setAudioLevel(0.0);
    // The handler captures this call's generation; any show() or hide() before the fade ends bumps
    // m_showGeneration, so this handler then leaves the panel alone.
    const quint64 generation = ++m_showGeneration;
    m_fade->stop();
    // Starting from the current opacity lets a hide during a fade continue from where it is,
    // instead of jumping back to 1.
    m_fade->setStartValue(m_panel->windowOpacity());
    // Earlier handlers are disconnected, so only the newest generation's lambda stays attached.
    QObject::disconnect(m_fade, &QPropertyAnimation::finished, this, nullptr);
    connect(m_fade, &QPropertyAnimation::finished, this, [this, generation] {
        if (generation == m_showGeneration)
            m_panel->hide();
    });
    m_fade->start();
}

void OverlayPanelController::updateAudioLevel(double level)
{
    // The content is ticked even when the clamped value equals the old one and the view model
    // emits nothing, since each reading drives a frame while recording.
    m_viewModel->setAudioLevel(AudioMeterMath::clamp(level));
    m_content->meterTick();
}
