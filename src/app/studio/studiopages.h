#pragma once

#include "studio/studiodestination.h"

#include <QDialog>
#include <QWidget>

#include <functional>

class AppUpdater;
class AudioCacheStore;
class DictationFlowManager;
class HistorySelection;
class QLabel;
class SettingsStore;
class TranscriptionHistory;

// What the Studio window hands the page it builds: the long-lived objects of
// the process (never owned by a page) and the two ways a page may move the
// Studio. Pages never hold the router.
struct StudioPageContext
{
    DictationFlowManager *flowManager = nullptr;
    SettingsStore *settings = nullptr;
    TranscriptionHistory *history = nullptr;
    AppUpdater *updater = nullptr;
    // The history entry selected on the History page, read by the Templates
    // page; lives as long as the process.
    HistorySelection *historySelection = nullptr;
    const AudioCacheStore *audioCache = nullptr;
    // Sets the Studio's destination.
    std::function<void(StudioDestination)> onNavigate;
    // Shows the onboarding sheet over the Studio.
    std::function<void()> onResumeOnboarding;
};

// Builds the page of one destination, parentless; the window takes it.
using StudioPageFactory = std::function<QWidget *(StudioDestination, const StudioPageContext &)>;
// Builds the onboarding sheet for `parent`; it calls `onClose` when it is done.
using OnboardingSheetFactory =
    std::function<QDialog *(QWidget *parent, const StudioPageContext &, std::function<void()> onClose)>;

// The page of every destination, one line each.
QWidget *makeStudioPage(StudioDestination destination, const StudioPageContext &context);
// The onboarding wizard as a sheet.
QDialog *makeOnboardingSheet(QWidget *parent, const StudioPageContext &context, std::function<void()> onClose);

// A page with only its title, in the interface language, over the window's
// backdrop: what the window shows for a destination no factory knows, and a
// light stand-in for tests and benchmarks of the window itself.
class StudioPlaceholderPage : public QWidget
{
    Q_OBJECT

public:
    StudioPlaceholderPage(StudioDestination destination, SettingsStore *settings, QWidget *parent = nullptr);

    StudioDestination destination() const { return m_destination; }
    QString title() const;

private:
    void retitle();

    StudioDestination m_destination;
    SettingsStore *m_settings;
    QLabel *m_title;
};
