// The copy of another program's selection on a real X server
// (scripts/with-test-desktop), asked on our own connection without waiting:
// what it keeps, a text sent in parts, an owner that says what it offers and
// never sends it, a secret, and our own contents.
#include <QApplication>
#include <QClipboard>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>

#include "platform/clipboardaccess.h"
#include "platform/platformfactory.h"
#include "platform/x11/x11clipboardaccess.h"
#include "framegaps.h"

#include <X11/Xlib.h>

#include <optional>

namespace {

// Long enough for a loaded machine; every wait ends as soon as its event comes.
constexpr int kWaitMs = 60000;

using Selection = ClipboardAccess::Selection;

// The stand-in program that owns the CLIPBOARD, ended with the test whatever
// its outcome. Its lines: "ready <window>", then "asked <target>" for each
// request when told to tell.
class Owner
{
public:
    explicit Owner(const QStringList &arguments)
    {
        m_process.start(MURMO_CLIPBOARD_BRIDGE, arguments);
        m_ready = m_process.waitForReadyRead(kWaitMs) && m_process.readLine().startsWith("ready");
    }
    ~Owner()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(kWaitMs)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    bool ready() const { return m_ready; }
    // The targets it was asked for so far, in order.
    QStringList asked()
    {
        m_output += m_process.readAllStandardOutput();
        QStringList targets;
        for (const QByteArray &line : m_output.split('\n')) {
            if (line.startsWith("asked "))
                targets << QString::fromLatin1(line.mid(6));
        }
        return targets;
    }

private:
    QProcess m_process;
    QByteArray m_output;
    bool m_ready = false;
};

// The platform's clipboard, keeping at most `keepAtMost` bytes of a copy.
std::shared_ptr<X11ClipboardAccess> access(qsizetype keepAtMost = X11ClipboardAccess::kKeepAtMost)
{
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return std::make_shared<X11ClipboardAccess>(x11->connection(), QByteArray(DisplayString(x11->display())),
                                                keepAtMost);
}

// A copy asked for, as it comes.
struct Copy
{
    bool came = false;
    // Whether it came from within the call.
    bool atOnce = false;
    std::optional<ClipboardSnapshot> snapshot;
    qint64 after = -1;
    // Set while askSave() runs: the copy lives longer than the call.
    bool asking = false;

    void ask(ClipboardAccess &clipboard, const FrameGaps &frames)
    {
        asking = true;
        clipboard.askSave(Selection::clipboard, [this, &frames](std::optional<ClipboardSnapshot> copied) {
            came = true;
            atOnce = asking;
            snapshot = std::move(copied);
            after = frames.elapsed();
        });
        asking = false;
    }
    QByteArray bytesOf(const QString &format) const
    {
        for (const auto &[name, bytes] : snapshot ? snapshot->formats : QList<QPair<QString, QByteArray>>()) {
            if (name == format)
                return bytes;
        }
        return {};
    }
    QStringList formats() const
    {
        QStringList names;
        for (const auto &format : snapshot ? snapshot->formats : QList<QPair<QString, QByteArray>>())
            names << format.first;
        return names;
    }
};

} // namespace

