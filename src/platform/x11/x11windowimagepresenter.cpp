#include "platform/x11/x11windowimagepresenter.h"

#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Whether a window of `depth` takes our 32-bit pixels as they lie in memory.
bool takesArgb32(xcb_connection_t *connection, quint8 depth)
{
    const xcb_setup_t *setup = xcb_get_setup(connection);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || (depth != 24 && depth != 32))
        return false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == depth)
            return it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
    }
    return false;
}

} // namespace

X11WindowImagePresenter::X11WindowImagePresenter(xcb_connection_t *connection) : m_connection(connection)
{
}

X11WindowImagePresenter::~X11WindowImagePresenter()
{
    for (const Target &target : std::as_const(m_targets)) {
        if (target.gc)
            xcb_free_gc(m_connection, target.gc);
    }
    xcb_flush(m_connection);
}

const X11WindowImagePresenter::Target *X11WindowImagePresenter::targetFor(QWindow *window, const QImage &image)
{
    if (!m_connection || !window || !window->handle() || !window->isExposed()
        || image.format() != QImage::Format_ARGB32_Premultiplied || image.isNull())
        return nullptr;
    const xcb_window_t id = xcb_window_t(window->winId());
    auto it = m_targets.find(id);
    if (it == m_targets.end()) {
        // Once a window: its depth (one round trip) and a context to draw with.
        Target target;
        target.window = id;
        xcb_get_geometry_reply_t *geometry =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, id), nullptr);
        if (geometry) {
            target.depth = geometry->depth;
            std::free(geometry);
        }
        if (takesArgb32(m_connection, target.depth)) {
            target.gc = xcb_generate_id(m_connection);
            const uint32_t noExposures = 0;
            xcb_create_gc(m_connection, target.gc, id, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
        }
        it = m_targets.insert(id, target);
    }
    return it->gc ? &*it : nullptr;
}

void X11WindowImagePresenter::put(const Target &target, const QImage &image, const QRect &rect, const QPoint &at)
{
    // A part as wide as the image is sent from where it lies; a narrower
    // one has its rows gathered first, as the request wants them end to end.
    const bool whole = rect.x() == 0 && rect.width() == image.width();
    const int stride = whole ? int(image.bytesPerLine()) : rect.width() * 4;
    if (!whole) {
        m_rows.resize(qsizetype(stride) * rect.height());
        for (int row = 0; row < rect.height(); ++row)
            std::memcpy(m_rows.data() + qsizetype(row) * stride,
                        image.constScanLine(rect.y() + row) + qsizetype(rect.x()) * 4, std::size_t(stride));
    }
    // In bands that fit one request, whatever the server's request limit.
    const quint32 limit = xcb_get_maximum_request_length(m_connection) * 4;
    const int header = int(sizeof(xcb_put_image_request_t));
    const int rowsPerPut = std::max(1, int((std::min<quint32>(limit, 1u << 20) - header) / quint32(stride)));
    for (int row = 0; row < rect.height(); row += rowsPerPut) {
        const int rows = std::min(rowsPerPut, rect.height() - row);
        const uchar *data = whole ? image.constScanLine(rect.y() + row)
                                  : reinterpret_cast<const uchar *>(m_rows.constData()) + qsizetype(row) * stride;
        xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, target.window, target.gc, quint16(rect.width()),
                      quint16(rows), qint16(at.x() + rect.x()), qint16(at.y() + rect.y() + row), 0, target.depth,
                      quint32(rows * stride), data);
    }
}

bool X11WindowImagePresenter::present(QWindow *window, const QImage &image, const QPoint &at)
{
    const Target *target = targetFor(window, image);
    if (!target)
        return false;
    put(*target, image, image.rect(), at);
    xcb_flush(m_connection);
    return true;
}

bool X11WindowImagePresenter::presentRegion(QWindow *window, const QImage &image, const QPoint &at,
                                            const QRegion &region)
{
    const Target *target = targetFor(window, image);
    if (!target)
        return false;
    for (const QRect &rect : region & image.rect())
        put(*target, image, rect, at);
    xcb_flush(m_connection);
    return true;
}
