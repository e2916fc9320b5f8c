/*
 * Turns a stored PreferenceValue into the text, integer, double or boolean a caller asks for, and
 * gives nothing when that conversion would not be exact. Two helpers check that a double is a
 * whole number inside the qint64 range and that a qint64 survives a round trip through double.
 * Equality treats two NaN reals as equal.
 */
#include "settings/preferencesbackend.h"

#include <QLocale>

#include <cmath>
#include <limits>

PreferencesBackend::~PreferencesBackend() = default;

namespace {

// 2^63 as a double: the first value past the qint64 range.
constexpr double kInt64Bound = 9223372036854775808.0;

std::optional<qint64> exactInteger(double value)
{
    // NaN, the infinities and fractions such as 24.5 give nothing; 24.0 gives 24.
    if (!std::isfinite(value) || std::trunc(value) != value)
        return std::nullopt;
    // -2^63 is accepted because it is qint64's minimum.
    if (value < -kInt64Bound || value >= kInt64Bound)
        return std::nullopt;
    return static_cast<qint64>(value);
}

std::optional<double> exactDouble(qint64 value)
{
    // qint64's maximum rounds up to 2^63 as a double, so the bound test must come first, since
    // casting 2^63 back to qint64 would overflow.
    const double converted = static_cast<double>(value);
    // Large integers lose their low bits as a double; such a value is not one.
    if (converted >= kInt64Bound || static_cast<qint64>(converted) != value)
        return std::nullopt;
    return converted;
}

} // namespace

std::optional<QString> PreferenceValue::readText() const
{
    switch (type()) {
    case Type::missing: return std::nullopt;
    case Type::boolean: return boolValue() ? QStringLiteral("1") : QStringLiteral("0");
    case Type::integer: return QString::number(integerValue());
    case Type::real: {
        const double v = realValue();
        if (std::isnan(v))
            return QStringLiteral("nan");
        if (std::isinf(v))
            return v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
        // -0.0 also passes and prints as "0". Whole values print in integer form, as a stored
        // integer would.
        if (const auto whole = exactInteger(v))
            return QString::number(*whole);
        return QString::number(v, 'g', QLocale::FloatingPointShortest);
    }
    case Type::text: return textValue();
    }
    return std::nullopt;
}

std::optional<qint64> PreferenceValue::readInteger() const
{
    switch (type()) {
    case Type::boolean: return boolValue() ? 1 : 0;
    case Type::integer: return integerValue();
    case Type::real: return exactInteger(realValue());
    case Type::missing:
    case Type::text: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<double> PreferenceValue::readDouble() const
{
    switch (type()) {
    case Type::boolean: return boolValue() ? 1.0 : 0.0;
    case Type::integer: return exactDouble(integerValue());
    case Type::real: return realValue();
    case Type::missing:
    case Type::text: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<bool> PreferenceValue::readBool() const
{
    switch (type()) {
    case Type::boolean: return boolValue();
    case Type::integer:
        if (integerValue() == 0 || integerValue() == 1)
            return integerValue() == 1;
        return std::nullopt;
    case Type::real:
        if (realValue() == 0.0 || realValue() == 1.0)
            return realValue() == 1.0;
        return std::nullopt;
    case Type::missing:
    case Type::text: return std::nullopt;
    }
    return std::nullopt;
}

bool operator==(const PreferenceValue &a, const PreferenceValue &b)
{
    // std::variant's == finds NaN unequal to itself; otherwise the kinds must match, so integer 1
    // and real 1.0 differ.
    if (a.type() == PreferenceValue::Type::real && b.type() == PreferenceValue::Type::real
        && std::isnan(a.realValue()) && std::isnan(b.realValue()))
        return true;
    return a.m_value == b.m_value;
}
