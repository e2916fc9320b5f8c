// The X selections on a real X server (scripts/with-test-desktop), held and
// asked on our own connection without waiting: what a copy of another
// program's selection keeps, a text sent in parts, owners that never answer,
// answer wrongly or list too much, a secret, our own contents, and what
// other programs are served of what we hold.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QWindow>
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
#include "platform/x11/x11selectionasker.h"
#include "platform/x11/x11selectionconnection.h"
#include "framegaps.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <cstring>

#include <QElapsedTimer>
#include <QFile>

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
    // Waits, without turning the event loop, until it has sent its answer
    // for `target` (told with --tell).
    bool answered(const QByteArray &target)
    {
        const QByteArray line = "answered " + target;
        while (!m_output.split('\n').contains(line)) {
            if (!m_process.waitForReadyRead(kWaitMs))
                return false;
            m_output += m_process.readAllStandardOutput();
        }
        return true;
    }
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

QByteArray displayName()
{
    return QByteArray(DisplayString(qApp->nativeInterface<QNativeInterface::QX11Application>()->display()));
}

// The platform's clipboard, keeping at most `keepAtMost` bytes of a copy.
std::shared_ptr<X11ClipboardAccess> access(qsizetype keepAtMost = X11ClipboardAccess::kKeepAtMost)
{
    X11ClipboardAccess::Options options;
    options.keepAtMost = keepAtMost;
    return std::make_shared<X11ClipboardAccess>(displayName(), options);
}

// A copy asked for, as it comes.
struct Copy
{
    bool came = false;
    // Whether it came from within the call.
    bool atOnce = false;
    std::optional<ClipboardSnapshot> snapshot;
    qint64 after = -1;
    // Still in the call: tells a copy that came from within it.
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

// Another program that asks for the CLIPBOARD, step by step, on a
// connection of its own. It waits for the answers without turning the event
// loop: the selections we hold are served from a thread of their own.
class Requestor
{
public:
    struct Got
    {
        bool converted = false;
        QByteArray property;
        QByteArray type;
        int format = 0;
        QByteArray bytes;
    };

    Requestor() : m_connection(xcb_connect(nullptr, nullptr))
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        window = xcb_generate_id(m_connection);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        xcb_flush(m_connection);
    }
    ~Requestor() { disconnect(); }
    Requestor(const Requestor &) = delete;
    Requestor &operator=(const Requestor &) = delete;
    void disconnect()
    {
        if (m_connection)
            xcb_disconnect(std::exchange(m_connection, nullptr));
    }

    xcb_atom_t atom(const QByteArray &name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData()), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    }
    QByteArray nameOf(xcb_atom_t atom)
    {
        xcb_get_atom_name_reply_t *reply =
            xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, atom), nullptr);
        QByteArray name = reply ? QByteArray(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply))
                                : QByteArray();
        std::free(reply);
        return name;
    }
    // The value of one of its properties, deleted once read when `take`.
    Got property(xcb_atom_t property, bool take = true)
    {
        Got got;
        got.property = nameOf(property);
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, take, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24),
            nullptr);
        if (reply) {
            got.type = reply->type ? nameOf(reply->type) : QByteArray();
            got.format = reply->format;
            got.bytes = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                                   xcb_get_property_value_length(reply));
            std::free(reply);
        }
        return got;
    }
    // Asks for `target` into `property` (empty: none, as obsolete clients
    // do), at `time`, and waits for the answer.
    Got ask(const QByteArray &target, const QByteArray &property = "MURMO_TEST_ANSWER",
            xcb_timestamp_t time = XCB_CURRENT_TIME)
    {
        xcb_convert_selection(m_connection, window, atom("CLIPBOARD"), atom(target),
                              property.isEmpty() ? xcb_atom_t(XCB_ATOM_NONE) : atom(property), time);
        xcb_flush(m_connection);
        while (xcb_generic_event_t *event = xcb_wait_for_event(m_connection)) {
            const bool notify = (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
            const xcb_atom_t answered = notify ? reinterpret_cast<xcb_selection_notify_event_t *>(event)->property : 0;
            std::free(event);
            if (!notify)
                continue;
            if (answered == XCB_ATOM_NONE)
                return {};
            Got got = this->property(answered, false);
            got.converted = true;
            return got;
        }
        return {};
    }
    // Waits for the owner's next part in `property` and takes it.
    Got nextPart(xcb_atom_t property)
    {
        while (xcb_generic_event_t *event = xcb_wait_for_event(m_connection)) {
            const auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event);
            const bool part = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && notify->atom == property
                && notify->state == XCB_PROPERTY_NEW_VALUE;
            std::free(event);
            if (part)
                return this->property(property, true);
        }
        return {};
    }
    void write(xcb_atom_t property, xcb_atom_t type, const QList<uint32_t> &items)
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, property, type, 32, uint32_t(items.size()),
                            items.constData());
        xcb_flush(m_connection);
    }
    // The names of the atoms a property holds.
    QList<QByteArray> names(const Got &got)
    {
        QList<QByteArray> result;
        for (qsizetype at = 0; at + 4 <= got.bytes.size(); at += 4) {
            uint32_t id = 0;
            std::memcpy(&id, got.bytes.constData() + at, 4);
            result << (id ? nameOf(id) : QByteArray("None"));
        }
        return result;
    }
    xcb_window_t window = 0;

