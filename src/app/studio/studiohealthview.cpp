/*
 * Shows the five health checks as cards and reruns them as the page's visibility, the interface
 * language and the application state change. build creates one card per entry of the checking
 * list, in its order. showItems writes results into the cards by index and emits itemsChanged only
 * on a real change. runChecks cancels any run in flight, stamps a new generation, shows the
 * checking list and hands the settings to the service. Only the callback whose generation is still
 * current may apply its rows and end the refreshing.
 */
#include "studio/studiohealthview.h"

#include "design/glasspanel.h"
#include "design/murmofonts.h"
#include "design/murmopalette.h"
#include "design/murmosymbols.h"
#include "design/studiobuttonstyle.h"
#include "design/studiopageframe.h"
#include "design/symbolview.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"

#include <QGuiApplication>
#include <QHideEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

using Key = L10n::Key;

QString statusIcon(HealthCheckStatus status)
{
    switch (status) {
    case HealthCheckStatus::checking: return QStringLiteral("hourglass");
    case HealthCheckStatus::ok: return QStringLiteral("checkmark.circle.fill");
    case HealthCheckStatus::warning: return QStringLiteral("exclamationmark.triangle.fill");
    case HealthCheckStatus::error: return QStringLiteral("xmark.octagon.fill");
    }
    // Reached only for a value outside the enumeration, which then shows as checking.
    return QStringLiteral("hourglass");
}

MurmoColor statusColor(HealthCheckStatus status)
{
    switch (status) {
    case HealthCheckStatus::checking: return StudioText::secondary();
    // White on the dark backdrop; on the light one white could not be read.
    case HealthCheckStatus::ok: return StudioText::onBackdrop(1.0);
    case HealthCheckStatus::warning: return MurmoPalette::cloud();
    case HealthCheckStatus::error: return MurmoPalette::smoke();
    }
    return StudioText::secondary();
}

} // namespace

ApplicationActivation::ApplicationActivation(QObject *parent) : ApplicationActivation(true, parent) {}

ApplicationActivation::ApplicationActivation(bool followApplication, QObject *parent) : QObject(parent)
{
    // With followApplication false, or with no QGuiApplication, activated is emitted only by
    // whoever owns the object.
    if (!followApplication || !qGuiApp)
        return;
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            emit activated();
    });
}

StudioHealthView::StudioHealthView(SettingsStore *settings, StudioHealthCheckService service,
                                   ApplicationActivation *activation, QWidget *parent)
    : QWidget(parent), m_settings(settings), m_service(std::move(service)), m_activation(activation)
{
    if (!m_activation)
        m_activation = new ApplicationActivation(this);
    m_language = m_settings->uiLanguage();
    build();
    applyLanguage();
    // m_items starts empty, so this first call always fills the cards and emits itemsChanged.
    showItems(HealthCheckItem::checkingList(m_language));

    // When the page is hidden, only the checking list is refreshed into the new language, because
    // the next show starts a run anyway.
    connect(m_settings, &SettingsStore::uiLanguageChanged, this, [this](AppLanguage language) {
        if (language == m_language)
            return;
        m_language = language;
        applyLanguage();
        if (m_shown)
            runChecks();
        else
            showItems(HealthCheckItem::checkingList(m_language));
    });
    // Activation reruns the checks only while the page is shown, so returning from another page
    // does not start a probe.
    connect(m_activation, &ApplicationActivation::activated, this, [this] {
        if (m_shown)
            runChecks();
    });
}

// Once the view is destroyed, the callback of the pending run is not delivered, because it was
// posted with this view as context.
StudioHealthView::~StudioHealthView()
{
    // A probe still waiting gives its worker back at once.
    if (m_cancel)
        m_cancel->store(true);
}

