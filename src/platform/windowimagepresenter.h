#pragma once

#include <QImage>
#include <QPoint>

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
};
