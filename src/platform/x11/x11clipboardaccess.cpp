#include "platform/x11/x11clipboardaccess.h"

#include "platform/platformlogging.h"
#include "platform/x11/x11selectionasker.h"
#include "platform/x11/x11selectionconnection.h"
#include "platform/x11/x11selectionowner.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QSet>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <utility>

namespace {

template <typename T>
using Reply = X11SelectionConnection::Reply<T>;
using Selection = ClipboardAccess::Selection;

const char *nameOf(Selection selection)
{
    return selection == Selection::primary ? "PRIMARY" : "CLIPBOARD";
}

// The targets Qt reads as "text/plain", best first: Latin-1 STRING and TEXT
// only where the owner offers no UTF-8.
const QList<QByteArray> &plainTextTargets()
{
    static const QList<QByteArray> targets = {"UTF8_STRING", "STRING", "TEXT", "text/plain"};
    return targets;
}

// The targets of a text another program holds, as askHoldsPublication() reads it.
const QList<QByteArray> &heldTextTargets()
{
    static const QList<QByteArray> targets = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING"};
    return targets;
}

QList<uint32_t> atomsOf(const QByteArray &bytes)
{
    QList<uint32_t> atoms(bytes.size() / 4);
    std::memcpy(atoms.data(), bytes.constData(), size_t(atoms.size()) * 4);
    return atoms;
}

// One format a copy keeps: its name as Qt names it, and the target asked for.
struct Kept
{
    QString format;
    QByteArray target;
};

// Calls between the GUI thread and the selections' thread travel as posted
// events (and a call the GUI waits for, on a semaphore), both guarded inside
// Qt, which ThreadSanitizer cannot see as it is not built for it: this
// release before a call is posted and the acquire that starts it state the
// same order where it can, and the same pair the other way once a call the
// caller waits for returns. What a call is made with, and what it hands
// back, then counts as handed over. One atomic operation per hand-over.
std::atomic<unsigned> handOver{0};

// A call posted to another thread, as an event of its own: made on the
// posting thread, then run and deleted on the receiver's alone. A function
// posted with QMetaObject::invokeMethod is held by both threads and
// destroyed by whichever lets go last, by a count inside Qt; destroyed on
// the posting thread, after the receiver had used it, it showed as a race.
class PostedCall final : public QEvent
{
public:
    explicit PostedCall(std::function<void()> call) : QEvent(kind()), m_call(std::move(call)) {}
    static QEvent::Type kind()
    {
        static const auto registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }
    void run() { m_call(); }

private:
    std::function<void()> m_call;
};

// Runs the calls posted to it, on its own thread.
class CallReceiver final : public QObject
{
public:
    using QObject::QObject;
    bool event(QEvent *event) override
    {
        if (event->type() != PostedCall::kind())
            return QObject::event(event);
        (void)handOver.load(std::memory_order_acquire);
        static_cast<PostedCall *>(event)->run();
        return true;
    }
};

void postTo(CallReceiver *receiver, std::function<void()> call)
{
    auto *posted = new PostedCall(std::move(call));
    handOver.fetch_add(1, std::memory_order_release);
    QCoreApplication::postEvent(receiver, posted);
}

template <typename F>
void callAndWait(QObject *receiver, F &&f)
{
    handOver.fetch_add(1, std::memory_order_release);
    QMetaObject::invokeMethod(
        receiver,
        [&f] {
            (void)handOver.load(std::memory_order_acquire);
            f();
            handOver.fetch_add(1, std::memory_order_release);
        },
        Qt::BlockingQueuedConnection);
    (void)handOver.load(std::memory_order_acquire);
}

} // namespace