void StudioHealthView::build()
{
    const StudioPageFrame frame = StudioPageFrame::build(this, 14);
    QWidget *content = frame.content;

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    m_title = StudioText::title(content);
    m_subtitle = StudioText::subtitle(content);
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    header->addLayout(titles, 1);
    m_runAgain = new StudioButton(QString(), { StudioButtonTone::secondary, false }, content);
    m_runAgain->setObjectName(QStringLiteral("runChecksAgain"));
    connect(m_runAgain, &QAbstractButton::clicked, this, [this] {
        // Clicks that arrive while a run is in flight are ignored, on top of the button being
        // disabled.
        if (!m_refreshing)
            runChecks();
    });
    header->addWidget(m_runAgain, 0, Qt::AlignTop);
    frame.column->addLayout(header);

    // The card order and the object names come from the same list as the result rows, so showItems
    // can match cards to rows by index.
    const QList<HealthCheckItem> layout = HealthCheckItem::checkingList(m_language);
    for (const HealthCheckItem &item : layout) {
        Card card;
        card.panel = studioCard(content, 14, 6);
        card.panel->setObjectName(item.id);
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        card.symbol = new SymbolView(statusIcon(item.status), MurmoSymbols::sizeForFont(14),
                                           statusColor(item.status), card.panel);
        card.title = new ThemedLabel(MurmoFonts::system(14, QFont::DemiBold), statusColor(item.status), card.panel);
        card.message = new ThemedLabel(MurmoFonts::serif(11, QFont::DemiBold), statusColor(item.status), card.panel);
        card.message->setObjectName(QStringLiteral("message"));
        row->addWidget(card.symbol, 0, Qt::AlignVCenter);
        row->addWidget(card.title, 0, Qt::AlignVCenter);
        row->addStretch(1);
        row->addWidget(card.message, 0, Qt::AlignVCenter);
        card.hint = StudioText::hint(card.panel);
        card.hint->setObjectName(QStringLiteral("hint"));
        card.hint->hide();
        // A path or an address can be selected and copied.
        card.hint->setSelectable(true);
        card.panel->contentLayout()->addLayout(row);
        card.panel->contentLayout()->addWidget(card.hint);
        frame.column->addWidget(card.panel);
        m_cards << card;
    }
}

void StudioHealthView::applyLanguage()
{
    m_title->setTextIfChanged(L10n::text(Key::healthTitle, m_language));
    m_subtitle->setText(L10n::text(Key::healthSubtitle, m_language));
    m_runAgain->setTextIfChanged(L10n::text(Key::healthRunChecksAgain, m_language));
}

void StudioHealthView::runChecks()
{
    // The old run's flag is set before it is replaced, so its probe aborts within one 50 ms poll.
    if (m_cancel)
        m_cancel->store(true);
    m_cancel = std::make_shared<std::atomic_bool>(false);
    // For example, if run 1 takes generation 1 and a click starts run 2 with generation 2, run 1's
    // rows arrive with 1 ≠ 2 and are dropped. Only run 2 ends the refreshing.
    const quint64 generation = ++m_generation;

    // Settings are read here, on the main thread, so the worker never touches the store.
    setRefreshing(true);
    showItems(HealthCheckItem::checkingList(m_language));
    StudioHealthInput input;
    input.whisperBinaryPath = m_settings->whisperBinaryPath();
    input.modelPath = m_settings->modelPath();
    input.refinementEnabled = m_settings->refinementEnabled();
    input.ollamaEndpoint = m_settings->ollamaEndpoint();
    input.ollamaTimeout = m_settings->ollamaTimeout();
    input.uiLanguage = m_language;
    input.ollamaModel = m_settings->ollamaModel();

    m_service.run(input, this, [this, generation](const QList<HealthCheckItem> &items) {
        if (generation != m_generation)
            return;
        showItems(items);
        setRefreshing(false);
    }, m_cancel);
}

void StudioHealthView::showItems(const QList<HealthCheckItem> &items)
{
    // Equal lists return early, so itemsChanged fires only when what the cards show actually
    // changes.
    if (items == m_items)
        return;
    m_items = items;
    // Only as many cards are written as both lists have; a shorter list leaves the remaining cards
    // unchanged.
    for (qsizetype i = 0; i < m_cards.size() && i < items.size(); ++i) {
        const HealthCheckItem &item = items.at(i);
        Card &card = m_cards[i];
        const MurmoColor color = statusColor(item.status);
        card.symbol->setSymbol(statusIcon(item.status), color);
        card.title->setColor(color);
        card.title->setTextIfChanged(item.title);
        card.message->setColor(color);
        card.message->setTextIfChanged(item.message);
        // isVisibleTo is false for a hint that was never shown, so a first checking pass leaves
        // its line collapsed.
        if (item.status == HealthCheckStatus::checking && card.hint->isVisibleTo(card.panel)) {
            // A run again: the hint goes, but its line keeps its place, so
            // the cards neither collapse nor jump back when the results come.
            card.hint->setMinimumHeight(card.hint->height());
            card.hint->setText(QString());
        } else {
            card.hint->setMinimumHeight(0);
            card.hint->setText(item.hint);
            card.hint->setVisible(!item.hint.isEmpty());
        }
    }
    emit itemsChanged(m_items);
}

void StudioHealthView::setRefreshing(bool refreshing)
{
    // The button state is set on every call, while the signal fires only when the flag actually
    // flips.
    m_runAgain->setEnabled(!refreshing);
    if (refreshing == m_refreshing)
        return;
    m_refreshing = refreshing;
    emit refreshingChanged(refreshing);
}

void StudioHealthView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Repeated shows without a non-spontaneous hide in between, such as restoring a minimised
    // window, do not start a new run.
    if (m_shown)
        return;
    m_shown = true;
    runChecks();
}

void StudioHealthView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Spontaneous hides (the window minimised) keep the page as it is.
    if (!event->spontaneous())
        m_shown = false;
}
