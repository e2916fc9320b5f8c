#pragma once

#include "common/applanguage.h"
#include "studio/studiohealthcheckservice.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

class GlassPanel;
class SettingsStore;
class StudioButton;
class SymbolView;
class MurmoTextView;
class ThemedLabel;

// Tells when the application becomes active again (the user comes back from
// the desktop's settings, say). The default follows
// QGuiApplication::applicationStateChanged; tests emit activated() themselves.
class ApplicationActivation : public QObject
{
    Q_OBJECT

public:
    explicit ApplicationActivation(QObject *parent = nullptr);
    // Connects to the application's state; a test passes false and emits.
    ApplicationActivation(bool followApplication, QObject *parent);

signals:
    void activated();
};

// The Health page: one card per health check, with its status symbol and
// colour, verdict and hint. It runs the checks when it is shown, when the
// interface language changes or the application becomes active while it is
// shown, and on "Run Checks Again". A run started while another is in flight
// supersedes it: the older run is cancelled and its results dropped, and only
// the newest run ends the refreshing. The cards all change together, once
// the slowest check is done.
class StudioHealthView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool refreshing READ isRefreshing NOTIFY refreshingChanged)

public:
    // `activation` defaults to the application's own; the page does not take
    // ownership of one that is given.
    explicit StudioHealthView(SettingsStore *settings, StudioHealthCheckService service = StudioHealthCheckService(),
                              ApplicationActivation *activation = nullptr, QWidget *parent = nullptr);
    ~StudioHealthView() override;

    bool isRefreshing() const { return m_refreshing; }
    QList<HealthCheckItem> items() const { return m_items; }

    // Starts a run now (what the button does).
    void runChecks();

signals:
    void refreshingChanged(bool refreshing);
    // After every change of the cards, with what they show.
    void itemsChanged(const QList<HealthCheckItem> &items);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct Card
    {
        GlassPanel *panel = nullptr;
        SymbolView *symbol = nullptr;
        ThemedLabel *title = nullptr;
        ThemedLabel *message = nullptr;
        MurmoTextView *hint = nullptr;
    };

    void build();
    void applyLanguage();
    void showItems(const QList<HealthCheckItem> &items);
    void setRefreshing(bool refreshing);

    QPointer<SettingsStore> m_settings;
    StudioHealthCheckService m_service;
    QPointer<ApplicationActivation> m_activation;

    QList<HealthCheckItem> m_items;
    bool m_refreshing = false;
    bool m_shown = false;
    AppLanguage m_language = AppLanguage::en;
    // The newest run; a run whose number is older than this is dropped.
    quint64 m_generation = 0;
    HealthRunCancellation m_cancel;

    ThemedLabel *m_title = nullptr;
    MurmoTextView *m_subtitle = nullptr;
    StudioButton *m_runAgain = nullptr;
    QList<Card> m_cards;
};
