/*
 * Runs a dbus-daemon of the test's own, listening on a unix socket in a directory the caller
 * gives, and keeps the address it prints. start() writes the bus configuration into that
 * directory, launches the daemon in the foreground and reads its first line of output; the
 * destructor kills the process and waits up to five seconds for it to exit.
 */
#pragma once

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

// A session bus of our own with no service files, so nothing of the machine
// can be activated on it. Ends with the object.
class PrivateBus
{
public:
    // `dir` holds the bus's configuration and socket.
    bool start(const QString &dir)
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        // Fails before writing anything when dbus-daemon is not on the PATH.
        if (daemon.isEmpty())
            return false;
        const QString config = dir + QStringLiteral("/bus.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:tmpdir=" + QFile::encodeName(dir) + "</listen>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        // --nofork keeps the daemon a child of m_process, so the destructor's kill reaches it;
        // --print-address makes its first line of standard output the bus address.
        m_process.start(daemon, { QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                  QStringLiteral("--print-address") });
        if (!m_process.waitForStarted(10000))
            return false;
        // Up to 100 waits of 100 ms, about ten seconds in all; with no line by then the address
        // stays empty and start() returns false.
        for (int i = 0; i < 100 && !m_process.canReadLine(); ++i)
            m_process.waitForReadyRead(100);
        address = QString::fromUtf8(m_process.readLine()).trimmed();
        return !address.isEmpty();
    }
    ~PrivateBus()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QString address;

private:
    QProcess m_process;
};
