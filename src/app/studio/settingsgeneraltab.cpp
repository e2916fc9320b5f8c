/*
 * Builds the General settings tab as five cards stacked in one column: appearance, the two
 * languages, a link to the profile page, the fixed push-to-talk key and update checks. Each
 * control writes the user's choice straight to SettingsStore or AppUpdater. It then follows their
 * change signals to show the stored value again, so the widgets hold no copy of their own.
 * retranslate fills every label and picker in the current UI language, once at construction and
 * again on each uiLanguageChanged. showUpdater does the same for the update controls whenever the
 * updater reports a change.
 */
#include "studio/settingsgeneraltab.h"

#include "design/murmofonts.h"
#include "design/studiobuttonstyle.h"
#include "design/toggleswitch.h"
#include "settings/appupdater.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"
#include "studio/settingswidgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// Makes a new row label in the 13-point system font and the primary label colour, to stand on the
// left of a labelled row.
ThemedLabel *rowLabel()
{
    return new ThemedLabel(MurmoFonts::system(13), MurmoPalette::primaryLabel());
}

} // namespace

// The picker lists the codes in this order, with "auto" third. retranslate names them through
// L10n::transcriptionLanguageName, and a stored code is shown as selected only if it appears here.
QStringList SettingsGeneralTab::transcriptionLanguageOptions()
{
    return { QStringLiteral("ro"), QStringLiteral("en"), QStringLiteral("auto"), QStringLiteral("es"),
             QStringLiteral("fr"), QStringLiteral("de"), QStringLiteral("it"), QStringLiteral("pt") };
}

