#pragma once

#include "settings/preferencesbackend.h"

#include <QJsonObject>
#include <QMap>

// The preferences file: one JSON object, one member per key, each holding its
// kind and value ({"type": "double", "value": 0.45}), so kinds survive a round
// trip exactly. Plain JSON scalars written by hand are read too.
//
// Every save re-reads the file and changes only the keys written since the
// last save, so a key edited from outside keeps its value until this process
// writes that key. A save whose keys the file already holds with the same
// kind and value writes nothing. Saves go through a temporary file that replaces the old one
// in one rename: a crash leaves either the old or the new file, never a torn one.
// A file that cannot be parsed is renamed aside ("preferences.json.corrupt-…")
// and logged, never overwritten. A file that can be neither read nor set aside
// makes the backend keep changes in memory only.
class JsonPreferencesBackend : public PreferencesBackend
{
public:
    explicit JsonPreferencesBackend(const QString &filePath);
    ~JsonPreferencesBackend() override;

    // "<XDG config folder>/Murmo/<fileName>".
    static QString standardFilePath(const QString &fileName = QStringLiteral("preferences.json"));

    PreferenceValue value(const QString &key) const override;
    void setValue(const QString &key, const PreferenceValue &value) override;
    QStringList keys() const override;
    void beginUpdates() override;
    void endUpdates() override;

    QString filePath() const { return m_filePath; }
    // Where an unreadable file was moved, or empty when none was.
    QString setAsidePath() const { return m_setAsidePath; }
    // False when the file on disk could not be read and must not be replaced.
    bool canSave() const { return m_canSave; }

private:
    enum class ReadResult { ok, noFile, corrupt, unreadable };
    ReadResult readFile(QMap<QString, PreferenceValue> &values, QJsonObject &unknown, QString &error) const;
    bool setCorruptFileAside(const QString &error);
    void load();
    void save();

    QString m_filePath;
    QMap<QString, PreferenceValue> m_values;
    // Entries this build cannot type; written back as they were found.
    QJsonObject m_unknown;
    // Keys written since the last successful save (missing = remove).
    QMap<QString, PreferenceValue> m_pending;
    QString m_setAsidePath;
    bool m_canSave = true;
    int m_groupDepth = 0;
};
