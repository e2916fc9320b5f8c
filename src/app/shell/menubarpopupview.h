#pragma once

#include "common/applanguage.h"
#include "design/murmotextview.h"
#include "design/studiobuttonstyle.h"
#include "shell/popupwidgets.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AppUpdater;
class DictationFlowManager;
class QComboBox;
class SettingsStore;
class StudioRouter;

// The custom avatar's thumbnail, or a null image when there is none.
using AvatarThumbnailProvider = std::function<QImage(SettingsStore &)>;

// Where a popup of `size` goes beside the tray icon: under it when the icon
// is in the upper half of the screen, above it otherwise, centred on it, and
// always inside `available`. An empty icon geometry (a tray that does not say
// where its icons are) anchors the popup at the cursor.
QPoint popupPosition(const QRect &iconGeometry, const QPoint &cursor, const QSize &size, const QRect &available);

// The tray popup: a frameless popup window 320 wide, as tall as its
// content, in five sections (header, status, controls, actions, footer).
// It shows the dictation state, the accessibility warning or the key
// reminder (while the key can be heard), the last transcript, and sets the interface language, the
// transcription language and refinement; it starts and stops no dictation.
//
// It keeps nothing of what it shows: it reads everything again when it is
// shown and follows the objects' change signals while it is on screen.
class MenuBarPopupView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int popupWidth = 320;
    // The codes the transcription-language picker offers, in this order.
    static const QStringList &transcriptionLanguageOptions();

    struct Dependencies
    {
        DictationFlowManager *flowManager = nullptr;
        SettingsStore *settings = nullptr;
        StudioRouter *router = nullptr;
        AppUpdater *updater = nullptr;
        // None: the chip always shows the preset's symbol.
        AvatarThumbnailProvider avatarThumbnail;
        // Default: flowManager->configureRefiner().
        std::function<void()> configureRefiner;
        // Default: ends the event loop, the application's clean exit.
        std::function<void()> quit;
    };

    explicit MenuBarPopupView(Dependencies dependencies, QWidget *parent = nullptr);
    ~MenuBarPopupView() override;

    // Shows the popup beside the tray icon (see popupPosition), or at the
    // cursor when the geometry is empty.
    void showAt(const QRect &iconGeometry);
    // Whether the popup closed so recently that the click which closed it is
    // the same one now reaching the tray icon.
    bool justClosed() const;

    // Parts, for tests and screenshots.
    PopupProfileChip *profileChip() const { return m_chip; }
    PopupStateBadge *stateBadge() const { return m_badge; }
    QWidget *accessibilityWarning() const { return m_warning; }
    QWidget *hotkeyReminder() const { return m_reminder; }
    QWidget *errorRow() const { return m_errorRow; }
    MurmoTextView *errorText() const { return m_errorText; }
    QWidget *transcriptCard() const { return m_card; }
    MurmoTextView *transcriptText() const { return m_transcript; }
    QComboBox *interfaceLanguagePicker() const { return m_uiLanguage; }
    QComboBox *transcriptionLanguagePicker() const { return m_language; }
    ToggleSwitch *refinementSwitch() const { return m_refine; }
    StudioButton *openStudioButton() const { return m_openStudio; }
    StudioButton *settingsButton() const { return m_settingsButton; }
    StudioButton *checkForUpdatesButton() const { return m_checkForUpdates; }
    StudioButton *quitButton() const { return m_quit; }
    StudioButton *grantButton() const { return m_grant; }
    StudioButton *copyButton() const { return m_copy; }
    MurmoTextView *titleLabel() const { return m_title; }
    MurmoTextView *subtitleLabel() const { return m_subtitle; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildStatus();
    QWidget *buildControls();
    QWidget *buildActions();
    QWidget *buildFooter();

    AppLanguage language() const;
    void refreshAll();
    void refreshTexts();
    void refreshState();
    void fitHeader();
    void refreshStatus();
    void showKeyReminderIfHeard();
    void refreshProfile();
    void refreshPickers();
    void refreshUpdates();
    void onRefinementChanged(bool enabled);
    void contentChanged();
    void openStudio(int destination);
    void place();

    Dependencies m_deps;
    std::optional<QRect> m_anchor;
    QElapsedTimer m_closed;
    bool m_refreshingProfile = false;
    // showAt() has read everything just before showing.
    bool m_freshForShow = false;
    // The refinement switch's value as last seen while shown: a change is a
    // write that differs from it.
    bool m_seenRefinement = false;

    PopupSymbol *m_logo = nullptr;
    MurmoTextView *m_title = nullptr;
    MurmoTextView *m_subtitle = nullptr;
    PopupProfileChip *m_chip = nullptr;
    PopupStateBadge *m_badge = nullptr;

    QWidget *m_errorRow = nullptr;
    MurmoTextView *m_errorText = nullptr;
    QWidget *m_warning = nullptr;
    PopupSymbol *m_shield = nullptr;
    MurmoTextView *m_warningTitle = nullptr;
    MurmoTextView *m_warningHint = nullptr;
    StudioButton *m_grant = nullptr;
    QWidget *m_reminder = nullptr;
    MurmoTextView *m_hold = nullptr;
    PopupKeycap *m_keycap = nullptr;
    MurmoTextView *m_toDictate = nullptr;
    PopupCard *m_card = nullptr;
    MurmoTextView *m_cardCaption = nullptr;
    StudioButton *m_copy = nullptr;
    MurmoTextView *m_transcript = nullptr;

    MurmoTextView *m_uiLanguageTitle = nullptr;
    MurmoTextView *m_languageTitle = nullptr;
    MurmoTextView *m_refineTitle = nullptr;
    QComboBox *m_uiLanguage = nullptr;
    QComboBox *m_language = nullptr;
    ToggleSwitch *m_refine = nullptr;

    StudioButton *m_openStudio = nullptr;
    StudioButton *m_settingsButton = nullptr;
    StudioButton *m_checkForUpdates = nullptr;
    StudioButton *m_quit = nullptr;
};
