#pragma once

#include "settings/preferencesbackend.h"

#include <QList>
#include <QMap>
#include <QPair>

// Preferences kept in memory only: the double of the tests. It also records
// every write in order, so a test can tell what was written and how often.
class InMemoryPreferencesBackend : public PreferencesBackend
{
public:
    InMemoryPreferencesBackend() = default;
    explicit InMemoryPreferencesBackend(const QMap<QString, PreferenceValue> &values) : m_values(values) {}

    PreferenceValue value(const QString &key) const override;
    void setValue(const QString &key, const PreferenceValue &value) override;
    QStringList keys() const override;

    QMap<QString, PreferenceValue> values() const { return m_values; }
    // Every setValue() since construction or the last clearWrites(), in order.
    QList<QPair<QString, PreferenceValue>> writes() const { return m_writes; }
    void clearWrites() { m_writes.clear(); }

private:
    QMap<QString, PreferenceValue> m_values;
    QList<QPair<QString, PreferenceValue>> m_writes;
};
