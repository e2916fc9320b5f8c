#pragma once

#include <QByteArray>
#include <QtGlobal>

class QNetworkReply;

// Takes a network reply's body as it arrives and keeps at most `limit`
// bytes of it. A reply that announces a longer body, or sends one, is
// aborted there and then: a server that streams without end costs `limit`
// bytes and no more of the caller's time-out. The status and headers stay
// readable on the reply. Attach it before the event loop runs the reply.
class BoundedReplyBody
{
public:
    BoundedReplyBody(QNetworkReply *reply, qint64 limit);
    BoundedReplyBody(const BoundedReplyBody &) = delete;
    BoundedReplyBody &operator=(const BoundedReplyBody &) = delete;

    // The body, complete once the reply has finished; empty once exceeded.
    QByteArray take();
    bool exceeded() const { return m_exceeded; }
    qint64 limit() const { return m_limit; }

private:
    void readAvailable();
    void exceed();

    QNetworkReply *m_reply;
    qint64 m_limit;
    QByteArray m_body;
    bool m_exceeded = false;
};
