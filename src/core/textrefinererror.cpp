/*
 * Builds the three kinds of text-refiner failure through named factories and turns each into the
 * English sentence the user sees. A timeout carries no message, so its sentence stands alone.
 */
#include "core/textrefinererror.h"

TextRefinerError TextRefinerError::serviceUnavailable(const QString &message)
{
    return TextRefinerError(Kind::serviceUnavailable, message);
}

TextRefinerError TextRefinerError::refinementFailed(const QString &message)
{
    return TextRefinerError(Kind::refinementFailed, message);
}

TextRefinerError TextRefinerError::timeout()
{
    return TextRefinerError(Kind::timeout, QString());
}

QString TextRefinerError::description() const
{
    switch (m_kind) {
    case Kind::serviceUnavailable:
        return QStringLiteral("Text refiner unavailable: ") + m_message;
    case Kind::refinementFailed:
        return QStringLiteral("Text refinement failed: ") + m_message;
    case Kind::timeout:
        return QStringLiteral("Text refinement timed out.");
    }
    // Reached only when m_kind holds a value outside the enum; the description is then empty.
    return QString();
}
