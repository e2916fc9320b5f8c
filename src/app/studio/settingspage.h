#pragma once

#include "studio/studiodestination.h"

#include <QWidget>

#include <functional>
#include <memory>

class AnimatedBackdropView;
class AppUpdater;
class QScrollArea;
class SettingsEngineTab;
class SettingsGeneralTab;
class SettingsRefinementTab;
class SettingsSoundPreview;
class SettingsStore;
class SettingsTabBar;
class ThemedLabel;
class QVBoxLayout;

// The Studio's Settings page: a title, the strip of its three tabs (General,
// Engine, Refinement) and the chosen tab's cards, in one scrolling column
// over the Studio backdrop. It keeps nothing itself: every control writes
// through to the store or the updater and follows them back. The page opens
// on General whenever it is shown again after being hidden. A tab is built
// when it is first chosen, so a visit builds only the tabs it looks at.
class SettingsPage : public QWidget
{
    Q_OBJECT

public:
    enum class Tab { general, engine, refinement };

    // `preview` plays the Engine tab's Preview (our synthesised cues when
    // null). The store and the updater are the Studio's and outlive the page.
    SettingsPage(SettingsStore *settings, AppUpdater *updater, std::function<void(StudioDestination)> onNavigate,
                 std::shared_ptr<SettingsSoundPreview> preview = {}, QWidget *parent = nullptr);
    SettingsPage(SettingsStore *settings, AppUpdater *updater, std::function<void(StudioDestination)> onNavigate,
                 QWidget *parent)
        : SettingsPage(settings, updater, std::move(onNavigate), {}, parent)
    {
    }
    ~SettingsPage() override;

    Tab currentTab() const;
    void setCurrentTab(Tab tab);

    // Null until the tab is first chosen.
    SettingsGeneralTab *generalTab() const { return m_general; }
    SettingsEngineTab *engineTab() const { return m_engine; }
    SettingsRefinementTab *refinementTab() const { return m_refinement; }
    SettingsTabBar *tabBar() const { return m_tabBar; }
    ThemedLabel *titleLabel() const { return m_title; }
    AnimatedBackdropView *backdrop() const { return m_backdrop; }
    QScrollArea *scrollArea() const { return m_scroll; }

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void retranslate();
    void showCurrentTab();
    QWidget *ensureTab(Tab tab);
    void applyPalette();

    SettingsStore *m_settings;
    // What the tabs are made with, kept until each is built.
    AppUpdater *m_updater;
    std::function<void(StudioDestination)> m_onNavigate;
    std::shared_ptr<SettingsSoundPreview> m_preview;
    QVBoxLayout *m_column;
    AnimatedBackdropView *m_backdrop;
    QScrollArea *m_scroll;
    ThemedLabel *m_title;
    SettingsTabBar *m_tabBar;
    SettingsGeneralTab *m_general = nullptr;
    SettingsEngineTab *m_engine = nullptr;
    SettingsRefinementTab *m_refinement = nullptr;
};
