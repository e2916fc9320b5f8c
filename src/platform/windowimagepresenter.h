#pragma once

#include <QImage>
#include <QPoint>
#include <QRegion>

class QWindow;

// Puts a finished image straight onto a shown window, past the toolkit's
// backing store. For a small window redrawn whole many times a second: Qt's
// shared-memory backing store waits for the X server before each such
// repaint, which costs more than sending the pixels.
class WindowImagePresenter
{
public:
    virtual ~WindowImagePresenter() = default;

    // `image` (premultiplied ARGB32, device pixels) with its top-left corner
    // at `at` (device pixels) in `window`. False when it could not be put
    // this way; the caller then paints as usual.
    virtual bool present(QWindow *window, const QImage &image, const QPoint &at) = 0;

    // Only the pixels of `image` inside `region` (device pixels of the
    // image), the image's top-left corner still at `at`; the rest of the
    // window keeps what it shows. For a frame that differs from the one
    // before in a small part. False as for present().
    virtual bool presentRegion(QWindow *window, const QImage &image, const QPoint &at, const QRegion &region)
    {
        for (const QRect &rect : region & image.rect()) {
            if (!present(window, image.copy(rect), at + rect.topLeft()))
                return false;
        }
        return true;
    }
};
