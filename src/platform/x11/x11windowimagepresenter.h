#pragma once

#include "platform/windowimagepresenter.h"

#include <QByteArray>
#include <QHash>

#include <xcb/xcb.h>
#include <xcb/shm.h>

#include <array>
#include <memory>
#include <optional>

// Sends the pixels over the application's own X connection, on the thread
// that owns the windows. Where the server shares memory with us (MIT-SHM on
// a local display) the pixels go through a shared segment and only a short
// request crosses the socket; elsewhere they go in the request (PutImage).
// Nothing of the window's state is kept beyond its depth and a graphics
// context.
class X11WindowImagePresenter : public WindowImagePresenter
{
public:
    explicit X11WindowImagePresenter(xcb_connection_t *connection);
    ~X11WindowImagePresenter() override;

    bool present(QWindow *window, const QImage &image, const QPoint &at) override;
    bool presentRegion(QWindow *window, const QImage &image, const QPoint &at, const QRegion &region) override;

    // Whether the frames sent so far went through shared memory.
    bool sharesMemory() const { return m_segment.data != nullptr; }

private:
    struct Target
    {
        xcb_window_t window = 0;
        xcb_gcontext_t gc = 0;
        quint8 depth = 0;
    };

    // One shared segment in slots, each frame written into the next. A
    // slot is written again only once the server has read the frame before
    // in it: the reply to a request sent after a frame says the server has
    // read that frame and every one before (it handles a client's requests
    // in order), whichever presenter sent it. Such a reply wakes the
    // toolkit's X reader thread, which costs about as much as the copy into
    // the socket saved, so the presenters of one connection share their
    // replies (see Link) and ask for one only every round of the slots.
    static constexpr int slotCount = 8;
    struct Link;
    struct Segment
    {
        xcb_shm_seg_t id = 0;
        uchar *data = nullptr;
        qsizetype slotBytes = 0;
    };

    // The window's drawing state, made on first use; null when the window
    // cannot take the image this way.
    const Target *targetFor(QWindow *window, const QImage &image);
    // `rect` of `image` at `at + rect.topLeft()`, in bands that fit one request.
    void put(const Target &target, const QImage &image, const QRect &rect, const QPoint &at);
    // The parts of `image` through the shared segment; false (nothing sent)
    // when there is none to be had.
    bool putShared(const Target &target, const QImage &image, const QRegion &parts, const QPoint &at);
    // A segment whose slots hold `bytes` each; false when the server
    // cannot share memory with us.
    bool ensureSegment(qsizetype bytes);
    void releaseSegment();

    xcb_connection_t *m_connection;
    QHash<xcb_window_t, Target> m_targets;
    QByteArray m_rows; // a part narrower than its image, its rows laid end to end
    bool m_shareable = true; // until the server says otherwise
    Segment m_segment;
    quint64 m_frames = 0; // frames sent through the segment
    // The request that last read each slot, while the server may not have
    // handled it yet.
    std::array<std::optional<quint32>, slotCount> m_slotReads;
    std::shared_ptr<Link> m_link;
};
