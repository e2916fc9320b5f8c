#pragma once

#include "platform/windowimagepresenter.h"

#include <QByteArray>
#include <QHash>

#include <xcb/xcb.h>
#include <xcb/shm.h>

#include <array>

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

    // One shared segment in two halves. A frame is written into the half
    // the last frame did not use; before a half is written again, the reply
    // to a request sent right after its frame says the server has read it
    // (the server handles a client's requests in order).
    struct Half
    {
        qsizetype offset = 0;
        xcb_get_input_focus_cookie_t fence{};
        bool fenced = false;
    };
    struct Segment
    {
        xcb_shm_seg_t id = 0;
        uchar *data = nullptr;
        qsizetype halfBytes = 0;
    };

    // The window's drawing state, made on first use; null when the window
    // cannot take the image this way.
    const Target *targetFor(QWindow *window, const QImage &image);
    // `rect` of `image` at `at + rect.topLeft()`, in bands that fit one request.
    void put(const Target &target, const QImage &image, const QRect &rect, const QPoint &at);
    // The parts of `image` through the shared segment; false (nothing sent)
    // when there is none to be had.
    bool putShared(const Target &target, const QImage &image, const QRegion &parts, const QPoint &at);
    // A segment whose halves hold `bytes` each; false when the server
    // cannot share memory with us.
    bool ensureSegment(qsizetype bytes);
    void waitUntilRead(Half &half);
    void releaseSegment();

    xcb_connection_t *m_connection;
    QHash<xcb_window_t, Target> m_targets;
    QByteArray m_rows; // a part narrower than its image, its rows laid end to end
    bool m_shareable = true; // until the server says otherwise
    Segment m_segment;
    std::array<Half, 2> m_halves;
    int m_nextHalf = 0;
};
