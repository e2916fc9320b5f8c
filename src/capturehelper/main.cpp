// murmo-capture: holds murmo's microphone stream in a process of its own,
// a few megabytes large. On a machine where a thread that wakes after a
// long sleep pays for every resident page of its process, the reader of an
// idle microphone then costs what any small recorder costs, while murmo
// itself sleeps until a dictation asks for the audio.
//
// It is started by murmo only, with the socket on fd 3 and the ring on
// fd 4 (see platform/pulse/capturechannel.h), and ends when murmo's end of
// the socket closes, murmo's death included.
//
//   murmo-capture <rate> <channels> <idle period ms> <recording period ms> [source]

#include "platform/pulse/capturechannel.h"
#include "platform/pulse/pulserecordstream.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace CaptureChannel;

int main(int argc, char *argv[])
{
    // Nothing of murmo's but the socket and the ring.
    close_range(ringFd + 1, ~0U, 0);
    if (argc < 5) {
        std::fprintf(stderr, "murmo-capture is started by murmo\n");
        return 2;
    }
    PulseRecordStream::Options options;
    options.sampleRate = std::atoi(argv[1]);
    options.channelCount = std::atoi(argv[2]);
    options.idlePeriodMs = std::max(1, std::atoi(argv[3]));
    options.recordingPeriodMs = std::max(1, std::atoi(argv[4]));
    if (argc > 5)
        options.sourceName = argv[5];

    struct stat ringInfo {};
    if (fstat(ringFd, &ringInfo) != 0 || size_t(ringInfo.st_size) <= dataOffset)
        return 2;
    void *mapped = mmap(nullptr, size_t(ringInfo.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, ringFd, 0);
    if (mapped == MAP_FAILED)
        return 2;
    auto *header = static_cast<RingHeader *>(mapped);
    char *data = static_cast<char *>(mapped) + dataOffset;
    const std::uint64_t capacity = header->capacityFrames;
    const std::size_t frameBytes = header->frameBytes;
    if (capacity == 0 || ringBytes(header->capacityFrames, header->frameBytes) > size_t(ringInfo.st_size))
        return 2;

    // Read by the stream's thread, which tells murmo of new audio only
    // while a recording follows it: an idle microphone wakes nobody there.
    std::atomic<bool> recording{false};
    PulseRecordStream stream(options);
    // Written on the stream's thread only; murmo reads the count.
    std::uint64_t written = 0;
    // What murmo was last told of, so that it is told once per lag.
    std::uint64_t told = 0;
    const std::uint64_t tellBehind = std::max<std::uint64_t>(
        1, std::uint64_t(options.sampleRate) * std::uint64_t(tellBehindMs) / 1000);
    std::string why;
    const bool opened = stream.open(
        [&](const std::int16_t *samples, std::int64_t frames) {
            const char *from = reinterpret_cast<const char *>(samples);
            std::uint64_t left = std::uint64_t(frames);
            // More than the ring holds: only its newest part matters.
            if (left > capacity) {
                from += (left - capacity) * frameBytes;
                written += left - capacity;
                left = capacity;
            }
            while (left > 0) {
                const std::uint64_t at = written % capacity;
                const std::uint64_t piece = std::min(left, capacity - at);
                std::memcpy(data + at * frameBytes, from, piece * frameBytes);
                from += piece * frameBytes;
                written += piece;
                left -= piece;
            }
            header->written.store(written, std::memory_order_release);
            if (recording.load(std::memory_order_relaxed)
                && written - header->taken.load(std::memory_order_acquire) >= tellBehind
                && written - told >= tellBehind) {
                told = written;
                Message note;
                note.op = captured;
                note.frames = written;
                sendMessage(socketFd, note);
            }
        },
        &why);
    Message answer;
    answer.op = CaptureChannel::opened;
    if (!opened) {
        const std::size_t length = std::min(why.size(), sizeof answer.text);
        std::memcpy(answer.text, why.data(), length);
        answer.textLength = std::uint16_t(length);
        sendMessage(socketFd, answer);
        return 1;
    }
    if (!sendMessage(socketFd, answer))
        return 1;

    for (;;) {
        Message command;
        if (!receiveMessage(socketFd, command))
            break; // murmo closed its end, or went away
        Message reply;
        reply.seq = command.seq;
        switch (command.op) {
        case setPace:
            recording.store(command.arg != 0, std::memory_order_relaxed);
            stream.setRecording(command.arg != 0);
            continue;
        case deliver:
            stream.deliverCapturedAudio(command.arg != 0);
            reply.op = delivered;
            reply.frames = header->written.load(std::memory_order_acquire);
            break;
        case askOpen:
            reply.op = openState;
            reply.arg = stream.isOpen() ? 1 : 0;
            break;
        default:
            continue;
        }
        if (!sendMessage(socketFd, reply))
            break;
    }
    stream.close();
    return 0;
}
