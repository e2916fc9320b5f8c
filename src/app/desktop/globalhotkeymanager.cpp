/*
 * Turns raw key events from a platform key source into main-thread callbacks for one hotkey.
 * start() builds a source through the factory and gives it a callback that runs handleKeyEvent on
 * the source's own thread, tagged with the current generation. handleKeyEvent turns each event
 * into an edge under the mutex, then queues the matching handler to the main thread. There post()
 * drops the call if a later stop() or start() has bumped the generation. The mutex guards only the
 * edge detector, which the key thread writes and isHotkeyHeld() reads.
 */
#include "desktop/globalhotkeymanager.h"

#include "common/murmologging.h"
#include "platform/accessibilitytrust.h"
#include "platform/keyeventsource.h"
#include "platform/platformfactory.h"

#include <QDebug>

GlobalHotkeyManager::GlobalHotkeyManager(SourceFactory sourceFactory, TrustCheck trustCheck, QObject *parent)
    : QObject(parent), m_sourceFactory(std::move(sourceFactory)), m_trustCheck(std::move(trustCheck))
{
    // An empty factory or trust check falls back to the platform's, so tests can inject either one
    // alone.
    if (!m_sourceFactory)
        m_sourceFactory = [] { return PlatformFactory::createKeyEventSource(); };
    if (!m_trustCheck)
        m_trustCheck = &GlobalHotkeyManager::checkAccessibility;
}

GlobalHotkeyManager::~GlobalHotkeyManager()
{
    // Joins the key thread: nothing can post to this object once it is gone.
    stop();
}

bool GlobalHotkeyManager::checkAccessibility()
{
    return PlatformFactory::accessibilityTrust()->isTrusted();
}

void GlobalHotkeyManager::promptForAccessibility()
{
    // Function-local static, so the message is logged once per process across every manager.
    static bool told = false;
    if (told)
        return;
    told = true;
    qCInfo(lcDesktop, "the global key needs an X11 session whose server offers XInput2 and XTest");
}

void GlobalHotkeyManager::start()
{
    if (!m_trustCheck()) {
        promptForAccessibility();
        return;
    }
    if (m_source && m_source->isRunning())
        return;
    // A source that exists but no longer runs is torn down, held state and all, before its
    // replacement is made.
    stop();
    std::unique_ptr<KeyEventSource> source = m_sourceFactory();
    if (!source)
        return;
    // Bumped before the source starts, so its very first event already carries the new generation.
    const quint64 generation = ++m_generation;
    if (!source->start(targetKeyCode,
                       [this, generation](KeyEventSource::Event event) { handleKeyEvent(event, generation); }))
        return;
    m_source = std::move(source);
    // Nothing is heard until the watch is in place: said before anything can
    // show the key as heard meanwhile.
    if (onWatchLost)
        onWatchLost(false);
}

void GlobalHotkeyManager::stop()
{
    // Bumped first: whatever the old source queued but the main thread has not yet run now fails
    // the check in post().
    ++m_generation;
    if (m_source) {
        m_source->stop();
        m_source.reset();
    }
    {
        std::lock_guard lock(m_mutex);
        m_edges.reset();
    }
    setListening(false);
}

bool GlobalHotkeyManager::isRunning() const
{
    return m_source && m_source->isRunning();
}

bool GlobalHotkeyManager::isHotkeyHeld() const
{
    std::lock_guard lock(m_mutex);
    return m_edges.isHeld();
}

void GlobalHotkeyManager::setListening(bool listening)
{
    if (m_listening == listening)
        return;
    m_listening = listening;
    emit listeningChanged(listening);
}

void GlobalHotkeyManager::post(quint64 generation, std::function<void()> call)
{
    // Posted to this object: the main thread runs them in order, and they are
    // dropped with the object if it is destroyed first.
    QMetaObject::invokeMethod(this, [this, generation, call = std::move(call)] {
        // Checked on the main thread at delivery. For example, a call posted with generation 3 is
        // dropped after stop() makes it 4.
        if (generation == m_generation)
            call();
    }, Qt::QueuedConnection);
}

void GlobalHotkeyManager::handleKeyEvent(KeyEventSource::Event event, quint64 generation)
{
    HotkeyEdgeDetector::Edge edge;
    {
        // feed() runs on the key thread while isHotkeyHeld() may read the detector from the main
        // thread.
        std::lock_guard lock(m_mutex);
        edge = m_edges.feed(event);
    }
    if (edge == HotkeyEdgeDetector::Edge::down) {
        post(generation, [this] {
            if (onKeyDown)
                onKeyDown();
        });
    } else if (edge == HotkeyEdgeDetector::Edge::up) {
        post(generation, [this] {
            if (onKeyUp)
                onKeyUp();
        });
    } else if (edge == HotkeyEdgeDetector::Edge::chord) {
        post(generation, [this] {
            if (onChord)
                onChord();
        });
    } else if (edge == HotkeyEdgeDetector::Edge::lost || edge == HotkeyEdgeDetector::Edge::lostWhileHeld) {
        const bool held = edge == HotkeyEdgeDetector::Edge::lostWhileHeld;
        post(generation, [this, held] {
            setListening(false);
            if (onWatchLost)
                onWatchLost(held);
        });
    } else if (edge == HotkeyEdgeDetector::Edge::back) {
        // Tells the watch's first arrival apart from a restore after a loss, which logs nothing.
        const bool first = event == KeyEventSource::Event::watching;
        post(generation, [this, first] {
            // For tests and bug hunts: from here on a press is heard.
            if (first)
                qCDebug(lcDesktop, "watching Right Alt");
            setListening(true);
            if (onWatchBack)
                onWatchBack();
        });
    }
}