class TestX11ClipboardAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!PlatformFactory::hasX11Display())
            QSKIP("needs an X11 display: run through scripts/with-test-desktop");
    }
    void cleanup()
    {
        // The next test's owner finds the clipboard nobody's.
        QApplication::clipboard()->clear();
    }

    // Every format worth keeping, named as Qt names them (the text once, as
    // UTF-8 "text/plain"); neither the bookkeeping, nor what asking for
    // changes the selection (DELETE), nor ids of the owner's own resources
    // are ever asked for.
    void aCopyKeepsWhatIsWorthKeeping()
    {
        const QString text = QStringLiteral("copied by the user: naïve café");
        Owner owner({"0", text, "--offer", "text/html", "--offer", "DELETE", "--offer", "PIXMAP", "--offer",
                     "INSERT_SELECTION", "--tell"});
        QVERIFY(owner.ready());
        const auto clipboard = access();
        FrameGaps frames;
        Copy copy;
        copy.ask(*clipboard, frames);
        QVERIFY(!copy.atOnce); // another program's: never from within the call
        QTRY_VERIFY_WITH_TIMEOUT(copy.came, kWaitMs);
        QVERIFY(copy.snapshot.has_value());
        QVERIFY(!copy.snapshot->secret);
        QCOMPARE(copy.formats(), (QStringList{"text/plain", "text/plain;charset=utf-8", "text/html"}));
        QCOMPARE(copy.bytesOf("text/plain"), text.toUtf8());
        QCOMPARE(copy.bytesOf("text/html"), text.toUtf8());
        QTRY_VERIFY_WITH_TIMEOUT(owner.asked().contains("text/html"), kWaitMs);
        const QStringList asked = owner.asked();
        for (const char *never : {"DELETE", "INSERT_SELECTION", "PIXMAP", "MULTIPLE", "STRING", "text/plain"})
            QVERIFY2(!asked.contains(QLatin1String(never)), qPrintable(asked.join(", ")));

        // What comes back after a paste is served to a paste target as the
        // owner served it.
        QVERIFY(clipboard->restore(Selection::clipboard, *copy.snapshot));
        QProcess reader;
        reader.start("xclip", {"-o", "-selection", "clipboard", "-t", "UTF8_STRING"});
        QSignalSpy ended(&reader, &QProcess::finished);
        QVERIFY(ended.wait(kWaitMs));
        QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()), text);
    }

    // An owner that offers its text only as ICCCM's STRING gives Latin-1:
    // kept as the UTF-8 "text/plain" Qt would read from it.
    void aLatin1TextIsKeptAsUtf8()
    {
        Display *display = qApp->nativeInterface<QNativeInterface::QX11Application>()->display();
        const Atom clipboardAtom = XInternAtom(display, "CLIPBOARD", False);
        // The owner of the test before has gone: the next one is xclip.
        QTRY_VERIFY_WITH_TIMEOUT(XGetSelectionOwner(display, clipboardAtom) == None, kWaitMs);
        QProcess owner;
        const auto ended = qScopeGuard([&owner] {
            owner.kill();
            owner.waitForFinished(kWaitMs);
        });
        owner.start("xclip", {"-quiet", "-selection", "clipboard", "-t", "STRING"});
        QVERIFY(owner.waitForStarted(kWaitMs));
        owner.write("caf\xe9 cr\xe8me");
        owner.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(XGetSelectionOwner(display, clipboardAtom) != None, kWaitMs);
        const auto clipboard = access();
        FrameGaps frames;
        Copy copy;
        copy.ask(*clipboard, frames);
        QTRY_VERIFY_WITH_TIMEOUT(copy.came, kWaitMs);
        QCOMPARE(copy.formats(), QStringList{"text/plain"});
        QCOMPARE(QString::fromUtf8(copy.bytesOf("text/plain")), QStringLiteral("café crème"));
    }

    // A text too big for one reply comes in parts (INCR): it is copied
    // whole, while frames keep coming. Either way, a text beyond what a copy
    // keeps is left out of it, with a line saying so, never cut short.
    void aBigTextIsCopiedWholeOrLeftOut_data()
    {
        QTest::addColumn<bool>("inParts");
        QTest::addColumn<qsizetype>("keepAtMost");
        const qsizetype roomy = X11ClipboardAccess::kKeepAtMost;
        QTest::newRow("in one reply") << false << roomy;
        QTest::newRow("in parts") << true << roomy;
        QTest::newRow("in one reply, beyond what is kept") << false << qsizetype(256 * 1024);
        QTest::newRow("in parts, beyond what is kept") << true << qsizetype(256 * 1024);
    }
    void aBigTextIsCopiedWholeOrLeftOut()
    {
        QFETCH(bool, inParts);
        QFETCH(qsizetype, keepAtMost);
        const QString line = QStringLiteral("a line of a long log, with its own number and a few words more.\n");
        const int lines = 6000; // about 390 KB
        QString text;
        for (int i = 0; i < lines; ++i)
            text += line;
        QStringList arguments{"0", line, "--repeat", QString::number(lines)};
        if (inParts)
            arguments << "--incr" << "65536";
        Owner owner(arguments);
        QVERIFY(owner.ready());
        const auto clipboard = access(keepAtMost);
        const bool kept = text.toUtf8().size() <= keepAtMost;
        if (!kept)
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^left out of the copy of the CLIPBOARD selection"));
        FrameGaps frames;
        Copy copy;
        copy.ask(*clipboard, frames);
        QTRY_VERIFY_WITH_TIMEOUT(copy.came, kWaitMs);
        QTest::qWait(50);
        frames.stop();
        qInfo("%s: copied after %lld ms; the longest gap between frames %lld ms", QTest::currentDataTag(), copy.after,
              frames.longest());
        QVERIFY(copy.snapshot.has_value());
        if (kept) {
            QCOMPARE(copy.bytesOf("text/plain").size(), text.toUtf8().size());
            QVERIFY(copy.bytesOf("text/plain") == text.toUtf8());
        } else {
            // Never a part of it: each of its formats is left out.
            QCOMPARE(copy.formats(), QStringList());
        }
        QVERIFY2(frames.longest() < 100,
                 qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(frames.longest())));
    }

    // An owner that says which formats it offers and never sends their
    // data (a remote desktop's clipboard bridge that fetches lazily) is
    // given up on at the time-out, as one that never answers: nothing of it
    // is copied, frames keep coming, and nothing waits on it afterwards.
    void anOwnerThatNeverSendsItsDataIsGivenUpOn()
    {
        Owner owner({"0", "the bridge's text", "--lazy", "--tell"});
        QVERIFY(owner.ready());
        const auto clipboard = access();
        FrameGaps frames;
        Copy copy;
        copy.ask(*clipboard, frames);
        QTRY_VERIFY_WITH_TIMEOUT(copy.came, kWaitMs);
        // Nor does a look that would wait, once it has been given up on.
        const ClipboardSnapshot saved = clipboard->save(Selection::clipboard);
        QTest::qWait(50);
        frames.stop();
        qInfo("given up on after %lld ms; the longest gap between frames %lld ms", copy.after, frames.longest());
        QVERIFY(!copy.snapshot.has_value());
        QVERIFY(saved.isEmpty());
        QVERIFY(owner.asked().contains("UTF8_STRING")); // it was asked for the data
        QVERIFY(copy.after >= X11ClipboardAccess::kAnswerTimeout.count());
        QVERIFY2(frames.longest() < 100,
                 qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(frames.longest())));
    }

    // A password manager's secret: marked so, and its data never asked for.
    void aSecretIsNeitherCopiedNorAskedFor()
    {
        Owner owner({"0", "hunter2", "--secret", "--tell"});
        QVERIFY(owner.ready());
        const auto clipboard = access();
        FrameGaps frames;
        Copy copy;
        copy.ask(*clipboard, frames);
        QTRY_VERIFY_WITH_TIMEOUT(copy.came, kWaitMs);
        QVERIFY(copy.snapshot.has_value());
        QVERIFY(copy.snapshot->secret);
        QVERIFY(copy.snapshot->formats.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(owner.asked().contains("x-kde-passwordManagerHint"), kWaitMs);
        QVERIFY2(!owner.asked().contains("UTF8_STRING"), qPrintable(owner.asked().join(", ")));
    }

    // What we put there ourselves is read from our own data, within the
    // call; what another part of this process put there, Qt serves to our
    // own question as to any other program, on a later turn.
    void ourOwnContentsAreCopiedWithoutAskingAnyone()
    {
        const auto clipboard = access();
        FrameGaps frames;
        ClipboardSnapshot handedBack;
        handedBack.formats = {{QStringLiteral("text/plain"), QByteArray("what the user had")},
                              {QStringLiteral("text/html"), QByteArray("<b>what the user had</b>")}};
        QVERIFY(clipboard->restore(Selection::clipboard, handedBack));
        Copy copy;
        copy.ask(*clipboard, frames);
        QVERIFY(copy.came);
        QVERIFY(copy.atOnce);
        QCOMPARE(copy.formats(), (QStringList{"text/plain", "text/html"}));
        QCOMPARE(copy.bytesOf("text/html"), QByteArray("<b>what the user had</b>"));

        clipboard->publishText(Selection::clipboard, "dictated", "a-marker");
        QTRY_VERIFY_WITH_TIMEOUT(clipboard->holdsPublication(Selection::clipboard, "a-marker", "dictated"), kWaitMs);
        copy = {};
        copy.ask(*clipboard, frames);
        QVERIFY(copy.atOnce);
        QCOMPARE(copy.formats(), QStringList{"text/plain"}); // never our marker
        QCOMPARE(copy.bytesOf("text/plain"), QByteArray("dictated"));

        QApplication::clipboard()->setText(QStringLiteral("copied in the Studio"));
        copy = {};
        copy.ask(*clipboard, frames);
        QVERIFY(!copy.atOnce);
        QTRY_VERIFY_WITH_TIMEOUT(copy.came, kWaitMs);
        QVERIFY(copy.snapshot.has_value());
        QCOMPARE(copy.bytesOf("text/plain"), QByteArray("copied in the Studio"));
    }
};

QTEST_MAIN(TestX11ClipboardAccess)
#include "tst_x11clipboardaccess.moc"