// Everything that touches the connection, on the selections' thread.
class X11ClipboardAccess::Worker : public QObject
{
public:
    // Where the GUI thread posts its calls to this thread.
    CallReceiver *calls() const { return m_calls; }
    Worker(QByteArray displayName, Options options, X11ClipboardAccess *access, CallReceiver *context,
           std::shared_ptr<std::array<std::atomic<quint64>, 2>> changes)
        : m_options(options),
          m_connection(std::move(displayName), this),
          m_asker(&m_connection, options.answerTimeout, this),
          m_owner(&m_connection, {options.partBytes, options.partTimeout}, this),
          m_access(access),
          m_context(context),
          m_changes(std::move(changes))
    {
        m_connection.addListener([this](const xcb_generic_event_t &event) { this->event(event); });
        m_connection.setOnBroken([this] {
            m_asker.connectionBroke();
            m_owner.connectionBroke();
        });
        m_owner.onServed = [this](const X11SelectionOwner::Served &served) { this->served(served); };
        m_owner.keepWaiting = [this](const xcb_selection_request_event_t &request) { return keepsWaiting(request); };
        // Moves to the selections' thread with the worker.
        m_othersWaitEnd.setParent(this);
        m_othersWaitEnd.setSingleShot(true);
        QObject::connect(&m_othersWaitEnd, &QTimer::timeout, this, [this] { answerOthers(); });
        m_owner.onLost = [this](uint32_t selection, quint64 claim) { lost(selection, claim); };
    }

    // Connects (again, after a break) and learns the atoms it compares by id.
    bool ready();

    bool publish(Selection selection, const QString &text, const QByteArray &marker, quint64 targetWindow,
                 int othersWaitMs);
    bool restore(Selection selection, const ClipboardSnapshot &snapshot);
    // Answered at once (true, with `copied` set) or later, through the access.
    bool save(Selection selection, quint64 id, std::optional<ClipboardSnapshot> &copied);
    bool holds(Selection selection, const QByteArray &marker, const QString &text, quint64 id, Held &held);
    void watch(Selection selection, const QByteArray &marker, const QString &text, quint64 targetWindow,
               quint64 serial);
    void stopWatch(Selection selection, quint64 serial);
    void handOver() { m_owner.handOverClipboard(kHandOverBound); }

private:
    struct Publication
    {
        quint64 claim = 0;
        QByteArray marker;
        QString text;
        // What a copy of it holds.
        ClipboardSnapshot snapshot;
    };
    struct Watch
    {
        quint64 serial = 0;
        quint64 claim = 0;
        QByteArray marker;
        QString text;
        // The resource-id base of the target's program, 0 when unknown.
        uint32_t client = 0;
    };
    // Other programs wait for the target's read of the publications with
    // `marker`.
    struct OthersWait
    {
        QByteArray marker;
        uint32_t client = 0;
    };
    struct Readers
    {
        quint64 claim = 0;
        QSet<uint32_t> clients;
        bool anyone = false;
    };
    uint32_t atomOf(Selection selection) const { return selection == Selection::primary ? 1u : m_clipboard; }
    std::optional<Selection> selectionOf(uint32_t atom) const;
    template <typename F>
    void post(F f)
    {
        postTo(m_context, std::move(f));
    }
    void event(const xcb_generic_event_t &event);
    void served(const X11SelectionOwner::Served &served);
    void lost(uint32_t selection, quint64 claim);
    void finishWatch(Selection selection, TargetRead read);
    // Whether `request` waits for the target of a watch to read first.
    bool keepsWaiting(const xcb_selection_request_event_t &request) const;
    // Lets the requests kept waiting be answered, and no more wait (for the
    // publications with `marker`; empty: whatever they are). Refused, they
    // asked for a publication that is gone: a clipboard manager that got it
    // late would take the selection over with it, from the newer contents.
    void answerOthers(const QByteArray &marker = {}, bool refuse = false);
    // Whether another program holds the publication with `marker`.
    void askHolds(Selection selection, const QByteArray &marker, const QString &text, std::function<void(Held)> answer);
    void copyOffered(Selection selection, const X11SelectionAsker::Answer &got, quint64 id);
    void copied(quint64 id, std::optional<ClipboardSnapshot> copy)
    {
        post([access = m_access, id, copy = std::move(copy)] { access->copiedAnswer(id, copy); });
    }
    X11SelectionOwner::Contents textContents(const QString &text, const QByteArray &marker);

