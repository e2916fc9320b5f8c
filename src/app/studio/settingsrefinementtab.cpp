/*
 * Builds the Refinement tab as two cards. The first holds the refinement switch plus endpoint,
 * model and time-out rows; the second holds the system-prompt editor with a reset button. Every
 * value lives in SettingsStore: the fields write through to it and reload when it signals a
 * change. The time-out is the exception: it is held as text in m_timeoutText until editing ends,
 * and only then does commitTimeout parse it and write it. The show* methods read the store again;
 * showRefinementEnabled hides the server rows and the prompt card while refinement is off.
 * retranslate also reruns the endpoint and time-out notes, because their wording depends on the
 * language.
 */
#include "studio/settingsrefinementtab.h"

#include "core/ollamaconfiguration.h"
#include "core/ollamaendpoint.h"
#include "core/ollamarefiner.h"
#include "design/dropshadowunderlay.h"
#include "design/murmofonts.h"
#include "design/studiobuttonstyle.h"
#include "design/textfieldwell.h"
#include "design/toggleswitch.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"
#include "studio/settingswidgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLocale>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <cmath>

// The notes beside the time-out name the smallest and the largest time-out
// the client uses.
static_assert(OllamaRefiner::minimumTimeout == 1.0, "settingsTimeoutUsedAs says 1 second");
static_assert(OllamaRefiner::maximumTimeout == 600.0, "settingsTimeoutUsedAsLongest says 600 seconds");

namespace {

// Makes a new row label in the 13-point system font and the primary label colour.
ThemedLabel *rowLabel()
{
    return new ThemedLabel(MurmoFonts::system(13), MurmoPalette::primaryLabel());
}

// The well around the prompt editor: a softly filled rectangle with a thin
// border and a small shadow, the editor inset by 6 points.
class PromptWell : public TextFieldWell
{
public:
    // The well's outline and its shadow use this same radius, so their corners line up.
    static constexpr double cornerRadius = 5;

    explicit PromptWell(QWidget *parent)
        : TextFieldWell({ cornerRadius, MurmoPalette::editorFill(), MurmoPalette::editorStroke() },
                        QMargins(6, 6, 6, 6), parent)
    {
        // The fill's alpha may differ between colour schemes, so the shadow is weighed again and
        // the well repainted.
        connect(MurmoPalette::notifier(), &MurmoAppearanceNotifier::colorSchemeChanged, this, [this] {
            weighShadow();
            update();
        });
    }
    // Until this is called, m_shadow is null and weighShadow does nothing.
    void castShadow()
    {
        m_shadow = new DropShadowUnderlay(this, MurmoColor::fixed(0, 0, 0, 0.24), cornerRadius, 4, QPointF(0, 2));
        weighShadow();
    }

private:
    // A shadow is cast by what is drawn: the faint fill casts a faint one,
    // not a dark slab showing through it.
    void weighShadow()
    {
        // The shadow's opacity is set to the fill's alpha in the current scheme; a fill with alpha
        // 0.1 gives a shadow at opacity 0.1.
        if (m_shadow)
            m_shadow->setOpacity(MurmoPalette::editorFill().resolved(MurmoPalette::colorScheme(this)).alphaF());
    }
    DropShadowUnderlay *m_shadow = nullptr;
};

// Resolves the text and selection colours for the editor's current scheme, and makes the base
// transparent so the well's fill shows through. The resolved colours are fixed values, so this
// must run again whenever the scheme changes.
void colourEditor(QPlainTextEdit *editor)
{
    const AppColorScheme scheme = MurmoPalette::colorScheme(editor);
    QPalette p = editor->palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, MurmoPalette::primaryLabel().resolved(scheme));
    p.setColor(QPalette::Highlight, MurmoPalette::frost().resolved(scheme));
    p.setColor(QPalette::HighlightedText, MurmoPalette::ink().resolved(scheme));
    editor->setPalette(p);
}

} // namespace

