#pragma once

#include "core/textrefiner.h"

#include <QString>
#include <QStringList>

// Removes English and Romanian filler words with ICU regular expressions
// (case-insensitive, Unicode word boundaries), collapses the gaps, merges
// doubled commas and capitalises the first letter after a sentence end.
// Stateless and safe to call from any number of threads; never throws.
class RuleBasedRefiner final : public TextRefiner
{
public:
    RuleBasedRefiner() = default;

    QString refine(const QString &text) const override;

    // The 13 filler patterns, in the order they are applied (ICU syntax).
    static const QStringList &fillerPatterns();

private:
    static QString capitalizeAfterPunctuation(const QString &text);
};
