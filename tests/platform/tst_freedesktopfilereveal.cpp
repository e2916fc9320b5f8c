/*
 * Checks how FreedesktopFileReveal shows a file, using a private D-Bus daemon. When a service
 * answers on org.freedesktop.FileManager1, the file's percent-encoded URL goes to ShowItems. When
 * that service returns an error, is absent from the bus, or there is no bus at all, the folder
 * holding the item is handed to an injected opener instead. Two lambdas stand in for the opener
 * and the caller's Done callback, and both record into members that init() resets before each
 * test. The second argument of revealFinished tells whether the file manager showed the item.
 */
#include "platform/freedesktopfilereveal.h"

#include "privatebus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The file manager's interface as Nautilus and Dolphin offer it.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Each ShowItems call appends its URI list here and its startup id to startupIds; refuse turns
    // calls into error replies, which are sent through bus, so bus must be set first.
    QList<QStringList> shown;
    QStringList startupIds;
    bool refuse = false;
    QDBusConnection *bus = nullptr;

public slots:
    void ShowItems(const QStringList &uris, const QString &startupId, const QDBusMessage &message)
    {
        if (refuse) {
            // Marking the reply delayed stops Qt from sending its automatic empty reply, so the
            // caller receives only the error sent next.
            message.setDelayedReply(true);
            bus->send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                               QStringLiteral("cannot show")));
            return;
        }
        shown.append(uris);
        startupIds.append(startupId);
    }
};

} // namespace

class TestFreedesktopFileReveal : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    PrivateBus m_bus;
    QString m_recording;
    QString m_folder;

    // Every URL handed to the folder opener.
    QList<QUrl> m_opened;
    // What the folder opener answers.
    bool m_openerAnswers = true;
    // The lambda captures this, so every reveal that uses it is scoped to live no longer than the
    // test object.
    FreedesktopFileReveal::FolderOpener recorder()
    {
        return [this](const QUrl &url) {
            m_opened.append(url);
            return m_openerAnswers;
        };
    }

    // How each reveal ended, as its caller hears it.
    QList<FileReveal::Outcome> m_outcomes;
    FileReveal::Done outcomeRecorder()
    {
        return [this](FileReveal::Outcome outcome) { m_outcomes.append(outcome); };
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        if (!m_bus.start(m_dir.path()))
            QSKIP("dbus-daemon is not available");
        // A name that needs encoding: a blank and a letter outside ASCII.
        m_folder = m_dir.path() + QStringLiteral("/audio cache");
        QVERIFY(QDir().mkpath(m_folder));
        m_recording = m_folder + QStringLiteral("/recording \u0219.wav");
        QFile file(m_recording);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    // Runs before each test function, so every check sees only its own calls and an opener that
    // succeeds.
    void init()
    {
        m_opened.clear();
        m_outcomes.clear();
        m_openerAnswers = true;
    }

    void showsTheItemThroughTheFileManager()
    {
        // Two named connections to the same daemon make the fake file manager and the app separate
        // peers, as two processes would be.
        QDBusConnection service = QDBusConnection::connectToBus(m_bus.address, QStringLiteral("fm-side"));
        QVERIFY(service.isConnected());
        FakeFileManager manager;
        manager.bus = &service;
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

        QDBusConnection app = QDBusConnection::connectToBus(m_bus.address, QStringLiteral("app-side"));
        {
            FreedesktopFileReveal reveal(app, recorder());
            QSignalSpy finished(&reveal, &FreedesktopFileReveal::revealFinished);
            reveal.reveal(m_recording, outcomeRecorder());
            QVERIFY(finished.wait(10000));
            // Checks the second signal argument of the first emission, which is true when the file
            // manager showed the item.
            QCOMPARE(finished.at(0).at(1).toBool(), true);
            QCOMPARE(m_outcomes, QList<FileReveal::Outcome>{ FileReveal::Outcome::shownByFileManager });

            // The temporary path is percent-encoded with '/' left as is, so a blank becomes %20
            // while the separators stay.
            const QString expected = QStringLiteral("file://") + QString::fromLatin1(QUrl::toPercentEncoding(
                                         m_dir.path(), "/")) + QStringLiteral("/audio%20cache/recording%20%C8%99.wav");
            QCOMPARE(manager.shown, QList<QStringList>{ QStringList{ expected } });
            QCOMPARE(manager.startupIds, QStringList{ QString() });
            QVERIFY(m_opened.isEmpty());

            // A file manager that answers with an error: the folder opens instead.
            manager.refuse = true;
            // No Done callback is given here; only the signal is observed.
            reveal.reveal(m_recording);
            QVERIFY(finished.wait(10000));
            QCOMPARE(finished.at(1).at(1).toBool(), false);
            // The opener gets the containing folder, never the recording itself.
            QCOMPARE(m_opened, QList<QUrl>{ QUrl::fromLocalFile(m_folder) });
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("app-side"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fm-side"));
    }

    // Without a file manager the folder that holds the item opens, never the
    // item: an opener handed a file would launch it.
    void opensTheFolderWithoutAFileManager_data()
    {
        QTest::addColumn<bool>("busConnected");
        QTest::newRow("no file manager on the bus") << true;
        QTest::newRow("no session bus") << false;
    }
    void opensTheFolderWithoutAFileManager()
    {
        QFETCH(bool, busConnected);
        QDBusConnection bus = busConnected
            ? QDBusConnection::connectToBus(m_bus.address, QStringLiteral("lonely"))
            : QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("lonely"));
        QCOMPARE(bus.isConnected(), busConnected);
        {
            FreedesktopFileReveal reveal(bus, recorder());
            QSignalSpy finished(&reveal, &FreedesktopFileReveal::revealFinished);
            reveal.reveal(m_recording, outcomeRecorder());
            // QTRY is used because the fallback may finish on a later turn of the event loop
            // rather than within reveal().
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
            QCOMPARE(finished.at(0).at(1).toBool(), false);
            QCOMPARE(m_opened, QList<QUrl>{ QUrl::fromLocalFile(m_folder) });
            QCOMPARE(m_outcomes, QList<FileReveal::Outcome>{ FileReveal::Outcome::folderOpened });

            // Revealing a folder selects it in its parent: the parent opens.
            m_opened.clear();
            // For a folder, the URL opened is that of its parent, the temporary directory.
            reveal.reveal(m_folder);
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 10000);
            QCOMPARE(m_opened, QList<QUrl>{ QUrl::fromLocalFile(m_dir.path()) });

            // No opener for folders either (no xdg-open): the caller hears
            // that nothing came up.
            m_outcomes.clear();
            // An opener that returns false makes the outcome failed, not folderOpened.
            m_openerAnswers = false;
            reveal.reveal(m_recording, outcomeRecorder());
            QTRY_COMPARE_WITH_TIMEOUT(m_outcomes, QList<FileReveal::Outcome>{ FileReveal::Outcome::failed }, 10000);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("lonely"));
    }
};

// Runs with a core application only, since nothing here draws or uses the clipboard.
QTEST_GUILESS_MAIN(TestFreedesktopFileReveal)
#include "tst_freedesktopfilereveal.moc"
