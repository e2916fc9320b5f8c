// The Health page over a service whose probe the test holds and releases,
// so what the page shows while a run is in flight can be looked at.

#include "design/studiobuttonstyle.h"
#include "design/themedlabel.h"
#include "settings/inmemorypreferencesbackend.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"
#include "studio/studiohealthview.h"

#include <QAtomicInt>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include <memory>

using Status = HealthCheckStatus;
using Key = L10n::Key;

namespace {

// Each probe call waits for its own release; call n answers reachable when
// `reachable[n]` says so (default: reachable).
struct HeldProbe
{
    struct Shared
    {
        QMutex mutex;
        QList<std::shared_ptr<QSemaphore>> gates;
        QList<bool> reachable;
        QAtomicInt calls = 0;
        QAtomicInt localChecks = 0;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    StudioHealthCheckService service() const
    {
        auto s = shared;
        return StudioHealthCheckService(
            [s] {
                s->localChecks.fetchAndAddOrdered(1);
                return true;
            },
            [] { return false; }, [](const QString &) { return true; }, [](const QString &) { return true; },
            [s](const QUrl &, double, const HealthRunCancellation &) {
                std::shared_ptr<QSemaphore> gate;
                bool reachable = true;
                {
                    QMutexLocker lock(&s->mutex);
                    const int call = s->calls.fetchAndAddOrdered(1);
                    while (s->gates.size() <= call)
                        s->gates << std::make_shared<QSemaphore>();
                    gate = s->gates.at(call);
                    reachable = s->reachable.value(call, true);
                }
                gate->acquire();
                return StudioHealthCheckService::ProbeResult{reachable, std::nullopt};
            });
    }

    void release(int call)
    {
        QMutexLocker lock(&shared->mutex);
        while (shared->gates.size() <= call)
            shared->gates << std::make_shared<QSemaphore>();
        shared->gates.at(call)->release();
    }
    int calls() const { return shared->calls.loadAcquire(); }
    // Lets every call still held go, so no worker is left waiting.
    void releaseAll()
    {
        for (int call = 0; call < calls() + 8; ++call)
            release(call);
    }
};

struct Rig
{
    std::unique_ptr<SettingsStore> settings;
    HeldProbe probe;
    ApplicationActivation activation{false, nullptr};
    std::unique_ptr<StudioHealthView> page;
    std::unique_ptr<QSignalSpy> itemsSpy;

    Rig()
    {
        settings = std::make_unique<SettingsStore>(std::make_shared<InMemoryPreferencesBackend>());
        settings->setUiLanguage(AppLanguage::en);
        settings->setRefinementEnabled(true);
        settings->setOllamaEndpoint(QStringLiteral("http://127.0.0.1:11434"));
        page = std::make_unique<StudioHealthView>(settings.get(), probe.service(), &activation);
        page->resize(880, 900);
        itemsSpy = std::make_unique<QSignalSpy>(page.get(), &StudioHealthView::itemsChanged);
    }
    ~Rig()
    {
        page.reset();
        probe.releaseAll();
        QThreadPool::globalInstance()->waitForDone();
    }

    // Lets every release that was given reach the page.
    void finishRun(int call)
    {
        probe.release(call);
        QTRY_VERIFY(!page->isRefreshing());
    }

