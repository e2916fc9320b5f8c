/*
 * Holds preferences only in a map and logs each write, removals included, before applying it, so a
 * test can count and order writes.
 */
#include "settings/inmemorypreferencesbackend.h"

PreferenceValue InMemoryPreferencesBackend::value(const QString &key) const
{
    return m_values.value(key);
}

void InMemoryPreferencesBackend::setValue(const QString &key, const PreferenceValue &value)
{
    m_writes.append({key, value});
    if (value.isMissing())
        m_values.remove(key);
    else
        m_values.insert(key, value);
}

QStringList InMemoryPreferencesBackend::keys() const
{
    return m_values.keys();
}
