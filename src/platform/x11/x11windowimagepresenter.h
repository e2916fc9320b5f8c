#pragma once

#include "platform/windowimagepresenter.h"

#include <QByteArray>
#include <QHash>

#include <xcb/xcb.h>

// Sends the pixels over the application's own X connection (PutImage), on
// the thread that owns the windows. Nothing of the window's state is kept
// beyond its depth and a graphics context.
class X11WindowImagePresenter : public WindowImagePresenter
{
public:
    explicit X11WindowImagePresenter(xcb_connection_t *connection);
    ~X11WindowImagePresenter() override;

    bool present(QWindow *window, const QImage &image, const QPoint &at) override;
    bool presentRegion(QWindow *window, const QImage &image, const QPoint &at, const QRegion &region) override;

private:
    struct Target
    {
        xcb_window_t window = 0;
        xcb_gcontext_t gc = 0;
        quint8 depth = 0;
    };

    // The window's drawing state, made on first use; null when the window
    // cannot take the image this way.
    const Target *targetFor(QWindow *window, const QImage &image);
    // `rect` of `image` at `at + rect.topLeft()`, in bands that fit one request.
    void put(const Target &target, const QImage &image, const QRect &rect, const QPoint &at);

    xcb_connection_t *m_connection;
    QHash<xcb_window_t, Target> m_targets;
    QByteArray m_rows; // a part narrower than its image, its rows laid end to end
};