// FloatingPointShortest writes the fewest digits that read back as the same double, in the default
// locale: 30.0 gives "30", and 2.5 gives "2.5" in English or "2,5" in a comma locale.
QString SettingsRefinementTab::timeoutText(double seconds)
{
    return QLocale().toString(seconds, 'f', QLocale::FloatingPointShortest);
}

// Surrounding spaces are dropped before reading, so " 12.5 " gives 12.5 in English. Infinity and
// NaN are refused, but zero and negative numbers pass; the refiner's effective time-out decides
// what they mean.
std::optional<double> SettingsRefinementTab::parseTimeout(const QString &text)
{
    bool ok = false;
    const double value = QLocale().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

SettingsRefinementTab::SettingsRefinementTab(SettingsStore *settings, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
{
    setAttribute(Qt::WA_NoSystemBackground);
    QVBoxLayout *column = settingsTabColumn(this);

    // The switch and the server.
    m_serverCard = new SettingsCard;
    column->addWidget(m_serverCard);
    m_toggleLabel = rowLabel();
    m_toggle = settingsToggle();
    m_serverCard->addLabelledRow(m_toggleLabel, m_toggle);
    // clicked is not emitted by setChecked, so showRefinementEnabled can set the switch without
    // writing it back.
    connect(m_toggle, &QAbstractButton::clicked, this, [this](bool on) { m_settings->setRefinementEnabled(on); });
    connect(settings, &SettingsStore::refinementEnabledChanged, this, &SettingsRefinementTab::showRefinementEnabled);

    // Grouping the endpoint, model and time-out rows in one widget lets a single setVisible hide
    // them all while the switch row stays.
    m_serverRows = new QWidget;
    m_serverRows->setAttribute(Qt::WA_NoSystemBackground);
    auto *serverColumn = new QVBoxLayout(m_serverRows);
    serverColumn->setContentsMargins(0, 0, 0, 0);
    serverColumn->setSpacing(12);
    m_serverCard->rows()->addWidget(m_serverRows);

    // The field reads the store through the first lambda and writes through the second; both keep
    // the settings pointer.
    m_endpoint = new SettingsTextField(QStringLiteral("globe"),
                                       { [settings] { return settings->ollamaEndpoint(); },
                                         [settings](const QString &text) { settings->setOllamaEndpoint(text); } });
    m_model = new SettingsTextField(QStringLiteral("sparkles"),
                                    { [settings] { return settings->ollamaModel(); },
                                      [settings](const QString &text) { settings->setOllamaModel(text); } });
    serverColumn->addWidget(m_endpoint);
    serverColumn->addWidget(m_model);
    // Besides reloading the text, the endpoint note is checked again, so it always describes the
    // stored address.
    connect(settings, &SettingsStore::ollamaEndpointChanged, this, [this] {
        m_endpoint->reload();
        showEndpointNote();
    });
    connect(settings, &SettingsStore::ollamaModelChanged, m_model, &SettingsTextField::reload);

    // The time-out is written when its editing ends, not per keystroke: the
    // field keeps the text meanwhile.
    m_timeout = new SettingsTextField(QStringLiteral("hourglass"), MurmoStringBinding::to(&m_timeoutText), nullptr, 80);
    m_timeoutNote = new SettingsNote;
    m_timeout->besideField()->addWidget(m_timeoutNote, 1, Qt::AlignBottom);
    serverColumn->addWidget(m_timeout);
    // editingFinished is the only path from the typed time-out into the store.
    connect(m_timeout, &SettingsTextField::editingFinished, this, &SettingsRefinementTab::commitTimeout);
    connect(settings, &SettingsStore::ollamaTimeoutChanged, this, &SettingsRefinementTab::showTimeout);

    // The prompt.
    m_promptCard = new SettingsCard;
    column->addWidget(m_promptCard);
    {
        auto *head = new QHBoxLayout;
        head->setSpacing(12);
        m_promptTitle = new ThemedLabel(MurmoFonts::system(12, QFont::Medium), MurmoPalette::primaryLabel());
        m_resetPrompt = new StudioButton(QString(), { StudioButtonTone::secondary, false });
        head->addWidget(m_promptTitle, 0, Qt::AlignVCenter);
        head->addStretch(1);
        head->addWidget(m_resetPrompt, 0, Qt::AlignVCenter);
        m_promptCard->rows()->setSpacing(8);
        m_promptCard->rows()->addLayout(head);

        // The well is given the editor with setField and added to the card before castShadow.
        auto *well = new PromptWell(m_promptCard);
        m_prompt = new QPlainTextEdit(well);
        m_prompt->setFrameShape(QFrame::NoFrame);
        m_prompt->viewport()->setAutoFillBackground(false);
        m_prompt->setFont(MurmoFonts::monospaced(12));
        m_prompt->setMinimumHeight(140);
        // Tab moves focus to the next control instead of typing a tab character into the prompt.
        m_prompt->setTabChangesFocus(true);
        // The title's mnemonic moves focus into the editor.
        m_promptTitle->setBuddy(m_prompt);
        colourEditor(m_prompt);
        connect(MurmoPalette::notifier(), &MurmoAppearanceNotifier::colorSchemeChanged, m_prompt,
                [this] { colourEditor(m_prompt); });
        well->setField(m_prompt);
        m_promptCard->rows()->addWidget(well);
        well->castShadow();

        m_promptHint = new MurmoTextView(MurmoFonts::system(11), MurmoPalette::secondaryLabel());
        m_promptCard->rows()->addWidget(m_promptHint);

        connect(m_prompt, &QPlainTextEdit::textChanged, this, [this] {
            // Showing a prompt is no edit: the editor's plain text may
            // differ from it (a no-break space reads back as a space), and
            // that must not be written over it.
            if (m_showingPrompt)
                return;
            const QString text = m_prompt->toPlainText();
            // The store is written only when the text really differs, so an edit that leaves the
            // same text sends no change signal.
            if (text != m_settings->ollamaSystemPrompt())
                m_settings->setOllamaSystemPrompt(text);
        });
        // Only the store is written here; the editor shows the default when
        // ollamaSystemPromptChanged runs showPrompt.
        connect(m_resetPrompt, &QAbstractButton::clicked, this,
                [this] { m_settings->setOllamaSystemPrompt(OllamaConfiguration::defaultSystemPrompt()); });
        connect(settings, &SettingsStore::ollamaSystemPromptChanged, this, &SettingsRefinementTab::showPrompt);
    }
    column->addStretch(1);

    connect(settings, &SettingsStore::uiLanguageChanged, this, &SettingsRefinementTab::retranslate);
    // The widgets are filled only once all of them exist, because every show method touches
    // several of them.
    retranslate();
    showRefinementEnabled();
    showTimeout();
    showPrompt();
}

// timeoutText and parseTimeout use the default locale, so a locale change rewrites the time-out
// with the new separators.
void SettingsRefinementTab::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange)
        showTimeout();
}

