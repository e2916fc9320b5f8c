#include "platform/x11/x11clipboardaccess.h"

#include "platform/platformlogging.h"
#include "platform/x11/x11selectionasker.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMimeData>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace {

struct FreeReply
{
    void operator()(void *reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

uint32_t internAtom(xcb_connection_t *connection, const char *name)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr));
    return reply ? reply->atom : uint32_t(XCB_ATOM_NONE);
}

const char *nameOf(ClipboardAccess::Selection selection)
{
    return selection == ClipboardAccess::Selection::primary ? "PRIMARY" : "CLIPBOARD";
}

// The targets Qt reads as "text/plain", best first: Latin-1 STRING and TEXT
// only where the owner offers no UTF-8.
const QList<QByteArray> &plainTextTargets()
{
    static const QList<QByteArray> targets = {"UTF8_STRING", "STRING", "TEXT", "text/plain"};
    return targets;
}

// One format a copy keeps: its name as Qt names it, and the target asked for.
struct Kept
{
    QString format;
    QByteArray target;
};

// What a copy keeps of the formats an owner offers, in its order: neither
// bookkeeping nor ids of the owner's own server resources (worthless once
// it has gone), and the text once.
QList<Kept> worthKeeping(const QList<QByteArray> &offered)
{
    static const QList<QByteArray> resources = {"PIXMAP", "BITMAP", "DRAWABLE", "COLORMAP", "WINDOW"};
    QList<Kept> kept;
    const auto keeps = [&kept](const QString &format) {
        return std::any_of(kept.cbegin(), kept.cend(), [&format](const Kept &one) { return one.format == format; });
    };
    for (const QByteArray &target : offered) {
        const QString format = QString::fromLatin1(target);
        if (plainTextTargets().contains(target)) {
            if (keeps(QStringLiteral("text/plain")))
                continue;
            for (const QByteArray &best : plainTextTargets()) {
                if (offered.contains(best)) {
                    kept.append({QStringLiteral("text/plain"), best});
                    break;
                }
            }
        } else if (!target.isEmpty() && !ClipboardAccess::isBookkeepingFormat(format) && !resources.contains(target)
                   && !keeps(format)) {
            kept.append({format, target});
        }
    }
    return kept;
}

} // namespace

X11ClipboardAccess::X11ClipboardAccess(xcb_connection_t *connection, const QByteArray &displayName,
                                       qsizetype keepAtMost)
    : m_connection(connection),
      m_asker(std::make_unique<X11SelectionAsker>(displayName, kAnswerTimeout)),
      m_keepAtMost(keepAtMost)
{
    if (!m_connection || xcb_connection_has_error(m_connection))
        return;
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    m_idBase = setup->resource_id_base;
    m_idMask = setup->resource_id_mask;
    // Qt's clipboard lives on the first screen's root.
    m_root = xcb_setup_roots_iterator(setup).data->root;
    m_clipboardAtom = internAtom(m_connection, "CLIPBOARD");
    m_timeAtom = internAtom(m_connection, "_MURMO_CLAIM_TIME");
    m_markerAtom = internAtom(m_connection, markerFormat().toLatin1().constData());
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11ClipboardAccess::~X11ClipboardAccess()
{
    if (QCoreApplication *application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
}

uint32_t X11ClipboardAccess::selectionOwner(Selection selection) const
{
    const uint32_t atom = selection == Selection::primary ? uint32_t(XCB_ATOM_PRIMARY) : m_clipboardAtom;
    if (!m_connection || xcb_connection_has_error(m_connection) || atom == XCB_ATOM_NONE)
        return XCB_WINDOW_NONE;
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, atom), nullptr));
    return reply ? reply->owner : uint32_t(XCB_WINDOW_NONE);
}

bool X11ClipboardAccess::owns(Selection selection) const
{
    // Qt knows when it lost a selection it held (the server tells the owner);
    // only its word that it holds one needs the server's confirmation.
    if (!QtClipboardAccess::owns(selection))
        return false;
    const uint32_t owner = selectionOwner(selection);
    // Only Qt's selection owner window claims these selections on our connection.
    return owner != XCB_WINDOW_NONE && (owner & ~m_idMask) == m_idBase;
}

void X11ClipboardAccess::noteQuestion(Selection selection, uint32_t owner)
{
    ++m_asking[int(selection)][owner];
}

