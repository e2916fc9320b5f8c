/*
 * Decides what the screen shows while dictations overlap: each press takes a new number, and only
 * the run holding the newest number drives the screen. Ends of earlier runs that carry a message
 * are queued as notices and folded into the newest run's end by showEnd, or shown at once when the
 * newest has already ended. Every shown state bumps a serial that the timed returns to idle
 * compare, so a timer acts only if nothing was shown after it was set.
 */
#include "dictation/dictationdisplay.h"

#include <QStringList>

#include <algorithm>

#include "dictation/dictationflowservices.h"
#include "dictation/dictationrun.h"
#include "settings/l10n/l10n.h"

DictationDisplay::DictationDisplay(Screen screen, DictationFlowClock &clock, QObject *context)
    : m_screen(std::move(screen)), m_clock(clock), m_context(context)
{
}

void DictationDisplay::show(const DictationState &state)
{
    // Pending idle timers compare against this to see that something newer was shown.
    ++m_shownSerial;
    m_screen.show(state);
}

quint64 DictationDisplay::pressed()
{
    // The first press answers 1; a run carries its number so isNewest can compare.
    m_newestUnderWay = true;
    return ++m_newest;
}

bool DictationDisplay::isNewest(const DictationRun &run) const
{
    return run.dictation == m_newest;
}

void DictationDisplay::present(DictationRun &run, const DictationState &state)
{
    run.shown = state;
    if (!isNewest(run))
        return;
    // The newest stays under way until a done or error state reaches it.
    m_newestUnderWay = !ends(state);
    show(state);
}

DictationState DictationDisplay::withReleaseNotice(const DictationRun &run, const DictationState &end) const
{
    if (!run.releaseUnseen)
        return end;
    // However it ended, the user learns why the recording stopped when it did.
    const QString notice = L10n::text(L10n::Key::stateKeyReleaseUnseen, m_screen.language());
    const QString message = end.message().isEmpty() ? notice : end.message() + QLatin1Char(' ') + notice;
    // Any end that is not an error becomes done, carrying the joined message.
    return end.isError() ? DictationState::error(message) : DictationState::done(message);
}

void DictationDisplay::end(DictationRun &run, const DictationState &end)
{
    const DictationState state = withReleaseNotice(run, end);
    run.shown = state;
    if (isNewest(run)) {
        m_newestUnderWay = false;
        showEnd(state);
        return;
    }
    // An earlier dictation's end says nothing unless something went wrong
    // with it: then the user learns it without losing the newer one.
    if (!state.message().isEmpty())
        tellOfEarlier(run, state.message());
}

void DictationDisplay::pastedAfterAll(DictationRun &run, const DictationState &end)
{
    const DictationState state = withReleaseNotice(run, end);
    // A notice still waiting for this run is updated in place, or dropped when the end now says
    // nothing; otherwise the end is reshown only while the screen still shows this newest run's
    // end, and when it has gone by run.shown is left as it was.
    const auto kept = std::find_if(m_earlierNotices.begin(), m_earlierNotices.end(),
                                   [&run](const EarlierNotice &notice) { return notice.run == run.id; });
    if (kept != m_earlierNotices.end()) {
        if (state.message().isEmpty())
            m_earlierNotices.erase(kept);
        else
            kept->text = earlierNotice(state.message());
    } else if (isNewest(run) && !m_newestUnderWay && m_screen.current() == run.shown) {
        showEnd(state);
    } else {
        return;
    }
    run.shown = state;
}

void DictationDisplay::failStart(const QString &message)
{
    m_newestUnderWay = false;
    showEnd(DictationState::error(message));
}

bool DictationDisplay::returnTo(const DictationRun *latest)
{
    m_newestUnderWay = false;
    if (latest) {
        // The cancelled press's number is given up so isNewest matches `latest` again.
        m_newest = latest->dictation;
        if (!ends(latest->shown)) {
            m_newestUnderWay = true;
            if (m_screen.current() != latest->shown)
                show(latest->shown);
            return true;
        }
    }
    // What was kept for the cancelled dictation's end is told now.
    if (m_earlierNotices.isEmpty())
        return false;
    // An empty error: showEnd fills its message from the queued notices alone.
    showEnd(DictationState::error(QString()));
    return true;
}

QString DictationDisplay::earlierNotice(const QString &message) const
{
    return L10n::text(L10n::Key::dictationEarlierOutcome, m_screen.language()) + QLatin1Char(' ') + message;
}

void DictationDisplay::tellOfEarlier(const DictationRun &run, const QString &message)
{
    m_earlierNotices.append({run.id, earlierNotice(message)});
    // While the newer dictation is recorded or processed its display stays,
    // and the notice comes with its end; once it has ended, at once.
    if (m_newestUnderWay)
        return;
    const DictationState current = m_screen.current();
    // The notices join an end already on screen, or stand as an error of their own.
    showEnd(ends(current) ? current : DictationState::error(QString()));
}

void DictationDisplay::showEnd(DictationState state)
{
    if (!m_earlierNotices.isEmpty()) {
        QStringList parts;
        if (!state.message().isEmpty())
            parts << state.message();
        // The exchange empties the queue so each notice is told once.
        for (const EarlierNotice &notice : std::exchange(m_earlierNotices, {}))
            parts << notice.text;
        const QString message = parts.join(QLatin1Char(' '));
        state = state.isError() ? DictationState::error(message) : DictationState::done(message);
    }
    show(state);
    if (state.isError())
        scheduleReset(errorResetMs, [](const DictationState &shown) { return shown.isError(); });
    else
        // A notice stays up as long as an error does: it is there to be read.
        scheduleReset(state.message().isEmpty() ? doneResetMs : errorResetMs,
                      [](const DictationState &shown) { return shown.is(DictationState::Kind::done); });
}

void DictationDisplay::scheduleReset(int ms, bool (*stillShowing)(const DictationState &))
{
    // Example: an error shown at serial 7 is followed by a press showing serial 8, so the 3 s
    // timer finds a mismatch and leaves the screen alone.
    const quint64 serial = m_shownSerial;
    m_clock.singleShot(ms, m_context, [this, serial, stillShowing] {
        if (serial == m_shownSerial && stillShowing(m_screen.current()))
            showIdle();
    });
}