void SettingsRefinementTab::retranslate()
{
    const AppLanguage language = m_settings->uiLanguage();
    const auto text = [language](L10n::Key key) { return L10n::text(key, language); };
    m_serverCard->setTitle(text(L10n::Key::settingsLLMSection));
    m_toggleLabel->setText(text(L10n::Key::settingsEnableRefinement));
    m_endpoint->setTitle(text(L10n::Key::settingsOllamaEndpoint));
    m_model->setTitle(text(L10n::Key::settingsModel));
    m_timeout->setTitle(text(L10n::Key::settingsTimeoutSeconds));
    m_promptTitle->setText(text(L10n::Key::settingsSystemPrompt));
    m_resetPrompt->setText(text(L10n::Key::settingsResetToDefault));
    m_resetPrompt->updateGeometry();
    m_promptHint->setText(text(L10n::Key::settingsSystemPromptHint));
    showEndpointNote();
    showTimeout();
}

// Hiding the rows and the prompt card leaves their stored values untouched, ready for when
// refinement is turned back on.
void SettingsRefinementTab::showRefinementEnabled()
{
    const bool on = m_settings->refinementEnabled();
    m_toggle->setChecked(on);
    m_serverRows->setVisible(on);
    m_promptCard->setVisible(on);
}

// Any problem reported by OllamaEndpoint::check shows a problem note and returns. An address
// without problems gets a warning if it travels unencrypted, and no note otherwise.
void SettingsRefinementTab::showEndpointNote()
{
    const AppLanguage language = m_settings->uiLanguage();
    const QString address = m_settings->ollamaEndpoint();
    const auto problem = [this, language](L10n::Key key) {
        m_endpoint->note()->setNote(SettingsNote::Kind::problem, L10n::text(key, language));
    };
    switch (OllamaEndpoint::check(address)) {
    case OllamaEndpoint::Problem::notAUrl: problem(L10n::Key::settingsEndpointNotAUrl); return;
    case OllamaEndpoint::Problem::unsupportedScheme: problem(L10n::Key::settingsEndpointUnsupportedScheme); return;
    case OllamaEndpoint::Problem::noHost: problem(L10n::Key::settingsEndpointNoHost); return;
    case OllamaEndpoint::Problem::hasUserInfo: problem(L10n::Key::settingsEndpointHasUserInfo); return;
    case OllamaEndpoint::Problem::none: break;
    }
    // This line is reached only when check reports none, and dereferencing the parsed address
    // assumes that parse succeeds in that case.
    if (OllamaEndpoint::travelsInClear(*OllamaEndpoint::parse(address)))
        m_endpoint->note()->setNote(SettingsNote::Kind::warning,
                                    L10n::text(L10n::Key::settingsEndpointUnencrypted, language));
    else
        m_endpoint->note()->clear();
}