    Options m_options;
    X11SelectionConnection m_connection;
    X11SelectionAsker m_asker;
    X11SelectionOwner m_owner;
    X11ClipboardAccess *m_access;
    CallReceiver *m_context;
    // A child: it moves to the selections' thread with us.
    CallReceiver *m_calls = new CallReceiver(this);
    std::shared_ptr<std::array<std::atomic<quint64>, 2>> m_changes;
    bool m_setUp = false;
    uint8_t m_xfixesEvent = 0;
    // Compared by id: the atoms a copy and a publication care about.
    uint32_t m_clipboard = 0, m_targets = 0, m_timestamp = 0, m_atomType = 0, m_marker = 0, m_hint = 0,
             m_concealed = 0;
    QHash<uint32_t, QByteArray> m_text;
    QSet<uint32_t> m_skipped;
    std::optional<Publication> m_publications[2];
    std::optional<ClipboardSnapshot> m_restored[2];
    std::optional<Watch> m_watches[2];
    Readers m_readers[2];
    std::optional<OthersWait> m_othersWait;
    QTimer m_othersWaitEnd;
};

bool X11ClipboardAccess::Worker::ready()
{
    if (m_connection.isOpen() && m_setUp)
        return true;
    m_setUp = false;
    if (!m_connection.open() || !m_owner.ensureWindow())
        return false;
    const QByteArray marker = markerFormat().toLatin1();
    const QByteArray hint = secretHintFormat().toLatin1();
    const QByteArray concealed = "application/x-nspasteboard-concealed-type";
    static const QList<QByteArray> bookkeeping = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE",
                                                  "INSERT_SELECTION", "INSERT_PROPERTY"};
    // Ids of the owner's own server resources: worthless once it has gone.
    static const QList<QByteArray> resources = {"PIXMAP", "BITMAP", "DRAWABLE", "COLORMAP", "WINDOW"};
    QList<QByteArray> names = QList<QByteArray>{"CLIPBOARD", "ATOM", marker, hint, concealed,
                                                "text/plain;charset=utf-8"}
        + bookkeeping + resources + plainTextTargets();
    m_connection.internAll(names);
    m_clipboard = m_connection.atom("CLIPBOARD");
    m_targets = m_connection.atom("TARGETS");
    m_timestamp = m_connection.atom("TIMESTAMP");
    m_atomType = m_connection.atom("ATOM");
    m_marker = m_connection.atom(marker);
    m_hint = m_connection.atom(hint);
    m_concealed = m_connection.atom(concealed);
    m_text.clear();
    for (const QByteArray &name : plainTextTargets())
        m_text.insert(m_connection.atom(name), name);
    m_skipped.clear();
    for (const QByteArray &name : bookkeeping + resources)
        m_skipped.insert(m_connection.atom(name));
    m_skipped.insert(m_marker);

    // Every change of owner, another program's included.
    xcb_connection_t *connection = m_connection.xcb();
    Reply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 5, 0), nullptr));
    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (version && xfixes && xfixes->present) {
        m_xfixesEvent = xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
        const uint32_t mask = XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
            | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
            | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE;
        for (const uint32_t selection : {uint32_t(XCB_ATOM_PRIMARY), m_clipboard})
            xcb_xfixes_select_selection_input(connection, m_owner.window(), selection, mask);
    }
    m_connection.flush();
    for (auto &publication : m_publications)
        publication.reset();
    for (auto &restored : m_restored)
        restored.reset();
    m_setUp = true;
    return true;
}

std::optional<Selection> X11ClipboardAccess::Worker::selectionOf(uint32_t atom) const
{
    if (atom == XCB_ATOM_PRIMARY)
        return Selection::primary;
    if (atom != XCB_ATOM_NONE && atom == m_clipboard)
        return Selection::clipboard;
    return std::nullopt;
}

X11SelectionOwner::Contents X11ClipboardAccess::Worker::textContents(const QString &text, const QByteArray &marker)
{
    const QByteArray utf8 = text.toUtf8();
    // ICCCM's STRING is Latin-1; what it cannot say becomes "?", as from Qt.
    const QByteArray latin1 = text.toLatin1();
    X11SelectionOwner::Contents contents;
    for (const QByteArray &name : {QByteArray("text/plain"), QByteArray("UTF8_STRING"), QByteArray("STRING"),
                                   QByteArray("TEXT")}) {
        const uint32_t atom = m_connection.atom(name);
        const bool latin = name == "STRING" || name == "TEXT";
        contents.formats.push_back({atom, atom, latin ? latin1 : utf8});
        contents.textTargets.push_back(atom);
    }
    if (!marker.isEmpty())
        contents.formats.push_back({m_marker, m_marker, marker});
    return contents;
}

