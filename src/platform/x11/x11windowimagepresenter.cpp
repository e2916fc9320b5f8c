#include "platform/x11/x11windowimagepresenter.h"

#include "platform/platformlogging.h"

#include <QAbstractEventDispatcher>
#include <QHash>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <deque>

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

// Whether the request numbered `request` comes no later than `through`
// (the numbers wrap around).
bool notAfter(quint32 request, quint32 through)
{
    return qint32(through - request) >= 0;
}

} // namespace

// What the presenters on one X connection share. The server handles the
// requests of a connection in order, so one reply says how far it got with
// every presenter's frames: a reply is asked for once a round of the slots,
// counted over all of them. And what they send in one turn of the event
// loop (the overlay's frame and the orb's, drawn for the same level) goes
// out in one write, just before the thread waits for events again.
struct X11WindowImagePresenter::Link
{
    explicit Link(xcb_connection_t *connection) : connection(connection)
    {
        if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance()) {
            // Before waiting, and at the start of a turn that does not wait.
            const auto flush = [this] { flushNow(); };
            beforeWaiting = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, flush);
            awake = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, flush);
        }
    }
    ~Link()
    {
        QObject::disconnect(beforeWaiting);
        QObject::disconnect(awake);
        for (const xcb_get_input_focus_cookie_t &fence : fences)
            xcb_discard_reply(connection, fence.sequence);
        flushNow();
    }

    static std::shared_ptr<Link> of(xcb_connection_t *connection)
    {
        static QHash<xcb_connection_t *, std::weak_ptr<Link>> links;
        std::shared_ptr<Link> link = links.value(connection).lock();
        if (!link) {
            link = std::make_shared<Link>(connection);
            links.insert(connection, link);
        }
        return link;
    }

    void frameSent()
    {
        if (++frames % slotCount == 0)
            fences.push_back(xcb_get_input_focus(connection));
    }

    // Once this returns, the server has handled the request `sequence`.
    void waitUntilHandled(quint32 sequence)
    {
        while (!(handledThrough && notAfter(sequence, *handledThrough))) {
            if (fences.empty() || !notAfter(sequence, fences.back().sequence))
                fences.push_back(xcb_get_input_focus(connection));
            const xcb_get_input_focus_cookie_t fence = fences.front();
            fences.pop_front();
            std::free(xcb_get_input_focus_reply(connection, fence, nullptr));
            handledThrough = fence.sequence;
        }
    }

    void flushSoon()
    {
        if (beforeWaiting)
            flushWanted = true;
        else
            xcb_flush(connection);
    }

    void flushNow()
    {
        if (!flushWanted)
            return;
        flushWanted = false;
        xcb_flush(connection);
    }

    xcb_connection_t *connection;
    std::deque<xcb_get_input_focus_cookie_t> fences; // asked for, in order, not read yet
    std::optional<quint32> handledThrough;
    quint64 frames = 0;
    bool flushWanted = false;
    QMetaObject::Connection beforeWaiting;
    QMetaObject::Connection awake;
};

X11WindowImagePresenter::X11WindowImagePresenter(xcb_connection_t *connection)
    : m_connection(connection), m_link(connection ? Link::of(connection) : nullptr)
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

void X11WindowImagePresenter::releaseSegment()
{
    if (!m_segment.data)
        return;
    // The server handles the detach after every put that reads the
    // segment, and keeps the memory until then; our side can go now.
    m_slotReads.fill(std::nullopt);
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
    const int slot = int(++m_frames % slotCount);
    // The frame this slot held last.
    if (m_slotReads[std::size_t(slot)])
        m_link->waitUntilHandled(*m_slotReads[std::size_t(slot)]);
    const qsizetype offset = qsizetype(slot) * m_segment.slotBytes;

    // Only the rows and columns the parts cover, each where it lies in the image.
    uchar *base = m_segment.data + offset;
    const QRect bounds = parts.boundingRect();
    const qsizetype stride = image.bytesPerLine();
    const qsizetype left = qsizetype(bounds.x()) * 4;
    for (int y = bounds.top(); y <= bounds.bottom(); ++y)
        std::memcpy(base + y * stride + left, image.constScanLine(y) + left, std::size_t(bounds.width()) * 4);

    for (const QRect &rect : parts) {
        m_slotReads[std::size_t(slot)] = xcb_shm_put_image(m_connection, target.window, target.gc, quint16(image.width()), quint16(image.height()),
                          quint16(rect.x()), quint16(rect.y()), quint16(rect.width()), quint16(rect.height()),
                          qint16(at.x() + rect.x()), qint16(at.y() + rect.y()), target.depth,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, 0, m_segment.id, quint32(offset)).sequence;
    }
    m_link->frameSent();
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
    m_link->flushSoon();
    return true;
}
