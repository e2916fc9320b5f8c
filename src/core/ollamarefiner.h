#pragma once

#include "core/ollamaconfiguration.h"
#include "core/textrefiner.h"

#include <memory>

class Cancellation;

// Sends a transcript to an Ollama server (POST <endpoint>/api/generate, no
// streaming) and returns its answer. An endpoint that OllamaEndpoint does not
// find usable is refused before any connection, and a redirect is followed
// only within the endpoint's own origin, so a transcript never travels to
// another host or scheme. `refine` blocks (it runs its own event
// loop on the calling thread; call it off the main thread) and throws
// TextRefinerError. Calls may overlap; the refiner is immutable.
//
// Once `cancellation` is cancelled, a request still waiting is aborted at
// once and later ones are not sent: both fail as serviceUnavailable. The
// waiting call's event loop goes on only while the application object
// exists, so whoever cancels waits for the call's end before that goes.
class OllamaRefiner final : public TextRefiner
{
public:
    explicit OllamaRefiner(const OllamaConfiguration &config = OllamaConfiguration(),
                           std::shared_ptr<const Cancellation> cancellation = {});

    QString refine(const QString &text) const override;

    const OllamaConfiguration &config() const { return m_config; }

    // The longest wait for more data from the server. A configured time-out
    // of zero or less (or not a number) would mean waiting forever; it is
    // treated as the smallest sensible limit, one second. One beyond ten
    // minutes (1e9, infinity) would hold the dictation in "refining" for as
    // long, with no way to start the next one: it is used as ten minutes.
    // The whole exchange may take this plus two seconds.
    static constexpr double minimumTimeout = 1.0;
    static constexpr double maximumTimeout = 600.0;
    static double effectiveTimeout(double configuredTimeout);

    // A cleaned-up transcript is a few kilobytes; a reply past this is not
    // one, and is cut off rather than held in memory.
    static constexpr qint64 maxReplyBytes = 4 * 1024 * 1024;

private:
    const OllamaConfiguration m_config;
    const std::shared_ptr<const Cancellation> m_cancellation;
};