bool X11ClipboardAccess::Worker::publish(Selection selection, const QString &text, const QByteArray &marker,
                                         quint64 targetWindow, int othersWaitMs)
{
    if (!ready())
        return false;
    // The publication they waited for is gone.
    if (m_othersWait && m_othersWait->marker != marker)
        answerOthers({}, true);
    const quint64 claim = m_owner.claim(atomOf(selection), textContents(text, marker));
    m_restored[int(selection)].reset();
    m_publications[int(selection)].reset();
    if (!claim)
        return false;
    ClipboardSnapshot snapshot;
    snapshot.formats.append({QStringLiteral("text/plain"), text.toUtf8()});
    m_publications[int(selection)] = Publication{claim, marker, text, snapshot};
    ++(*m_changes)[int(selection)];
    // Without a target, any read is its read: nobody else's waits.
    if (targetWindow && othersWaitMs > 0) {
        const uint32_t client = m_connection.clientOf(uint32_t(targetWindow));
        if (!m_othersWait || m_othersWait->marker != marker)
            m_othersWaitEnd.start(othersWaitMs);
        m_othersWait = OthersWait{marker, client};
    }
    return true;
}

bool X11ClipboardAccess::Worker::restore(Selection selection, const ClipboardSnapshot &snapshot)
{
    if (snapshot.secret || snapshot.isEmpty() || !ready())
        return false;
    QList<QByteArray> names;
    for (const auto &[format, bytes] : snapshot.formats)
        names << format.toLatin1();
    m_connection.internAll(names);
    X11SelectionOwner::Contents contents;
    for (const auto &[format, bytes] : snapshot.formats) {
        if (format == QLatin1String("text/plain")) {
            X11SelectionOwner::Contents text = textContents(QString::fromUtf8(bytes), {});
            contents.formats.insert(contents.formats.end(), text.formats.begin(), text.formats.end());
            contents.textTargets = text.textTargets;
        } else if (const uint32_t atom = m_connection.atom(format.toLatin1()); atom != XCB_ATOM_NONE) {
            contents.formats.push_back({atom, atom, bytes});
        }
    }
    m_publications[int(selection)].reset();
    m_restored[int(selection)].reset();
    // What waited for the publication here asked for what is gone; the
    // other selection may still hold it.
    m_owner.releaseWaiting(true, atomOf(selection));
    if (m_othersWait && !m_publications[int(Selection::clipboard)] && !m_publications[int(Selection::primary)])
        answerOthers({}, true);
    if (!m_owner.claim(atomOf(selection), std::move(contents)))
        return false;
    m_restored[int(selection)] = snapshot;
    ++(*m_changes)[int(selection)];
    return true;
}

bool X11ClipboardAccess::Worker::save(Selection selection, quint64 id, std::optional<ClipboardSnapshot> &copied)
{
    if (!ready()) {
        copied = ClipboardSnapshot{};
        return true;
    }
    const uint32_t owner = m_connection.selectionOwner(atomOf(selection));
    if (owner == XCB_WINDOW_NONE) {
        copied = ClipboardSnapshot{};
        return true;
    }
    if (owner == m_owner.window() && m_owner.held(atomOf(selection))) {
        // Ours, with what we put there: read from our own data.
        if (m_publications[int(selection)])
            copied = m_publications[int(selection)]->snapshot;
        else
            copied = m_restored[int(selection)].value_or(ClipboardSnapshot{});
        return true;
    }
    const QByteArray hint = secretHintFormat().toLatin1();
    m_asker.ask(nameOf(selection), {"TARGETS", hint},
                [this, selection, id](const X11SelectionAsker::Answer &got) { copyOffered(selection, got, id); },
                X11SelectionAsker::kKeepAll, {{"TARGETS", kOfferedAtMost * 4}, {hint, 64}});
    return false;
}