void X11ClipboardAccess::noteAnswer(Selection selection, uint32_t owner, bool answered)
{
    std::map<uint32_t, int> &asking = m_asking[int(selection)];
    if (const auto asked = asking.find(owner); asked != asking.end() && --asked->second <= 0)
        asking.erase(asked);
    uint32_t &silent = m_silent[int(selection)];
    if (!answered)
        silent = owner;
    else if (silent == owner)
        silent = XCB_WINDOW_NONE;
}

bool X11ClipboardAccess::ownerAnswersNobody(Selection selection) const
{
    const uint32_t silent = m_silent[int(selection)];
    const std::map<uint32_t, int> &asking = m_asking[int(selection)];
    if (silent == XCB_WINDOW_NONE && asking.empty())
        return false;
    // Any program answers within milliseconds: one that has not by the time
    // its contents are wanted would hold up the GUI in Qt's conversion.
    const uint32_t owner = selectionOwner(selection);
    return owner != XCB_WINDOW_NONE && (owner == silent || asking.count(owner) > 0);
}

ClipboardSnapshot X11ClipboardAccess::save(Selection selection) const
{
    if (ownerAnswersNobody(selection)) {
        qCDebug(lcPlatform, "the %s selection is not copied: its owner has not answered the last question put to it",
                selection == Selection::primary ? "PRIMARY" : "CLIPBOARD");
        return {};
    }
    return QtClipboardAccess::save(selection);
}

bool X11ClipboardAccess::holdsPublication(Selection selection, const QByteArray &marker, const QString &text) const
{
    // Another program's contents would be asked for through Qt, and waited for.
    if (ownerAnswersNobody(selection))
        return false;
    return QtClipboardAccess::holdsPublication(selection, marker, text);
}

void X11ClipboardAccess::askOwnerAnswers(Selection selection, std::function<void(bool)> answer)
{
    const uint32_t owner = selectionOwner(selection);
    if (owner == XCB_WINDOW_NONE || (owner & ~m_idMask) == m_idBase) {
        // Nobody's, or ours: Qt answers from what it holds.
        answer(true);
        return;
    }
    // The formats alone: the smallest question any owner answers.
    noteQuestion(selection, owner);
    m_asker->ask(selection == Selection::primary ? "PRIMARY" : "CLIPBOARD", {"TARGETS"},
                 [this, selection, owner, answer = std::move(answer)](const X11SelectionAsker::Answer &got) {
                     noteAnswer(selection, owner, got.complete);
                     answer(got.complete);
                 });
}

void X11ClipboardAccess::askSave(Selection selection, std::function<void(std::optional<ClipboardSnapshot>)> copied)
{
    const uint32_t owner = selectionOwner(selection);
    if (owner == XCB_WINDOW_NONE) {
        copied(ClipboardSnapshot{});
        return;
    }
    if ((owner & ~m_idMask) == m_idBase) {
        // Ours, with what we put there: read from our own data.
        if (std::optional<ClipboardSnapshot> own = snapshotOfOwn(selection)) {
            copied(std::move(*own));
            return;
        }
        // Set by another part of this process: Qt answers our own question
        // like any other program's, once the event loop turns.
    }
    const QByteArray hint = secretHintFormat().toLatin1();
    noteQuestion(selection, owner);
    m_asker->ask(nameOf(selection), {"TARGETS", hint},
                 [this, selection, owner, hint, copied = std::move(copied)](const X11SelectionAsker::Answer &got) {
                     if (!got.complete) {
                         noteAnswer(selection, owner, false);
                         qCDebug(lcPlatform, "the %s selection is not copied: its owner did not say what it offers "
                                             "within %lld ms",
                                 nameOf(selection), qlonglong(kAnswerTimeout.count()));
                         copied(std::nullopt);
                         return;
                     }
                     copyOffered(selection, owner, m_asker->atomNames(got.converted.value("TARGETS")),
                                 got.converted.value(hint), copied);
                 });
}

