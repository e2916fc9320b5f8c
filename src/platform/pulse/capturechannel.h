#pragma once

// What murmo and its capture process (murmo-capture) share: a ring of
// samples in shared memory, written by the capture process, and short
// messages both ways over a socket pair. Plain C++ so the capture process
// stays small.

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace CaptureChannel {

// The file descriptors the capture process finds open at its start.
constexpr int socketFd = 3;
constexpr int ringFd = 4;

// The start of the shared memory; the samples follow at `dataOffset`.
struct RingHeader
{
    // Frames written since the stream opened; the frame at count n lies at
    // n % capacityFrames.
    std::atomic<std::uint64_t> written;
    // Frames murmo has taken; written by murmo.
    std::atomic<std::uint64_t> taken;
    std::uint32_t capacityFrames;
    std::uint32_t frameBytes;
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
constexpr std::size_t dataOffset = 64;

// While recording murmo takes the audio from the ring at each tick of its
// level meter, which runs anyway; the capture process wakes murmo's reader
// only once murmo has fallen this far behind (a busy moment of murmo's main
// thread, or a reader of the stream that does not tick).
constexpr int tellBehindMs = 200;

inline std::size_t ringBytes(std::uint32_t capacityFrames, std::uint32_t frameBytes)
{
    return dataOffset + std::size_t(capacityFrames) * frameBytes;
}

enum Op : std::uint8_t {
    // murmo -> capture process
    setPace = 'P',      // arg: 1 recording, 0 idle
    deliver = 'F',      // arg: 1 up to this very moment; seq: answered by `delivered`
    askOpen = 'S',      // seq: answered by `openState`
    // capture process -> murmo
    opened = 'O',       // the stream is open; text: empty, or the reason it did not open (then it exits)
    captured = 'D',     // recording: new frames are in the ring
    delivered = 'A',    // seq of the `deliver` answered; frames: everything up to it is in the ring
    openState = 'T',    // seq of the `askOpen` answered; arg: 1 open
};

struct Message
{
    std::uint8_t op = 0;
    std::uint8_t arg = 0;
    std::uint16_t textLength = 0;
    std::uint32_t seq = 0;
    std::uint64_t frames = 0;
    char text[240] = {};
};

// One whole message each; false once the other end is gone.
inline bool sendMessage(int fd, const Message &message)
{
    for (;;) {
        if (::send(fd, &message, sizeof message, MSG_NOSIGNAL) == ssize_t(sizeof message))
            return true;
        if (errno != EINTR)
            return false;
    }
}

inline bool receiveMessage(int fd, Message &message)
{
    for (;;) {
        const ssize_t got = ::recv(fd, &message, sizeof message, 0);
        if (got == ssize_t(sizeof message))
            return true;
        if (got >= 0 || errno != EINTR)
            return false;
    }
}

} // namespace CaptureChannel