void X11ClipboardAccess::Worker::copyOffered(Selection selection, const X11SelectionAsker::Answer &got, quint64 id)
{
    if (!got.complete) {
        qCDebug(lcPlatform, "the %s selection is not copied: its owner did not say what it offers within %lld ms",
                nameOf(selection), qlonglong(m_options.answerTimeout.count()));
        copied(id, std::nullopt);
        return;
    }
    const X11SelectionAsker::Data targets = got.converted.value("TARGETS");
    if (got.converted.contains("TARGETS") && (targets.format != 32 || (targets.type != m_atomType && targets.type != m_targets))) {
        qCDebug(lcPlatform, "the %s selection is not copied: its owner said what it offers as something else than "
                            "atoms (format %d)",
                nameOf(selection), targets.format);
        copied(id, std::nullopt);
        return;
    }
    const QList<uint32_t> offered = atomsOf(targets.bytes);
    const QByteArray hint = got.converted.value(secretHintFormat().toLatin1()).bytes;
    // The hint counts only where it is offered: some owners give their
    // text for any target asked.
    if ((offered.contains(m_hint) && hint.trimmed() == "secret") || offered.contains(m_concealed)) {
        copied(id, ClipboardSnapshot{{}, true});
        return;
    }
    // Compared by id with the atoms Murmo knows; only the first few others
    // are named, in one round trip to the server.
    QList<uint32_t> order;
    QList<uint32_t> unknown;
    QSet<uint32_t> seen;
    bool text = false;
    for (const uint32_t atom : offered) {
        if (atom == XCB_ATOM_NONE || m_skipped.contains(atom) || seen.contains(atom))
            continue;
        seen.insert(atom);
        if (m_text.contains(atom)) {
            if (!std::exchange(text, true))
                order.append(atom);
        } else if (unknown.size() < kNamedAtMost) {
            unknown.append(atom);
            order.append(atom);
        }
    }
    const QList<QByteArray> names = m_connection.namesOf(unknown);
    QList<Kept> kept;
    for (const uint32_t atom : std::as_const(order)) {
        if (m_text.contains(atom)) {
            for (const QByteArray &best : plainTextTargets()) {
                if (offered.contains(m_connection.atom(best))) {
                    kept.append({QStringLiteral("text/plain"), best});
                    break;
                }
            }
            continue;
        }
        const QByteArray name = names.value(unknown.indexOf(atom));
        const QString format = QString::fromLatin1(name);
        if (!name.isEmpty() && !isBookkeepingFormat(format))
            kept.append({format, name});
    }
    if (kept.isEmpty()) {
        copied(id, ClipboardSnapshot{});
        return;
    }
    QList<QByteArray> asked;
    for (const Kept &one : std::as_const(kept))
        asked << one.target;
    m_asker.ask(
        nameOf(selection), asked,
        [this, selection, id, kept](const X11SelectionAsker::Answer &got) {
            if (!got.complete) {
                // As good as an owner that never answers: what is had of it
                // would be half of what the user copied.
                qCDebug(lcPlatform, "the %s selection is not copied: its owner said what it offers, but did not send "
                                    "it all within %lld ms",
                        nameOf(selection), qlonglong(m_options.answerTimeout.count()));
                copied(id, std::nullopt);
                return;
            }
            if (!got.leftOut.isEmpty()) {
                qCInfo(lcPlatform).noquote()
                    << QStringLiteral("left out of the copy of the %1 selection, beyond the %2 MiB it keeps: %3")
                           .arg(QLatin1String(nameOf(selection)))
                           .arg(m_options.keepAtMost / (1024 * 1024))
                           .arg(QString::fromLatin1(got.leftOut.join(", ")));
            }
            ClipboardSnapshot snapshot;
            for (const Kept &one : kept) {
                const auto data = got.converted.constFind(one.target);
                if (data == got.converted.cend() || data->bytes.isEmpty())
                    continue;
                if (data->format != 8) {
                    // Bytes sent as something else: nobody can read them as sent.
                    qCDebug(lcPlatform, "the %s selection is not copied: its owner sent %s as %d-bit items",
                            nameOf(selection), one.target.constData(), data->format);
                    copied(id, std::nullopt);
                    return;
                }
                // As Qt reads them: ICCCM's STRING is Latin-1, and Qt takes TEXT for it too.
                const bool latin1 = one.target == "STRING" || one.target == "TEXT";
                snapshot.formats.append({one.format, latin1 ? QString::fromLatin1(data->bytes).toUtf8() : data->bytes});
            }
            copied(id, std::move(snapshot));
        },
        m_options.keepAtMost);
}

