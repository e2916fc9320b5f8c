/*
 * Adapts the concrete desktop services (paste, transition sound, global hot key, overlay panel) to
 * the dictation controller's abstract interfaces. Each wrapper owns its service by value and
 * forwards calls to it. completeDictationFlowDependencies fills only the members left empty, so a
 * caller's own fakes stay, and then hands over to the pipeline's completion. The appearance
 * functions start the system colour-scheme watcher when a GUI application exists, then apply the
 * stored appearance now and on each later change.
 */
#include "shell/dictationservices.h"

#include <QGuiApplication>

#include <memory>

#include "design/murmopalette.h"
#include "design/systemcolorscheme.h"
#include "desktop/globalhotkeymanager.h"
#include "desktop/overlaypanelcontroller.h"
#include "desktop/processingtransitionsoundplayer.h"
#include "desktop/systempasteservice.h"
#include "dictation/dictationflowmanager.h"
#include "dictation/dictationrealservices.h"
#include "settings/settingsstore.h"

// The real desktop services behind the controller's narrow faces.

namespace {

// The 50 ms before Ctrl+V, the wait for a hot key that is still down and the
// wait for the application to read the text run on timers: the overlay keeps
// animating while the paste is on its way.
class RealPaster final : public DictationPaster
{
public:
    // The dependencies are moved into the service; makeSystemDictationPaster passes a
    // default-constructed set when given none.
    explicit RealPaster(PasteServiceDependencies dependencies) : m_service(std::move(dependencies)) {}

    void paste(const QString &text, AppLanguage language, QObject *context,
               std::function<void(const PasteTargetCapture &)> judged, std::function<void()> handedBack) override
    {
        // Both callbacks are moved into the service, which calls them later from its timers;
        // `context` is passed through unchanged.
        m_service.pasteAsync(text, language, context, std::move(judged), std::move(handedBack));
    }

    void prepareAhead() override { m_service.prepareAhead(); }

private:
    SystemPasteService m_service;
};

class RealSoundPlayer final : public DictationSoundPlayer
{
public:
    void sync(const DictationState &state, ProcessingTransitionSound selection, double volume) override
    {
        m_player.sync(state, selection, volume);
    }

private:
    ProcessingTransitionSoundPlayer m_player;
};

class RealHotkey final : public DictationHotkey
{
public:
    explicit RealHotkey(GlobalHotkeyManager::SourceFactory source) : m_manager(std::move(source)) {}

    // Each call replaces the handlers set before by moving the new ones into the manager's public
    // members.
    void setHandlers(std::function<void()> onKeyDown, std::function<void()> onKeyUp) override
    {
        m_manager.onKeyDown = std::move(onKeyDown);
        m_manager.onKeyUp = std::move(onKeyUp);
    }
    void setChordHandler(std::function<void()> onChord) override { m_manager.onChord = std::move(onChord); }
    void setWatchHandlers(std::function<void(bool heldWhenLost)> lost, std::function<void()> back) override
    {
        m_manager.onWatchLost = std::move(lost);
        m_manager.onWatchBack = std::move(back);
    }
    void start() override { m_manager.start(); }
    void stop() override { m_manager.stop(); }
    // Both accessibility calls are static on the manager and do not touch this instance.
    bool checkAccessibility() override { return GlobalHotkeyManager::checkAccessibility(); }
    void promptForAccessibility() override { GlobalHotkeyManager::promptForAccessibility(); }
    // X11 has no settings pane that grants trust; the prompt above already
    // says in the log what the session lacks.
    void openAccessibilitySettings() override {}

    // The reference stays valid only while this RealHotkey lives.
    GlobalHotkeyManager &manager() { return m_manager; }

private:
    GlobalHotkeyManager m_manager;
};

class RealOverlay final : public DictationOverlay
{
public:
    void show(const DictationState &state, AppLanguage language) override { m_panel.show(state, language); }
    void hide() override { m_panel.hide(); }
    void updateAudioLevel(double level) override { m_panel.updateAudioLevel(level); }

private:
    OverlayPanelController m_panel;
};

} // namespace

// `system` needs the application's one follower of the desktop preference.
void applyAppearanceToApplication(AppAppearance appearance)
{
    // qobject_cast rules out a bare QCoreApplication, which has no desktop scheme to follow; the
    // palette is still set below.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        SystemColorScheme::ensureStarted();
    MurmoPalette::setAppearance(appearance);
}

void followAppearance(SettingsStore &settings, std::function<void(AppAppearance)> apply)
{
    // Applied once now, because the signal only fires on later changes.
    apply(settings.appearance());
    // The settings object is the connection's context, so the connection ends when it is
    // destroyed.
    QObject::connect(&settings, &SettingsStore::appearanceChanged, &settings, std::move(apply));
}

std::unique_ptr<DictationHotkey> makeSystemDictationHotkey(GlobalHotkeyManager **manager,
                                                           GlobalHotkeyManager::SourceFactory source)
{
    auto hotkey = std::make_unique<RealHotkey>(std::move(source));
    // Taken before the return; moving the unique_ptr does not move the RealHotkey, so the pointer
    // stays valid for as long as the returned object lives.
    if (manager)
        *manager = &hotkey->manager();
    return hotkey;
}

std::unique_ptr<DictationPaster> makeSystemDictationPaster(PasteServiceDependencies dependencies)
{
    return std::make_unique<RealPaster>(std::move(dependencies));
}

void completeDictationFlowDependencies(DictationFlowDependencies &deps)
{
    // Only empty members get real services, so injected test doubles are kept.
    if (!deps.paster)
        deps.paster = makeSystemDictationPaster();
    if (!deps.soundPlayer)
        deps.soundPlayer = std::make_unique<RealSoundPlayer>();
    if (!deps.hotkey)
        deps.hotkey = makeSystemDictationHotkey();
    if (!deps.overlayFactory)
        deps.overlayFactory = [] { return std::unique_ptr<DictationOverlay>(std::make_unique<RealOverlay>()); };
    completeDictationPipelineDependencies(deps);
}