void X11ClipboardAccess::copyOffered(Selection selection, uint32_t owner, const QList<QByteArray> &offered,
                                     const QByteArray &hint,
                                     std::function<void(std::optional<ClipboardSnapshot>)> copied)
{
    QStringList formats;
    for (const QByteArray &target : offered)
        formats << QString::fromLatin1(target);
    // The hint counts only where it is offered: some owners give their
    // text for any target asked.
    if (marksSecret(formats, hint)) {
        noteAnswer(selection, owner, true);
        copied(ClipboardSnapshot{{}, true});
        return;
    }
    const QList<Kept> kept = worthKeeping(offered);
    if (kept.isEmpty()) {
        noteAnswer(selection, owner, true);
        copied(ClipboardSnapshot{});
        return;
    }
    QList<QByteArray> targets;
    for (const Kept &one : kept)
        targets << one.target;
    // The data, of the same owner, which stays one being asked.
    noteQuestion(selection, owner);
    noteAnswer(selection, owner, true);
    m_asker->ask(
        nameOf(selection), targets,
        [this, selection, owner, kept, copied = std::move(copied)](const X11SelectionAsker::Answer &got) {
            noteAnswer(selection, owner, got.complete);
            if (!got.complete) {
                // As good as an owner that never answers: what is had of it
                // would be half of what the user copied.
                qCDebug(lcPlatform, "the %s selection is not copied: its owner said what it offers, but did not send "
                                    "it all within %lld ms",
                        nameOf(selection), qlonglong(kAnswerTimeout.count()));
                copied(std::nullopt);
                return;
            }
            if (!got.leftOut.isEmpty()) {
                qCInfo(lcPlatform).noquote()
                    << QStringLiteral("left out of the copy of the %1 selection, beyond the %2 MiB it keeps: %3")
                           .arg(QLatin1String(nameOf(selection)))
                           .arg(m_keepAtMost / (1024 * 1024))
                           .arg(QString::fromLatin1(got.leftOut.join(", ")));
            }
            ClipboardSnapshot snapshot;
            for (const Kept &one : kept) {
                const auto data = got.converted.constFind(one.target);
                if (data == got.converted.cend() || data->isEmpty())
                    continue;
                // As Qt reads them: ICCCM's STRING is Latin-1, and Qt takes TEXT for it too.
                const bool latin1 = one.target == "STRING" || one.target == "TEXT";
                snapshot.formats.append({one.format, latin1 ? QString::fromLatin1(*data).toUtf8() : *data});
            }
            copied(std::move(snapshot));
        },
        m_keepAtMost);
}

void X11ClipboardAccess::askHoldsPublication(Selection selection, const QByteArray &marker, const QString &text,
                                             std::function<void(Held)> answer)
{
    const uint32_t owner = selectionOwner(selection);
    if (marker.isEmpty() || owner == XCB_WINDOW_NONE) {
        answer(Held::notOurs);
        return;
    }
    if ((owner & ~m_idMask) == m_idBase) {
        // Ours: Qt answers from what it holds, without asking anyone.
        const PublishedText *data = published(selection);
        if (data && QtClipboardAccess::owns(selection))
            answer(data->data(markerFormat()) == marker ? Held::ours : Held::notOurs);
        else
            answer(QtClipboardAccess::holdsPublication(selection, marker, text) ? Held::ours : Held::notOurs);
        return;
    }
    // Another program's, asked all at once so that one owner answers all:
    // the formats it offers, our marker (some clipboard managers copy every
    // format), and the text, as Qt would read it.
    const QByteArray selectionName = selection == Selection::primary ? "PRIMARY" : "CLIPBOARD";
    const QByteArray markerTarget = markerFormat().toLatin1();
    static const QList<QByteArray> textTargets = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING"};
    noteQuestion(selection, owner);
    m_asker->ask(selectionName, QList<QByteArray>{"TARGETS", markerTarget} + textTargets,
                 [this, selection, owner, markerAtom = m_markerAtom, markerTarget, marker, text,
                  answer = std::move(answer)](const X11SelectionAsker::Answer &got) {
                     const bool answered = got.complete || !got.converted.isEmpty();
                     noteAnswer(selection, owner, answered);
                     if (!answered) {
                         answer(Held::noAnswer);
                         return;
                     }
                     // The marker counts when the owner offers it: some
                     // owners give their text for any target asked.
                     const QByteArray formats = got.converted.value("TARGETS");
                     bool offersMarker = false;
                     for (qsizetype at = 0; at + 4 <= formats.size(); at += 4) {
                         uint32_t atom = 0;
                         std::memcpy(&atom, formats.constData() + at, 4);
                         offersMarker = offersMarker || (atom != XCB_ATOM_NONE && atom == markerAtom);
                     }
                     if (offersMarker && got.converted.contains(markerTarget)) {
                         answer(got.converted.value(markerTarget) == marker ? Held::ours : Held::notOurs);
                         return;
                     }
                     for (const QByteArray &target : textTargets) {
                         if (!got.converted.contains(target))
                             continue;
                         const QByteArray bytes = got.converted.value(target);
                         const QString theirs = target == "STRING" ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
                         answer(!text.isEmpty() && theirs == text ? Held::ours : Held::notOurs);
                         return;
                     }
                     answer(got.complete ? Held::notOurs : Held::noAnswer);
                 },
                 // Beyond the text in each of its targets, nothing can be
                 // the text: it is left out, and is not ours.
                 qsizetype(textTargets.size() + 1) * (text.toUtf8().size() + marker.size()) + 64 * 1024);
}