bool X11ClipboardAccess::Worker::holds(Selection selection, const QByteArray &marker, const QString &text, quint64 id,
                                       Held &held)
{
    if (marker.isEmpty() || !ready()) {
        held = Held::notOurs;
        return true;
    }
    const uint32_t owner = m_connection.selectionOwner(atomOf(selection));
    if (owner == XCB_WINDOW_NONE || owner == m_owner.window()) {
        const std::optional<Publication> &publication = m_publications[int(selection)];
        const auto claim = m_owner.held(atomOf(selection));
        const bool ours = owner != XCB_WINDOW_NONE && publication && publication->marker == marker && claim
            && claim->first == publication->claim;
        held = ours ? Held::ours : Held::notOurs;
        return true;
    }
    askHolds(selection, marker, text, [access = m_access, id, this](Held held) {
        post([access, id, held] { access->heldAnswer(id, held); });
    });
    return false;
}

void X11ClipboardAccess::Worker::askHolds(Selection selection, const QByteArray &marker, const QString &text,
                                          std::function<void(Held)> answer)
{
    // Asked all at once so that one owner answers all: the formats it
    // offers, our marker (some clipboard managers copy every format), and
    // the text, as Qt would read it.
    const QByteArray markerTarget = markerFormat().toLatin1();
    m_asker.ask(
        nameOf(selection), QList<QByteArray>{"TARGETS", markerTarget} + heldTextTargets(),
        [this, markerTarget, marker, text, answer = std::move(answer)](const X11SelectionAsker::Answer &got) {
            if (!got.complete && got.converted.isEmpty()) {
                answer(Held::noAnswer);
                return;
            }
            // The marker counts when the owner offers it: some owners give
            // their text for any target asked.
            const X11SelectionAsker::Data formats = got.converted.value("TARGETS");
            const bool offersMarker = formats.format == 32 && atomsOf(formats.bytes).contains(m_marker);
            if (offersMarker && got.converted.contains(markerTarget)) {
                answer(got.converted.value(markerTarget).bytes == marker ? Held::ours : Held::notOurs);
                return;
            }
            for (const QByteArray &target : heldTextTargets()) {
                const auto data = got.converted.constFind(target);
                if (data == got.converted.cend())
                    continue;
                const QString theirs = target == "STRING" ? QString::fromLatin1(data->bytes)
                                                          : QString::fromUtf8(data->bytes);
                answer(!text.isEmpty() && data->format == 8 && theirs == text ? Held::ours : Held::notOurs);
                return;
            }
            answer(got.complete ? Held::notOurs : Held::noAnswer);
        },
        // Beyond the text in each of its targets, nothing can be the text:
        // it is left out, and is not ours.
        qsizetype(heldTextTargets().size() + 1) * (text.toUtf8().size() + marker.size()) + 64 * 1024,
        {{"TARGETS", kOfferedAtMost * 4}});
}

void X11ClipboardAccess::Worker::watch(Selection selection, const QByteArray &marker, const QString &text,
                                       quint64 targetWindow, quint64 serial)
{
    m_watches[int(selection)].reset();
    const std::optional<Publication> &publication = m_publications[int(selection)];
    const auto held = ready() ? m_owner.held(atomOf(selection)) : std::nullopt;
    const uint32_t client = targetWindow ? m_connection.clientOf(uint32_t(targetWindow)) : 0;
    if (!held || !publication || publication->claim != held->first || publication->marker != marker) {
        // Already gone: a clipboard manager's copy of the text gives the
        // target our text all the same; anything else does not.
        askHolds(selection, marker, text, [this, selection, serial](Held held) {
            post([access = m_access, selection, serial, held] {
                access->watchOutcome(selection, serial, held == Held::ours ? TargetRead::copied : TargetRead::moved);
            });
        });
        return;
    }
    m_watches[int(selection)] = Watch{serial, held->first, marker, text, client};
    // Read already, before the watch began.
    const Readers &readers = m_readers[int(selection)];
    if (readers.claim == held->first && (client ? readers.clients.contains(client) : readers.anyone))
        finishWatch(selection, TargetRead::read);
}

void X11ClipboardAccess::Worker::stopWatch(Selection selection, quint64 serial)
{
    if (m_watches[int(selection)] && m_watches[int(selection)]->serial == serial)
        m_watches[int(selection)].reset();
}

