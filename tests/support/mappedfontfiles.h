#pragma once

#include <QFile>
#include <QSet>

// The font files this process has mapped: a font Qt has open (its face,
// its glyph caches) keeps its file mapped until it is closed.
inline QSet<QByteArray> mappedFontFiles()
{
    QSet<QByteArray> files;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return files;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QByteArray path = line.mid(slash);
        if (path.endsWith(".ttf") || path.endsWith(".otf") || path.endsWith(".ttc"))
            files.insert(path);
    }
    return files;
}