// Writes the stored time-out into the field unless the user is editing it, then compares the
// stored value with the one the refiner will use. A stored 30 is used as 30, so the note is
// cleared; a stored 0 is used as 1, which gives the "used as" note; a stored 900 is used as 600,
// which gives the "longest" note.
void SettingsRefinementTab::showTimeout()
{
    const double stored = m_settings->ollamaTimeout();
    // What is being typed stays until its editing ends.
    if (!m_timeout->field()->isModified()) {
        m_timeoutText = timeoutText(stored);
        m_timeout->reload();
    }
    // Kept as written; the client takes anything not above zero as its
    // smallest time-out and anything beyond its largest as that, and the
    // note says which.
    const double used = OllamaRefiner::effectiveTimeout(stored);
    if (used == stored)
        m_timeoutNote->clear();
    else
        m_timeoutNote->setNote(SettingsNote::Kind::warning,
                               L10n::text(used == OllamaRefiner::maximumTimeout ? L10n::Key::settingsTimeoutUsedAsLongest
                                                                                : L10n::Key::settingsTimeoutUsedAs,
                                          m_settings->uiLanguage()));
}

// Valid text is written to the store; text that does not parse, such as "abc", leaves the store as
// it was.
void SettingsRefinementTab::commitTimeout()
{
    if (const std::optional<double> value = parseTimeout(m_timeout->field()->text()))
        m_settings->setOllamaTimeout(*value);
    // Bad text gives way to the stored value again.
    m_timeout->field()->setModified(false);
    // With the modified flag cleared, showTimeout overwrites the field with the stored value,
    // which also puts typed text such as "030" back into its usual form, "30".
    showTimeout();
}

// An editor that already holds the stored text is left alone, so its cursor and selection stay
// put.
void SettingsRefinementTab::showPrompt()
{
    const QString stored = m_settings->ollamaSystemPrompt();
    if (m_prompt->toPlainText() == stored)
        return;
    // The flag keeps the textChanged handler from writing the displayed text back to the store.
    m_showingPrompt = true;
    m_prompt->setPlainText(stored);
    m_showingPrompt = false;
}