void X11ClipboardAccess::Worker::finishWatch(Selection selection, TargetRead read)
{
    std::optional<Watch> watch = std::exchange(m_watches[int(selection)], std::nullopt);
    if (!watch)
        return;
    post([access = m_access, selection, serial = watch->serial, read] { access->watchOutcome(selection, serial, read); });
    // The selection went to another program: what waits for our text is
    // refused as it is served. A target that read it does not end the wait:
    // a clipboard manager served now would take the selection over with
    // the text later, from what comes after it (the user's contents handed
    // back, or the next dictation).
    if (read != TargetRead::read)
        answerOthers(watch->marker);
}

bool X11ClipboardAccess::Worker::keepsWaiting(const xcb_selection_request_event_t &request) const
{
    if (!m_othersWait)
        return false;
    // Which formats there are, and since when, tell nothing of the text.
    if (request.target == m_targets || request.target == m_timestamp)
        return false;
    const std::optional<Selection> selection = selectionOf(request.selection);
    const uint32_t client = m_connection.clientOf(request.requestor);
    // The target's own requests, on either selection, go at once; so do our
    // own questions, and Qt's, which waits for its answer on the GUI thread.
    if (!selection || client == m_othersWait->client || client == m_connection.idBase()
        || client == m_options.applicationClient)
        return false;
    const std::optional<Publication> &publication = m_publications[int(*selection)];
    return publication && publication->marker == m_othersWait->marker;
}

void X11ClipboardAccess::Worker::answerOthers(const QByteArray &marker, bool refuse)
{
    if (!m_othersWait || (!marker.isEmpty() && m_othersWait->marker != marker))
        return;
    m_othersWait.reset();
    m_othersWaitEnd.stop();
    m_owner.releaseWaiting(refuse);
}

void X11ClipboardAccess::Worker::served(const X11SelectionOwner::Served &served)
{
    const std::optional<Selection> selection = selectionOf(served.selection);
    const uint32_t client = m_connection.clientOf(served.requestor);
    // Our own questions, put while the selection is ours, read nothing.
    if (!selection || !served.textRead || client == m_connection.idBase())
        return;
    Readers &readers = m_readers[int(*selection)];
    if (readers.claim != served.claim)
        readers = Readers{served.claim, {}, false};
    readers.anyone = true;
    // A few programs read each text (the target, a clipboard manager).
    if (readers.clients.size() < 64)
        readers.clients.insert(client);
    const std::optional<Watch> &watch = m_watches[int(*selection)];
    if (watch && watch->claim == served.claim && (!watch->client || watch->client == client))
        finishWatch(*selection, TargetRead::read);
}

void X11ClipboardAccess::Worker::lost(uint32_t atom, quint64 claim)
{
    const std::optional<Selection> selection = selectionOf(atom);
    if (!selection)
        return;
    const std::optional<Watch> &watch = m_watches[int(*selection)];
    if (!watch || watch->claim != claim)
        return;
    askHolds(*selection, watch->marker, watch->text, [this, selection = *selection, serial = watch->serial](Held held) {
        // The watch may have ended while the new owner was asked.
        const std::optional<Watch> &asked = m_watches[int(selection)];
        if (asked && asked->serial == serial)
            finishWatch(selection, held == Held::ours ? TargetRead::copied : TargetRead::moved);
    });
}

void X11ClipboardAccess::Worker::event(const xcb_generic_event_t &event)
{
    const uint8_t type = event.response_type & 0x7f;
    if (m_xfixesEvent && type == m_xfixesEvent) {
        const auto &notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t &>(event);
        // Our own claims were counted when made.
        if (const std::optional<Selection> selection = selectionOf(notify.selection);
            selection && notify.owner != m_owner.window())
            ++(*m_changes)[int(*selection)];
    }
}

X11ClipboardAccess::X11ClipboardAccess(const QByteArray &displayName) : X11ClipboardAccess(displayName, Options{})
{
}

X11ClipboardAccess::X11ClipboardAccess(const QByteArray &displayName, Options options)
    : m_context(std::make_unique<CallReceiver>()),
      m_changes(std::make_shared<std::array<std::atomic<quint64>, 2>>())
{
    m_worker = new Worker(displayName, options, this, static_cast<CallReceiver *>(m_context.get()), m_changes);
    m_worker->moveToThread(&m_thread);
    m_thread.setObjectName(QStringLiteral("Murmo.Selections"));
    m_thread.start();
    callAndWait(m_worker, [this] { m_open = m_worker->ready(); });
}