private:
    xcb_connection_t *m_connection;
};

// Qt stamps its claims with the time of the last event it handled (a click
// on a Copy button brings a fresh one): one handled after our claim lets its
// next claim stand.
bool qtSeesTheServersTime()
{
    struct Seen final : QAbstractNativeEventFilter
    {
        xcb_atom_t atom = XCB_ATOM_NONE;
        bool seen = false;
        bool nativeEventFilter(const QByteArray &, void *message, qintptr *) override
        {
            const auto *event = static_cast<const xcb_property_notify_event_t *>(message);
            seen = seen || ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && event->atom == atom);
            return false;
        }
    } filter;
    QWindow window;
    window.create();
    Display *display = qApp->nativeInterface<QNativeInterface::QX11Application>()->display();
    filter.atom = xcb_atom_t(XInternAtom(display, "MURMO_TEST_TICK", False));
    qApp->installNativeEventFilter(&filter);
    XChangeProperty(display, Window(window.winId()), Atom(filter.atom), XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XFlush(display);
    const bool seen = QTest::qWaitFor([&] { return filter.seen; }, kWaitMs);
    QCoreApplication::processEvents();
    qApp->removeNativeEventFilter(&filter);
    return seen;
}

// This process's resident memory.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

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
        // The size an owner sending in parts announces (-1: the true one).
        QTest::addColumn<int>("announced");
        const qsizetype roomy = X11ClipboardAccess::kKeepAtMost;
        QTest::newRow("in one reply") << false << roomy << -1;
        QTest::newRow("in parts") << true << roomy << -1;
        QTest::newRow("in one reply, beyond what is kept") << false << qsizetype(256 * 1024) << -1;
        QTest::newRow("in parts, beyond what is kept") << true << qsizetype(256 * 1024) << -1;
        // What comes counts, not what was announced.
        QTest::newRow("in parts announced small, beyond what is kept") << true << qsizetype(256 * 1024) << 1000;
    }
    void aBigTextIsCopiedWholeOrLeftOut()
    {
        QFETCH(bool, inParts);
        QFETCH(qsizetype, keepAtMost);
        QFETCH(int, announced);
        const QString line = QStringLiteral("a line of a long log, with its own number and a few words more.\n");
        const int lines = 6000; // about 390 KB
        QString text;
        for (int i = 0; i < lines; ++i)
            text += line;
        QStringList arguments{"0", line, "--repeat", QString::number(lines)};
        if (inParts)
            arguments << "--incr" << "65536";
        if (announced >= 0)
            arguments << "--announce" << QString::number(announced);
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

    // An owner that never answers (a hung program), or that says which
    // formats it offers and never sends their data (a remote desktop's
    // clipboard bridge that fetches lazily), is given up on at the time-out:
    // nothing of it is copied, and frames keep coming. The time-out is what
    // a user waits over such an owner: given up on well before 4 s, even on
    // a loaded machine.
    void anOwnerThatNeverSendsItsDataIsGivenUpOn_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("never answers") << QStringLiteral("--silent");
        QTest::newRow("never sends its data") << QStringLiteral("--lazy");
    }
    void anOwnerThatNeverSendsItsDataIsGivenUpOn()
    {
        QFETCH(QString, kind);
        Owner owner({"0", "the bridge's text", kind, "--tell"});
        QVERIFY(owner.ready());
        const auto clipboard = access();
        FrameGaps frames;
        Copy copy;
        copy.ask(*clipboard, frames);
        QTRY_VERIFY_WITH_TIMEOUT(copy.came, kWaitMs);
        QTest::qWait(50);
        frames.stop();
        qInfo("%s: given up on after %lld ms; the longest gap between frames %lld ms", QTest::currentDataTag(),
              copy.after, frames.longest());
        QVERIFY(!copy.snapshot.has_value());
        if (kind == "--lazy")
            QVERIFY(owner.asked().contains("UTF8_STRING")); // it was asked for the data
        QVERIFY(copy.after >= X11ClipboardAccess::kAnswerTimeout.count());
        QVERIFY2(copy.after < 2500, qPrintable(QStringLiteral("given up on after %1 ms").arg(copy.after)));
        QVERIFY2(frames.longest() < 100,
                 qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(frames.longest())));
    }

    // An owner that answers with another kind of data than it offers (its
    // list of formats not as 32-bit atoms, its text not as bytes) has
    // nothing anybody can have: nothing is copied, as from an owner that
    // does not answer.
    void anOwnerThatAnswersWronglyGetsNothingCopied_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("formats as bytes") << QStringList{"--targets-format", "8"};
        QTest::newRow("formats as 16-bit items") << QStringList{"--targets-format", "16"};
        QTest::newRow("text as 32-bit items") << QStringList{"--text-format", "32"};
    }
    void anOwnerThatAnswersWronglyGetsNothingCopied()
    {
        QFETCH(QStringList, options);
        Owner owner(QStringList{"0", "copied by the user"} + options);
        QVERIFY(owner.ready());
        const auto clipboard = access();
        FrameGaps frames;
        Copy copy;
        copy.ask(*clipboard, frames);
        QTRY_VERIFY_WITH_TIMEOUT(copy.came, kWaitMs);
        QVERIFY2(!copy.snapshot.has_value(), qPrintable(copy.formats().join(", ")));
    }

    // An owner whose list of formats is huge (hundreds of thousands of
    // atoms Murmo does not know): the GUI thread goes on drawing, the text
    // is copied, and what one answer costs is bounded.
    void aHugeListOfFormatsCostsLittle()
    {
        const int many = qEnvironmentVariableIntValue("MURMO_TEST_MANY_FORMATS") > 0
            ? qEnvironmentVariableIntValue("MURMO_TEST_MANY_FORMATS")
            : 200000;
        Owner owner({"0", "copied beside many formats", "--offer-many", QString::number(many)});
        QVERIFY(owner.ready());
        const auto clipboard = access();
        const qint64 before = residentKiB();
        FrameGaps frames;
        Copy copy;
        copy.ask(*clipboard, frames);
        QTRY_VERIFY_WITH_TIMEOUT(copy.came, kWaitMs);
        QTest::qWait(50);
        frames.stop();
        const qint64 grown = residentKiB() - before;
        qInfo("%d formats offered: copied after %lld ms; the longest gap between frames %lld ms; memory grew %lld KiB",
              many, copy.after, frames.longest(), grown);
        QVERIFY(copy.snapshot.has_value());
        QCOMPARE(copy.bytesOf("text/plain"), QByteArray("copied beside many formats"));
        // Asked for the first of the made-up formats, up to the bound, it refuses them.
        QCOMPARE(copy.formats(), (QStringList{"text/plain", "text/plain;charset=utf-8"}));
        QVERIFY2(frames.longest() < 100,
                 qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(frames.longest())));
        QVERIFY2(grown < 20 * 1024, qPrintable(QStringLiteral("memory grew %1 KiB").arg(grown)));
    }

    // Two questions back to back to an owner that answers the first at once
    // (and the second never, so that nothing more comes on the socket): the
    // first answer, come while the second question was put, is handed over
    // at once and whole. libxcb reads it into its own queue while the second
    // question waits for the server, and the socket no longer tells of it.
    void anAnswerReadWhileAskingAgainIsHandedOverAtOnce()
    {
        Owner owner({"0", "copied by the user", "--lazy", "--tell"});
        QVERIFY(owner.ready());
        X11SelectionConnection connection(displayName());
        X11SelectionAsker asker(&connection, X11ClipboardAccess::kAnswerTimeout);
        QElapsedTimer clock;
        clock.start();
        std::optional<X11SelectionAsker::Answer> first;
        qint64 firstAfter = -1;
        asker.ask("CLIPBOARD", {"TARGETS"}, [&](const X11SelectionAsker::Answer &got) {
            first = got;
            firstAfter = clock.elapsed();
        });
        // Without a turn of the event loop: its answer is on its way to us.
        QVERIFY(owner.answered("TARGETS"));
        std::optional<X11SelectionAsker::Answer> second;
        asker.ask("CLIPBOARD", {"UTF8_STRING"}, [&](const X11SelectionAsker::Answer &got) { second = got; });
        QTRY_VERIFY_WITH_TIMEOUT(first && second, kWaitMs);
        qInfo("the first answer handed over after %lld ms, %s", firstAfter,
              first->complete ? "complete" : "incomplete");
        QVERIFY(first->complete);
        QVERIFY(first->converted.value("TARGETS").bytes.size() >= 4);
        QVERIFY2(firstAfter < X11ClipboardAccess::kAnswerTimeout.count(),
                 qPrintable(QStringLiteral("handed over after %1 ms").arg(firstAfter)));
        QVERIFY(!second->complete);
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
    // call; what another part of this process put there (Qt's clipboard),
    // Qt serves to our question as to any other program, on a later turn.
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

        QVERIFY(clipboard->publishText(Selection::clipboard, "dictated", "a-marker"));
        copy = {};
        copy.ask(*clipboard, frames);
        QVERIFY(copy.atOnce);
        QCOMPARE(copy.formats(), QStringList{"text/plain"}); // never our marker
        QCOMPARE(copy.bytesOf("text/plain"), QByteArray("dictated"));

        QVERIFY(qtSeesTheServersTime());
        QApplication::clipboard()->setText(QStringLiteral("copied in the Studio"));
        copy = {};
        copy.ask(*clipboard, frames);
        QVERIFY(!copy.atOnce);
        QTRY_VERIFY_WITH_TIMEOUT(copy.came, kWaitMs);
        QVERIFY(copy.snapshot.has_value());
        QCOMPARE(copy.bytesOf("text/plain"), QByteArray("copied in the Studio"));
    }

    // What we hold is served as Qt served plain text, so that every program
    // pastes it as before: the same formats (the text as text/plain and
    // UTF8_STRING, Latin-1 STRING and TEXT) with our marker, the same
    // bookkeeping; the claim's time; several at once (MULTIPLE); an obsolete
    // requestor that names no property gets the target as property; a
    // request made before our claim, and a format not held, are refused.
    void whatWeHoldIsServedAsQtServedIt()
    {
        const auto clipboard = access();
        QVERIFY(clipboard->publishText(Selection::clipboard, QStringLiteral("café €"), "served-marker"));
        Requestor requestor;
        const Requestor::Got targets = requestor.ask("TARGETS");
        QVERIFY(targets.converted);
        QCOMPARE(targets.type, QByteArray("ATOM"));
        QCOMPARE(targets.format, 32);
        QCOMPARE(requestor.names(targets),
                 (QList<QByteArray>{"text/plain", "UTF8_STRING", "STRING", "TEXT", "application/x-murmo-paste-marker",
                                    "TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS"}));
        struct Expected
        {
            QByteArray target;
            QByteArray bytes;
        };
        const QByteArray utf8 = QStringLiteral("café €").toUtf8();
        for (const Expected &one : {Expected{"UTF8_STRING", utf8}, Expected{"text/plain", utf8},
                                    Expected{"STRING", "caf\xe9 ?"}, Expected{"TEXT", "caf\xe9 ?"},
                                    Expected{"application/x-murmo-paste-marker", "served-marker"}}) {
            const Requestor::Got got = requestor.ask(one.target);
            QVERIFY2(got.converted, one.target.constData());
            QCOMPARE(got.type, one.target);
            QCOMPARE(got.format, 8);
            QCOMPARE(got.bytes, one.bytes);
        }
        QVERIFY(!requestor.ask("text/plain;charset=utf-8").converted);
        QVERIFY(!requestor.ask("text/html").converted);

        const Requestor::Got timestamp = requestor.ask("TIMESTAMP");
        QCOMPARE(timestamp.type, QByteArray("INTEGER"));
        QCOMPARE(timestamp.bytes.size(), 4);
        uint32_t claimed = 0;
        std::memcpy(&claimed, timestamp.bytes.constData(), 4);
        QVERIFY(claimed != 0);
        QVERIFY(!requestor.ask("UTF8_STRING", "MURMO_TEST_ANSWER", claimed - 1).converted);
        QVERIFY(requestor.ask("UTF8_STRING", "MURMO_TEST_ANSWER", claimed).converted);

        const Requestor::Got obsolete = requestor.ask("UTF8_STRING", QByteArray());
        QVERIFY(obsolete.converted);
        QCOMPARE(obsolete.property, QByteArray("UTF8_STRING"));
        QCOMPARE(obsolete.bytes, utf8);

        const xcb_atom_t first = requestor.atom("MURMO_TEST_FIRST"), second = requestor.atom("MURMO_TEST_SECOND");
        requestor.write(requestor.atom("MURMO_TEST_PAIRS"), requestor.atom("ATOM_PAIR"),
                        {requestor.atom("UTF8_STRING"), first, requestor.atom("text/html"), second});
        const Requestor::Got multiple = requestor.ask("MULTIPLE", "MURMO_TEST_PAIRS");
        QVERIFY(multiple.converted);
        QCOMPARE(requestor.names(multiple), (QList<QByteArray>{"UTF8_STRING", "MURMO_TEST_FIRST", "text/html", "None"}));
        QCOMPARE(requestor.property(first).bytes, utf8);
    }

    // What is bigger than one part goes in parts (INCR) and arrives whole; a
    // requestor that goes away in the middle leaves nothing behind: the next
    // one is served as the first was.
    void aBigSelectionGoesInParts()
    {
        X11ClipboardAccess::Options options;
        options.partBytes = 4096;
        const auto clipboard = std::make_shared<X11ClipboardAccess>(displayName(), options);
        const QString text = QStringLiteral("a long dictation, said in one breath. ").repeated(600); // 22 KB
        QVERIFY(clipboard->publishText(Selection::clipboard, text, "parts-marker"));

        Requestor leaving;
        const Requestor::Got announced = leaving.ask("UTF8_STRING");
        QVERIFY(announced.converted);
        QCOMPARE(announced.type, QByteArray("INCR"));
        uint32_t size = 0;
        std::memcpy(&size, announced.bytes.constData(), 4);
        QCOMPARE(qsizetype(size), text.toUtf8().size());
        const xcb_atom_t property = leaving.atom("MURMO_TEST_ANSWER");
        leaving.property(property, true); // the go-ahead
        QCOMPARE(leaving.nextPart(property).bytes.size(), 4096);
        leaving.disconnect();

        for (int reader = 0; reader < 2; ++reader) {
            QProcess xclip;
            xclip.start("xclip", {"-o", "-selection", "clipboard", "-t", "UTF8_STRING"});
            QVERIFY(xclip.waitForFinished(kWaitMs));
            QCOMPARE(QString::fromUtf8(xclip.readAllStandardOutput()), text);
        }
    }

    // What we hold lives in this process: when it ends, a clipboard manager
    // (CLIPBOARD_MANAGER) is asked to keep the CLIPBOARD (SAVE_TARGETS), as
    // Qt's own clipboard does, and the text stays pasteable.
    void theClipboardGoesToAClipboardManagerAtTheEnd()
    {
        Owner manager({"0", "", "--manager"});
        QVERIFY(manager.ready());
        {
            const auto clipboard = access();
            QVERIFY(clipboard->publishText(Selection::clipboard, QStringLiteral("dictated, then Murmo ended"),
                                           "end-marker"));
        }
        QProcess reader;
        reader.start("xclip", {"-o", "-selection", "clipboard"});
        QVERIFY(reader.waitForFinished(kWaitMs));
        QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()), QStringLiteral("dictated, then Murmo ended"));
    }
};

QTEST_MAIN(TestX11ClipboardAccess)
#include "tst_x11clipboardaccess.moc"