bool X11ClipboardAccess::publishText(Selection selection, const QString &text, const QByteArray &marker)
{
    QtClipboardAccess::publishText(selection, text, marker);
    if (!published(selection) || owns(selection) || m_timeAtom == XCB_ATOM_NONE)
        return published(selection) && owns(selection);
    // Refused. An empty change of a property of ours on the root window,
    // which Qt watches: the event it brings back carries the current time.
    m_refused[int(selection)] = marker;
    if (std::exchange(m_askedForTime, true))
        return false;
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, m_timeAtom, XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_flush(m_connection);
    return false;
}

std::optional<ClipboardAccess::Selection> X11ClipboardAccess::selectionOf(uint32_t atom) const
{
    if (atom == XCB_ATOM_PRIMARY)
        return Selection::primary;
    if (atom != XCB_ATOM_NONE && atom == m_clipboardAtom)
        return Selection::clipboard;
    return std::nullopt;
}

void X11ClipboardAccess::watchTargetRead(Selection selection, const QByteArray &marker, const QString &text,
                                         quint64 targetWindow, std::function<void(TargetRead)> outcome)
{
    std::optional<Watch> &watch = m_watches[int(selection)];
    watch.reset();
    PublishedText *data = published(selection);
    if (data)
        data->onTextServed = nullptr;
    if (!data || data->data(markerFormat()) != marker || !owns(selection)) {
        // Already gone: a clipboard manager's copy of the text gives the
        // target our text all the same; anything else does not.
        askHoldsPublication(selection, marker, text, [this, outcome = std::move(outcome)](Held held) {
            const TargetRead read = held == Held::ours ? TargetRead::copied : TargetRead::moved;
            QMetaObject::invokeMethod(&m_context, [outcome, read] { outcome(read); }, Qt::QueuedConnection);
        });
        return;
    }
    // Every window a program makes carries its connection's resource-id base.
    const uint32_t client = targetWindow ? uint32_t(targetWindow) & ~m_idMask : 0;
    watch = Watch{marker, text, client, std::move(outcome)};
    hookServing(selection);
}

void X11ClipboardAccess::stopWatchingTargetRead(Selection selection, const QByteArray &marker)
{
    std::optional<Watch> &watch = m_watches[int(selection)];
    if (!watch || watch->marker != marker)
        return;
    watch.reset();
    if (PublishedText *data = published(selection))
        data->onTextServed = nullptr;
}

void X11ClipboardAccess::hookServing(Selection selection)
{
    if (PublishedText *data = published(selection))
        data->onTextServed = [this, selection] { textServed(selection); };
}

void X11ClipboardAccess::textServed(Selection selection)
{
    const std::optional<Watch> &watch = m_watches[int(selection)];
    if (!watch)
        return;
    const uint32_t requestor = m_serving[int(selection)];
    bool target = false;
    if (!requestor) {
        // A window of this process reads our clipboard from Qt, without
        // asking the server.
        target = watch->client && watch->client == m_idBase;
    } else if (m_asker->clientBase() && (requestor & ~m_idMask) == m_asker->clientBase()) {
        // Our own question, put while the selection came back to us.
        target = false;
    } else {
        // A request from another program (a clipboard manager) is not the
        // target's, even while the target's own question for the formats
        // is being answered.
        target = !watch->client || (requestor & ~m_idMask) == watch->client;
    }
    if (target)
        finishWatch(selection, TargetRead::read);
}

void X11ClipboardAccess::finishWatch(Selection selection, TargetRead read)
{
    std::optional<Watch> watch = std::exchange(m_watches[int(selection)], std::nullopt);
    if (!watch)
        return;
    if (PublishedText *data = published(selection))
        data->onTextServed = nullptr;
    QMetaObject::invokeMethod(&m_context, [outcome = std::move(watch->outcome), read] { outcome(read); },
                              Qt::QueuedConnection);
}

