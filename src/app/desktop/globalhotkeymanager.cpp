#include "desktop/globalhotkeymanager.h"

#include "common/murmologging.h"
#include "platform/accessibilitytrust.h"
#include "platform/keyeventsource.h"
#include "platform/platformfactory.h"

#include <QDebug>

GlobalHotkeyManager::GlobalHotkeyManager(SourceFactory sourceFactory, TrustCheck trustCheck, QObject *parent)
    : QObject(parent), m_sourceFactory(std::move(sourceFactory)), m_trustCheck(std::move(trustCheck))
{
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
    stop();
    std::unique_ptr<KeyEventSource> source = m_sourceFactory();
    if (!source)
        return;
    if (!source->start(targetKeyCode, [this](KeyEventSource::Event event) { handleKeyEvent(event); }))
        return;
    m_source = std::move(source);
    // For tests and bug hunts: from here on a press is heard.
    qCDebug(lcDesktop, "watching Right Alt");
}

void GlobalHotkeyManager::stop()
{
    if (m_source) {
        m_source->stop();
        m_source.reset();
    }
    std::lock_guard lock(m_mutex);
    m_edges.reset();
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

void GlobalHotkeyManager::handleKeyEvent(KeyEventSource::Event event)
{
    HotkeyEdgeDetector::Edge edge;
    {
        std::lock_guard lock(m_mutex);
        edge = m_edges.feed(event);
    }
    // Posted to this object: the main thread runs them in order, and they are
    // dropped with the object if it is destroyed first.
    if (edge == HotkeyEdgeDetector::Edge::down) {
        QMetaObject::invokeMethod(this, [this] {
            if (onKeyDown)
                onKeyDown();
        }, Qt::QueuedConnection);
    } else if (edge == HotkeyEdgeDetector::Edge::up) {
        QMetaObject::invokeMethod(this, [this] {
            if (onKeyUp)
                onKeyUp();
        }, Qt::QueuedConnection);
    } else if (edge == HotkeyEdgeDetector::Edge::chord) {
        QMetaObject::invokeMethod(this, [this] {
            if (onChord)
                onChord();
        }, Qt::QueuedConnection);
    } else if (edge == HotkeyEdgeDetector::Edge::lost || edge == HotkeyEdgeDetector::Edge::lostWhileHeld) {
        const bool held = edge == HotkeyEdgeDetector::Edge::lostWhileHeld;
        QMetaObject::invokeMethod(this, [this, held] {
            if (onWatchLost)
                onWatchLost(held);
        }, Qt::QueuedConnection);
    } else if (edge == HotkeyEdgeDetector::Edge::back) {
        QMetaObject::invokeMethod(this, [this] {
            if (onWatchBack)
                onWatchBack();
        }, Qt::QueuedConnection);
    }
}
