#include "core/boundedreplybody.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <utility>

namespace {

// Qt's HTTP thread stops taking bytes from the socket past this until they
// are read: the cap holds however fast the server writes.
constexpr qint64 kReadBuffer = 64 * 1024;

} // namespace

BoundedReplyBody::BoundedReplyBody(QNetworkReply *reply, qint64 limit) : m_reply(reply), m_limit(limit)
{
    m_reply->setReadBufferSize(kReadBuffer);
    // Qt 6.4 starts the request on a later turn of this thread's event loop
    // and tells its HTTP thread of a limit set before that not at all: a
    // chunked body then streams in unthrottled (a gigabyte in seconds, held
    // in queued events, an abort stuck behind them). Set once more after the
    // start, the limit reaches the HTTP thread before the first answer does.
    QMetaObject::invokeMethod(
        m_reply, [reply = m_reply] { reply->setReadBufferSize(kReadBuffer); }, Qt::QueuedConnection);
    QObject::connect(m_reply, &QNetworkReply::metaDataChanged, m_reply, [this] {
        const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && announced.toLongLong() > m_limit)
            exceed();
    });
    QObject::connect(m_reply, &QNetworkReply::readyRead, m_reply, [this] { readAvailable(); });
}

void BoundedReplyBody::readAvailable()
{
    if (m_exceeded)
        return;
    // One byte past the limit is enough to know.
    m_body += m_reply->read(m_limit + 1 - m_body.size());
    if (m_body.size() > m_limit)
        exceed();
}

void BoundedReplyBody::exceed()
{
    m_exceeded = true;
    m_body = QByteArray();
    m_reply->abort();
}

QByteArray BoundedReplyBody::take()
{
    readAvailable();
    return std::exchange(m_body, QByteArray());
}
