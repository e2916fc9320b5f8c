#pragma once

// What the window manager of the test desktop publishes as the active
// window, read by another program (xprop), apart from the code under test.

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QWindow>

// The window the window manager calls active, 0 when none.
inline WId netActiveWindow()
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")});
    xprop.waitForFinished(5000);
    const QString out = QString::fromLatin1(xprop.readAllStandardOutput());
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("window id # (0x[0-9a-fA-F]+)")).match(out);
    return m.hasMatch() ? WId(m.captured(1).toULongLong(nullptr, 16)) : WId(0);
}
