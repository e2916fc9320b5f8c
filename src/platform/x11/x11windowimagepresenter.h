#pragma once

#include "platform/windowimagepresenter.h"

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

private:
    struct Target
    {
        xcb_gcontext_t gc = 0;
        quint8 depth = 0;
    };

    xcb_connection_t *m_connection;
    QHash<xcb_window_t, Target> m_targets;
};
