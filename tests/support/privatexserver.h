#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>

// An X server of the test's own (a bare Xvfb), beside the desktop the test
// runs on, so that the test can end it while something is connected to it.
class PrivateXServer
{
public:
    ~PrivateXServer() { end(SIGKILL); }

    // Starts it, with `more` arguments of Xvfb's, and learns its display
    // number, which it picks itself.
    bool start(const QStringList &more = {})
    {
        m_server.setProgram(QStringLiteral("Xvfb"));
        m_server.setArguments(QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                          QStringLiteral("0"), QStringLiteral("1280x800x24"),
                                          QStringLiteral("-nolisten"), QStringLiteral("tcp")}
                              + more);
        m_server.setStandardErrorFile(QProcess::nullDevice());
        m_server.start(QIODevice::ReadOnly);
        if (!m_server.waitForStarted(30000))
            return false;
        const QDeadlineTimer deadline(30000);
        while (!m_server.canReadLine() && m_server.state() == QProcess::Running && !deadline.hasExpired())
            m_server.waitForReadyRead(100);
        const QByteArray number = m_server.readLine().trimmed();
        if (number.isEmpty())
            return false;
        m_display = QLatin1Char(':') + QString::fromLatin1(number);
        return true;
    }

    QString display() const { return m_display; }

    // Ends it with `signal`: SIGKILL as a crash ends it, SIGTERM as the end
    // of a session does. Waits until it has gone.
    bool end(int signal)
    {
        if (m_server.state() == QProcess::NotRunning)
            return true;
        ::kill(pid_t(m_server.processId()), signal);
        return m_server.waitForFinished(30000);
    }

private:
    QProcess m_server;
    QString m_display;
};