X11ClipboardAccess::~X11ClipboardAccess()
{
    // What we hold lives in this process: a clipboard manager keeps a copy.
    callAndWait(m_worker, [this] { m_worker->handOver(); });
    // Deleted on its own thread as the thread ends.
    m_worker->deleteLater();
    m_thread.quit();
    m_thread.wait();
}

bool X11ClipboardAccess::supportsPrimary() const
{
    return m_open;
}

void X11ClipboardAccess::askSave(Selection selection, std::function<void(std::optional<ClipboardSnapshot>)> copied)
{
    const quint64 id = ++m_serial;
    std::optional<ClipboardSnapshot> now;
    bool atOnce = false;
    m_copies.emplace(id, std::move(copied));
    callAndWait(m_worker, [&] { atOnce = m_worker->save(selection, id, now); });
    if (atOnce)
        copiedAnswer(id, std::move(now));
}

void X11ClipboardAccess::copiedAnswer(quint64 id, std::optional<ClipboardSnapshot> copied)
{
    auto found = m_copies.find(id);
    if (found == m_copies.end())
        return;
    const std::function<void(std::optional<ClipboardSnapshot>)> answer = std::move(found->second);
    m_copies.erase(found);
    answer(std::move(copied));
}

void X11ClipboardAccess::askHoldsPublication(Selection selection, const QByteArray &marker, const QString &text,
                                             std::function<void(Held)> answer)
{
    const quint64 id = ++m_serial;
    Held now = Held::notOurs;
    bool atOnce = false;
    m_helds.emplace(id, std::move(answer));
    callAndWait(m_worker, [&] { atOnce = m_worker->holds(selection, marker, text, id, now); });
    if (atOnce)
        heldAnswer(id, now);
}

void X11ClipboardAccess::heldAnswer(quint64 id, Held held)
{
    auto found = m_helds.find(id);
    if (found == m_helds.end())
        return;
    const std::function<void(Held)> answer = std::move(found->second);
    m_helds.erase(found);
    answer(held);
}

bool X11ClipboardAccess::publishText(Selection selection, const QString &text, const QByteArray &marker,
                                     quint64 targetWindow, int othersWaitMs)
{
    bool held = false;
    callAndWait(m_worker, [&] { held = m_worker->publish(selection, text, marker, targetWindow, othersWaitMs); });
    return held;
}

bool X11ClipboardAccess::restore(Selection selection, const ClipboardSnapshot &snapshot)
{
    bool held = false;
    callAndWait(m_worker, [&] { held = m_worker->restore(selection, snapshot); });
    return held;
}

std::optional<quint64> X11ClipboardAccess::changeCount(Selection selection) const
{
    if (!m_open)
        return std::nullopt;
    return (*m_changes)[int(selection)].load();
}

void X11ClipboardAccess::watchTargetRead(Selection selection, const QByteArray &marker, const QString &text,
                                         quint64 targetWindow, std::function<void(TargetRead)> outcome)
{
    const quint64 serial = ++m_serial;
    m_watches[int(selection)] = Watch{serial, marker, std::move(outcome)};
    postTo(m_worker->calls(), [worker = m_worker, selection, marker, text, targetWindow, serial] {
        worker->watch(selection, marker, text, targetWindow, serial);
    });
}

void X11ClipboardAccess::stopWatchingTargetRead(Selection selection, const QByteArray &marker)
{
    std::optional<Watch> &watch = m_watches[int(selection)];
    if (!watch || watch->marker != marker)
        return;
    const quint64 serial = watch->serial;
    watch.reset();
    postTo(m_worker->calls(), [worker = m_worker, selection, serial] { worker->stopWatch(selection, serial); });
}

void X11ClipboardAccess::watchOutcome(Selection selection, quint64 serial, TargetRead read)
{
    std::optional<Watch> &watch = m_watches[int(selection)];
    if (!watch || watch->serial != serial)
        return;
    const std::function<void(TargetRead)> outcome = std::move(watch->outcome);
    watch.reset();
    outcome(read);
}