void X11ClipboardAccess::lookAfterClear(Selection selection, const QByteArray &marker)
{
    const std::optional<Watch> &watch = m_watches[int(selection)];
    // Settled or replaced meanwhile; or the loss of an earlier claim, told late.
    if (!watch || watch->marker != marker || owns(selection))
        return;
    askHoldsPublication(selection, marker, watch->text, [this, selection, marker](Held held) {
        // The watch may have ended while the new owner was asked.
        const std::optional<Watch> &asked = m_watches[int(selection)];
        if (asked && asked->marker == marker)
            finishWatch(selection, held == Held::ours ? TargetRead::copied : TargetRead::moved);
    });
}

bool X11ClipboardAccess::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    // Qt has answered the request before this event, if it was one.
    m_serving[0] = m_serving[1] = 0;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    switch (event->response_type & 0x7f) {
    case XCB_SELECTION_REQUEST: {
        // Seen before Qt answers it, right after this returns.
        const auto *request = static_cast<const xcb_selection_request_event_t *>(message);
        const std::optional<Selection> selection = selectionOf(request->selection);
        if (!selection || !m_watches[int(*selection)])
            return false;
        const Watch &watch = *m_watches[int(*selection)];
        PublishedText *data = published(*selection);
        if (!data || data->data(markerFormat()) != watch.marker) {
            m_watches[int(*selection)].reset(); // the publication is gone: nothing left to read
            return false;
        }
        // The read counts once Qt has served our text to the target: a
        // question for the formats reads none, and a request Qt refuses (GTK
        // asks for "text/plain;charset=utf-8" first, which Qt does not offer,
        // then for UTF8_STRING) leaves the target asking again.
        m_serving[int(*selection)] = request->requestor;
        if (!data->onTextServed)
            hookServing(*selection);
        // After the last event Qt handles in this round, no request is
        // answered any more.
        if (!std::exchange(m_servingClearPosted, true)) {
            QMetaObject::invokeMethod(&m_context, [this] {
                m_servingClearPosted = false;
                m_serving[0] = m_serving[1] = 0;
            }, Qt::QueuedConnection);
        }
        return false;
    }
    case XCB_SELECTION_CLEAR: {
        const auto *clear = static_cast<const xcb_selection_clear_event_t *>(message);
        const std::optional<Selection> selection = selectionOf(clear->selection);
        if (!selection || !m_watches[int(*selection)])
            return false;
        const QMimeData *data = published(*selection);
        const QByteArray marker = m_watches[int(*selection)]->marker;
        if (!data || data->data(markerFormat()) != marker) {
            m_watches[int(*selection)].reset();
            return false;
        }
        // Once Qt has let go of it: the server is asked there.
        QMetaObject::invokeMethod(&m_context, [this, selection = *selection, marker] { lookAfterClear(selection, marker); },
                                  Qt::QueuedConnection);
        return false;
    }
    case XCB_PROPERTY_NOTIFY: {
        if (!m_askedForTime)
            return false;
        const auto *notify = static_cast<const xcb_property_notify_event_t *>(message);
        if (notify->window != m_root || notify->atom != m_timeAtom)
            return false;
        // Qt takes its time from the event after the filters have let it pass.
        m_askedForTime = false;
        QMetaObject::invokeMethod(&m_context, [this] { claimAgain(); }, Qt::QueuedConnection);
        return false;
    }
    default:
        return false;
    }
}

void X11ClipboardAccess::claimAgain()
{
    for (const Selection selection : {Selection::clipboard, Selection::primary}) {
        const QByteArray marker = std::exchange(m_refused[int(selection)], QByteArray());
        // Taken meanwhile by a later publication, or the publication replaced.
        if (marker.isEmpty() || owns(selection) || !publishAgain(selection, marker))
            continue;
        // What follows from it (no keystroke, no paste) is the caller's to say.
        if (!owns(selection)) {
            qCDebug(lcPlatform).noquote() << QStringLiteral("the X server refused our claim of the %1 selection again: "
                                                            "another program keeps taking it")
                                                 .arg(selection == Selection::primary ? QStringLiteral("PRIMARY")
                                                                                      : QStringLiteral("CLIPBOARD"));
        }
    }
}
