/*
 * Builds what() from description() and keeps PlatformError's kind and platform text.
 */
#include "core/murmoerror.h"

const char *MurmoError::what() const noexcept
{
    m_whatCache = description().toUtf8();
    return m_whatCache.constData();
}

PlatformError::PlatformError(Kind kind, const QString &description)
    : m_kind(kind), m_description(description)
{
}
