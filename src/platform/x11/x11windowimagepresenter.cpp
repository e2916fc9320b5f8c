#include "platform/x11/x11windowimagepresenter.h"

#include "platform/platformlogging.h"

#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstring>

#include <sys/ipc.h>
#include <sys/shm.h>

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
    releaseSegment();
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

bool X11WindowImagePresenter::ensureSegment(qsizetype bytes)
{
    if (!m_shareable)
        return false;
    if (m_segment.data && m_segment.slotBytes >= bytes)
        return true;
    if (!m_segment.data) {
        const xcb_query_extension_reply_t *extension = xcb_get_extension_data(m_connection, &xcb_shm_id);
        if (!extension || !extension->present) {
            m_shareable = false;
            return false;
        }
    }
    releaseSegment();

    const qsizetype page = 4096;
    const qsizetype slotBytes = (bytes + page - 1) / page * page;
    const int id = shmget(IPC_PRIVATE, std::size_t(slotBytes * slotCount), IPC_CREAT | 0600);
    if (id == -1) {
        qCWarning(lcPlatform, "No shared memory for window images (%s); they go over the socket",
                  std::strerror(errno));
        m_shareable = false;
        return false;
    }
    void *data = shmat(id, nullptr, 0);
    const xcb_shm_seg_t segment = xcb_generate_id(m_connection);
    xcb_generic_error_t *error = nullptr;
    if (data != reinterpret_cast<void *>(-1))
        error = xcb_request_check(m_connection, xcb_shm_attach_checked(m_connection, segment, quint32(id), 1));
    // Marked for removal at once: it goes when both sides have let it go,
    // even if this process ends without doing so.
    shmctl(id, IPC_RMID, nullptr);
    if (data == reinterpret_cast<void *>(-1) || error) {
        // A server on another machine cannot reach our memory.
        std::free(error);
        if (data != reinterpret_cast<void *>(-1))
            shmdt(data);
        qCInfo(lcPlatform, "The X server takes no shared memory from us; window images go over the socket");
        m_shareable = false;
        return false;
    }
    m_segment = {segment, static_cast<uchar *>(data), slotBytes};
    return true;
}

void X11WindowImagePresenter::waitUntilRead(quint64 frame)
{
    while (m_readUpTo < frame && !m_fences.empty()) {
        const Fence fence = m_fences.front();
        m_fences.pop_front();
        std::free(xcb_get_input_focus_reply(m_connection, fence.cookie, nullptr));
        m_readUpTo = fence.frame;
    }
}

void X11WindowImagePresenter::releaseSegment()
{
    if (!m_segment.data)
        return;
    // The server handles the detach after every put that reads the
    // segment, and keeps the memory until then; our side can go now.
    for (const Fence &fence : m_fences)
        xcb_discard_reply(m_connection, fence.cookie.sequence);
    m_fences.clear();
    m_readUpTo = m_frames;
    xcb_shm_detach(m_connection, m_segment.id);
    shmdt(m_segment.data);
    m_segment = {};
}

bool X11WindowImagePresenter::putShared(const Target &target, const QImage &image, const QRegion &parts,
                                        const QPoint &at)
{
    // The server reads the image with rows of exactly its width.
    if (image.bytesPerLine() != qsizetype(image.width()) * 4 || !ensureSegment(image.sizeInBytes()))
        return false;
    const quint64 frame = ++m_frames;
    // The frame this slot held last.
    if (frame > quint64(slotCount))
        waitUntilRead(frame - slotCount);
    const qsizetype offset = qsizetype(frame % slotCount) * m_segment.slotBytes;

    // Only the rows and columns the parts cover, each where it lies in the image.
    uchar *base = m_segment.data + offset;
    const QRect bounds = parts.boundingRect();
    const qsizetype stride = image.bytesPerLine();
    const qsizetype left = qsizetype(bounds.x()) * 4;
    for (int y = bounds.top(); y <= bounds.bottom(); ++y)
        std::memcpy(base + y * stride + left, image.constScanLine(y) + left, std::size_t(bounds.width()) * 4);

    for (const QRect &rect : parts) {
        xcb_shm_put_image(m_connection, target.window, target.gc, quint16(image.width()), quint16(image.height()),
                          quint16(rect.x()), quint16(rect.y()), quint16(rect.width()), quint16(rect.height()),
                          qint16(at.x() + rect.x()), qint16(at.y() + rect.y()), target.depth,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, 0, m_segment.id, quint32(offset));
    }
    if (frame % framesPerFence == 0)
        m_fences.push_back({xcb_get_input_focus(m_connection), frame});
    return true;
}

bool X11WindowImagePresenter::present(QWindow *window, const QImage &image, const QPoint &at)
{
    return presentRegion(window, image, at, QRegion(image.rect()));
}

bool X11WindowImagePresenter::presentRegion(QWindow *window, const QImage &image, const QPoint &at,
                                            const QRegion &region)
{
    const Target *target = targetFor(window, image);
    if (!target)
        return false;
    const QRegion parts = region & image.rect();
    if (!parts.isEmpty() && !putShared(*target, image, parts, at)) {
        for (const QRect &rect : parts)
            put(*target, image, rect, at);
    }
    xcb_flush(m_connection);
    return true;
}