    // Waits until only `stillRunning` runs occupy a worker, then delivers
    // whatever the finished ones posted back to the page.
    void settleRuns(int stillRunning)
    {
        QTRY_COMPARE(QThreadPool::globalInstance()->activeThreadCount(), stillRunning);
        QCoreApplication::processEvents();
    }
};

bool allChecking(const QList<HealthCheckItem> &items, AppLanguage language)
{
    return items == HealthCheckItem::checkingList(language);
}

} // namespace

class StudioHealthViewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qRegisterMetaType<QList<HealthCheckItem>>();
        // Several held runs may be in flight at once.
        QThreadPool::globalInstance()->setMaxThreadCount(std::max(4, QThreadPool::globalInstance()->maxThreadCount()));
    }

    void checkingFirstThenAllCardsAtOnce()
    {
        Rig rig;
        QVERIFY(allChecking(rig.page->items(), AppLanguage::en));
        rig.page->show();
        QVERIFY(rig.page->isRefreshing());
        auto *button = rig.page->findChild<StudioButton *>(QStringLiteral("runChecksAgain"));
        QVERIFY(!button->isEnabled());
        // The four immediate checks are done long before the probe answers;
        // nothing of them shows yet.
        QTRY_COMPARE(rig.probe.calls(), 1);
        QCoreApplication::processEvents();
        QVERIFY(allChecking(rig.page->items(), AppLanguage::en));
        const auto *ollamaCard = rig.page->findChild<QWidget *>(QStringLiteral("ollama"));
        QVERIFY(!ollamaCard->findChild<QWidget *>(QStringLiteral("hint"))->isVisible());
        const int changesBefore = rig.itemsSpy->count();

        rig.finishRun(0);
        QCOMPARE(rig.itemsSpy->count(), changesBefore + 1);
        const QList<HealthCheckItem> items = rig.page->items();
        QCOMPARE(items.size(), 5);
        QCOMPARE(items.at(0).status, Status::ok);
        QCOMPARE(items.at(1).status, Status::error);
        QCOMPARE(items.at(4).status, Status::ok);
        QCOMPARE(items.at(4).hint, QStringLiteral("http://127.0.0.1:11434"));
        QVERIFY(button->isEnabled());
        QVERIFY(ollamaCard->findChild<QWidget *>(QStringLiteral("hint"))->isVisible());
        QCOMPARE(ollamaCard->findChild<ThemedLabel *>(QStringLiteral("message"))->text(),
                 L10n::text(Key::healthReachable, AppLanguage::en));
    }

    void runsAgainOnTheButton()
    {
        Rig rig;
        rig.page->show();
        rig.finishRun(0);
        auto *button = rig.page->findChild<StudioButton *>(QStringLiteral("runChecksAgain"));
        button->click();
        QVERIFY(rig.page->isRefreshing());
        QVERIFY(allChecking(rig.page->items(), AppLanguage::en));
        button->click(); // disabled: no second run
        rig.finishRun(1);
        QCOMPARE(rig.probe.calls(), 2);
    }

    void languageChangeRunsAgainInTheNewLanguage()
    {
        Rig rig;
        rig.page->show();
        rig.finishRun(0);
        rig.settings->setUiLanguage(AppLanguage::ro);
        QVERIFY(rig.page->isRefreshing());
        QVERIFY(allChecking(rig.page->items(), AppLanguage::ro));
        rig.finishRun(1);
        QCOMPARE(rig.page->items().at(0).message, L10n::text(Key::healthGranted, AppLanguage::ro));
        auto *button = rig.page->findChild<StudioButton *>(QStringLiteral("runChecksAgain"));
        QCOMPARE(button->text(), L10n::text(Key::healthRunChecksAgain, AppLanguage::ro));

        // The language it already has is no change: no run.
        rig.settings->setUiLanguage(AppLanguage::ro);
        QVERIFY(!rig.page->isRefreshing());
        QCOMPARE(rig.probe.calls(), 2);
    }

    void activationRunsAgainOnlyWhileShown()
    {
        Rig rig;
        emit rig.activation.activated();
        QVERIFY(!rig.page->isRefreshing());
        QCOMPARE(rig.probe.calls(), 0);

        rig.page->show();
        rig.finishRun(0);
        emit rig.activation.activated();
        QVERIFY(rig.page->isRefreshing());
        rig.finishRun(1);
        QCOMPARE(rig.probe.calls(), 2);

        rig.page->hide();
        emit rig.activation.activated();
        QVERIFY(!rig.page->isRefreshing());
        // Shown again: a fresh run from the checking list.
        rig.page->show();
        QVERIFY(rig.page->isRefreshing());
        QVERIFY(allChecking(rig.page->items(), AppLanguage::en));
        rig.finishRun(2);
        QCOMPARE(rig.probe.calls(), 3);
    }

    // A run overtaken by a newer one: its late results are dropped, and only
    // the newest run ends the refreshing.
    void staleRunIsIgnored()
    {
        Rig rig;
        rig.probe.shared->reachable = {false, true}; // the old run would say unreachable
        rig.page->show();
        QTRY_COMPARE(rig.probe.calls(), 1);
        emit rig.activation.activated();
        QTRY_COMPARE(rig.probe.calls(), 2);
        const int changes = rig.itemsSpy->count();

        rig.probe.release(0);
        rig.settleRuns(1);
        QCOMPARE(rig.itemsSpy->count(), changes);
        QVERIFY(rig.page->isRefreshing());
        QVERIFY(allChecking(rig.page->items(), AppLanguage::en));

        rig.finishRun(1);
        QCOMPARE(rig.page->items().at(4).status, Status::ok);
    }

    void newRunAfterAStaleOneKeepsTheNewestResult()
    {
        Rig rig;
        rig.probe.shared->reachable = {false, true};
        rig.page->show();
        QTRY_COMPARE(rig.probe.calls(), 1);
        emit rig.activation.activated();
        QTRY_COMPARE(rig.probe.calls(), 2);
        rig.finishRun(1);
        QCOMPARE(rig.page->items().at(4).status, Status::ok);
        const int changes = rig.itemsSpy->count();
        rig.probe.release(0);
        rig.settleRuns(0);
        QCOMPARE(rig.itemsSpy->count(), changes);
        QCOMPARE(rig.page->items().at(4).status, Status::ok);
        QVERIFY(!rig.page->isRefreshing());
    }

    void refinementOffShowsTheWarningWithoutProbing()
    {
        Rig rig;
        rig.settings->setRefinementEnabled(false);
        rig.page->show();
        QTRY_VERIFY(!rig.page->isRefreshing());
        QCOMPARE(rig.probe.calls(), 0);
        const HealthCheckItem ollama = rig.page->items().at(4);
        QCOMPARE(ollama.status, Status::warning);
        QCOMPARE(ollama.message, L10n::text(Key::healthOllamaDisabled, AppLanguage::en));
    }
};

QTEST_MAIN(StudioHealthViewTest)
#include "tst_studiohealthview.moc"
