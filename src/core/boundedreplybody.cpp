#include "core/boundedreplybody.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <utility>

namespace {

// Qt's HTTP thread stops taking bytes from the socket past this until they
// are read: the cap holds however fast the server writes, and an abort is
// not stuck behind a queue of data still to be handed over.
constexpr qint64 kReadBuffer = 64 * 1024;

} // namespace

BoundedReplyBody::BoundedReplyBody(QNetworkReply *reply, qint64 limit) : m_reply(reply), m_limit(limit)
{
    m_reply->setReadBufferSize(kReadBuffer);
    QObject::connect(m_reply, &QNetworkReply::metaDataChanged, m_reply, [this] {
        // Qt 6.4 tells its HTTP thread about the limit only when it is set
        // after the request went out; set before, a chunked body streams in
        // unthrottled (a gigabyte in seconds, held in queued events).
        m_reply->setReadBufferSize(kReadBuffer);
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