SettingsGeneralTab::SettingsGeneralTab(SettingsStore *settings, AppUpdater *updater,
                                       std::function<void(StudioDestination)> onNavigate, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_updater(updater)
    , m_onNavigate(std::move(onNavigate))
{
    // Leaves the background unpainted so that whatever lies behind the tab shows through between
    // the cards.
    setAttribute(Qt::WA_NoSystemBackground);
    QVBoxLayout *column = settingsTabColumn(this);
    // Cards are appended to m_cards in the order they are built, so retranslate's indices 0 to 4
    // mean Appearance, Languages, Profile, Hotkey and Updates; adding or moving a card means
    // changing those indices.
    const auto addCard = [this, column] {
        auto *card = new SettingsCard;
        m_cards << card;
        column->addWidget(card);
        return card;
    };

    // Appearance.
    {
        SettingsCard *card = addCard();
        m_appearanceLabel = rowLabel();
        m_appearance = new SettingsPicker;
        card->addLabelledRow(m_appearanceLabel, m_appearance);
        // A raw value that does not parse to an AppAppearance gives nullopt and is dropped,
        // leaving the store as it was.
        connect(m_appearance, &SettingsPicker::picked, this, [this](const QString &raw) {
            if (const std::optional<AppAppearance> value = appAppearanceFromRawValue(raw))
                m_settings->setAppearance(*value);
        });
        // The picker follows the store rather than its own click, so a change made anywhere else
        // is shown here too.
        connect(settings, &SettingsStore::appearanceChanged, this,
                [this](AppAppearance value) { m_appearance->setSelectedRawValue(rawValue(value)); });
    }

    // Languages.
    {
        SettingsCard *card = addCard();
        m_uiLanguageLabel = rowLabel();
        m_uiLanguage = new SettingsPicker;
        card->addLabelledRow(m_uiLanguageLabel, m_uiLanguage);
        m_transcriptionLanguageLabel = rowLabel();
        m_transcriptionLanguage = new SettingsPicker;
        card->addLabelledRow(m_transcriptionLanguageLabel, m_transcriptionLanguage);
        connect(m_uiLanguage, &SettingsPicker::picked, this, [this](const QString &raw) {
            if (const std::optional<AppLanguage> value = appLanguageFromRawValue(raw))
                m_settings->setUiLanguage(*value);
        });
        // Only a code the user picks is written: a stored code the list does
        // not know stays as it is and shows no selection.
        connect(m_transcriptionLanguage, &SettingsPicker::picked, this,
                [this](const QString &code) { m_settings->setLanguage(code); });
        // The picker itself is the receiver, so this connection ends when the picker is destroyed.
        connect(settings, &SettingsStore::languageChanged, m_transcriptionLanguage,
                &SettingsPicker::setSelectedRawValue);
    }

    // Profile.
    {
        SettingsCard *card = addCard();
        m_profileNote = new MurmoTextView(MurmoFonts::system(12), MurmoPalette::secondaryLabel());
        card->rows()->addWidget(m_profileNote);
        m_openProfile = new StudioButton(QString(), { StudioButtonTone::secondary, false });
        card->rows()->addWidget(m_openProfile, 0, Qt::AlignLeft);
        // The callback may be an empty std::function, and calling an empty one throws, so a click
        // does nothing then.
        connect(m_openProfile, &QAbstractButton::clicked, this, [this] {
            if (m_onNavigate)
                m_onNavigate(StudioDestination::profile);
        });
    }

    // Hotkey: fixed, shown only.
    {
        // No signal feeds this card; both texts come only from retranslate.
        SettingsCard *card = addCard();
        m_pushToTalk = rowLabel();
        m_hotkeyKey = new ThemedLabel(MurmoFonts::monospaced(13), MurmoPalette::secondaryLabel());
        card->addLabelledRow(m_pushToTalk, m_hotkeyKey);
    }

    // Updates.
    {
        SettingsCard *card = addCard();
        m_automaticChecksLabel = rowLabel();
        m_automaticChecks = settingsToggle();
        card->addLabelledRow(m_automaticChecksLabel, m_automaticChecks);
        m_checkNow = new StudioButton(QString(), { StudioButtonTone::secondary, false });
        card->rows()->addWidget(m_checkNow, 0, Qt::AlignLeft);
        m_notConfiguredHint = new MurmoTextView(MurmoFonts::system(11), MurmoPalette::secondaryLabel());
        card->rows()->addWidget(m_notConfiguredHint);
        // clicked carries the new checked state. The toggle is then reset from the updater by
        // showUpdater once the updater reports its change.
        connect(m_automaticChecks, &QAbstractButton::clicked, this,
                [this](bool on) { m_updater->setAutomaticallyChecksForUpdates(on); });
        connect(m_checkNow, &QAbstractButton::clicked, this, [this] { m_updater->checkForUpdates(); });
        // Both updater signals lead to showUpdater, which re-reads every update state rather than
        // just the one that changed.
        connect(updater, &AppUpdater::canCheckForUpdatesChanged, this, &SettingsGeneralTab::showUpdater);
        connect(updater, &AppUpdater::automaticallyChecksForUpdatesChanged, this, &SettingsGeneralTab::showUpdater);
    }
    // The stretch keeps the cards packed at the top when the tab is taller than they are.
    column->addStretch(1);

    // retranslate and showUpdater run only here, after every member is built, because both
    // dereference all of the widgets.
    connect(settings, &SettingsStore::uiLanguageChanged, this, &SettingsGeneralTab::retranslate);
    retranslate();
    showUpdater();
}

// Reads the UI language once and sets every card title, label and button text from it. Each picker
// gets its full list of choices named in that language, with the store's current value to select.
void SettingsGeneralTab::retranslate()
{
    const AppLanguage language = m_settings->uiLanguage();
    const auto text = [language](L10n::Key key) { return L10n::text(key, language); };
    m_cards.at(0)->setTitle(text(L10n::Key::settingsAppearanceSection));
    m_cards.at(1)->setTitle(text(L10n::Key::settingsLanguagesSection));
    m_cards.at(2)->setTitle(text(L10n::Key::settingsProfileSection));
    m_cards.at(3)->setTitle(text(L10n::Key::settingsHotkeySection));
    m_cards.at(4)->setTitle(text(L10n::Key::settingsUpdatesSection));

    m_appearanceLabel->setText(text(L10n::Key::settingsAppearance));
    m_appearance->offer(appAppearanceAllCases(), m_settings->appearance(), L10n::appAppearanceName, language);

    m_uiLanguageLabel->setText(text(L10n::Key::settingsUILanguage));
    // The UI language picker uses the same language as its selected value and as the language its
    // names are shown in.
    m_uiLanguage->offer(appLanguageAllCases(), language, L10n::appLanguageName, language);

    m_transcriptionLanguageLabel->setText(text(L10n::Key::settingsTranscriptionLanguage));
    m_transcriptionLanguage->offer(transcriptionLanguageOptions(), m_settings->language(),
                                   L10n::transcriptionLanguageName, language);

    m_profileNote->setText(text(L10n::Key::settingsProfileManagedInStudio));
    m_openProfile->setText(text(L10n::Key::settingsOpenProfile));
    // A new text changes the button's size hint, so the layout is told to measure it again.
    m_openProfile->updateGeometry();
    m_pushToTalk->setText(text(L10n::Key::settingsPushToTalk));
    m_hotkeyKey->setText(text(L10n::Key::settingsRightOption));
    m_automaticChecksLabel->setText(text(L10n::Key::settingsAutoCheckForUpdates));
    m_checkNow->setText(text(L10n::Key::settingsCheckForUpdatesNow));
    m_checkNow->updateGeometry();
    m_notConfiguredHint->setText(text(L10n::Key::settingsUpdatesNotConfiguredHint));
}

// setChecked does not emit clicked, so showing the updater's state here never writes it back to
// the updater.
void SettingsGeneralTab::showUpdater()
{
    m_automaticChecks->setChecked(m_updater->automaticallyChecksForUpdates());
    // When the updater is not configured, the toggle still shows the stored setting but cannot be
    // changed, and the hint below explains why.
    m_automaticChecks->setEnabled(m_updater->isConfigured());
    m_checkNow->setEnabled(m_updater->canCheckForUpdates());
    m_notConfiguredHint->setVisible(!m_updater->isConfigured());
}
