#include "dictation/dictationdisplay.h"

#include "dictation/dictationflowservices.h"
#include "dictation/dictationrun.h"
#include "settings/l10n/l10n.h"

DictationDisplay::DictationDisplay(Screen screen, DictationFlowClock &clock, QObject *context)
    : m_screen(std::move(screen)), m_clock(clock), m_context(context)
{
}

void DictationDisplay::show(const DictationState &state)
{
    ++m_shownSerial;
    m_screen.show(state);
}

quint64 DictationDisplay::pressed()
{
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
    m_newestUnderWay = !ends(state);
    show(state);
}

void DictationDisplay::end(DictationRun &run, const DictationState &end)
{
    DictationState state = end;
    if (run.releaseUnseen) {
        // However it ended, the user learns why the recording stopped when
        // it did.
        const QString notice = L10n::text(L10n::Key::stateKeyReleaseUnseen, m_screen.language());
        const QString message = end.message().isEmpty() ? notice : end.message() + QLatin1Char(' ') + notice;
        state = end.isError() ? DictationState::error(message) : DictationState::done(message);
    }
    run.shown = state;
    if (isNewest(run)) {
        m_newestUnderWay = false;
        showEnd(state);
        return;
    }
    // An earlier dictation's end says nothing unless something went wrong
    // with it: then the user learns it without losing the newer one.
    if (!state.message().isEmpty())
        tellOfEarlier(state.message());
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
    showEnd(DictationState::error(QString()));
    return true;
}

void DictationDisplay::tellOfEarlier(const QString &message)
{
    m_earlierNotices << L10n::text(L10n::Key::dictationEarlierOutcome, m_screen.language()) + QLatin1Char(' ')
            + message;
    // While the newer dictation is recorded or processed its display stays,
    // and the notice comes with its end; once it has ended, at once.
    if (m_newestUnderWay)
        return;
    const DictationState current = m_screen.current();
    showEnd(ends(current) ? current : DictationState::error(QString()));
}

void DictationDisplay::showEnd(DictationState state)
{
    if (!m_earlierNotices.isEmpty()) {
        QStringList parts = std::exchange(m_earlierNotices, {});
        if (!state.message().isEmpty())
            parts.prepend(state.message());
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
    const quint64 serial = m_shownSerial;
    m_clock.singleShot(ms, m_context, [this, serial, stillShowing] {
        if (serial == m_shownSerial && stillShowing(m_screen.current()))
            showIdle();
    });
}
