#pragma once

#include "core/textrefiner.h"

#include <QString>
#include <QStringList>

// Removes English and Romanian filler words with ICU regular expressions
// (case-insensitive, Unicode word boundaries), collapses the gaps, merges
// doubled commas, drops the commas a removed filler leaves orphaned (at the
// start, or after another comma) and capitalises the first letter after a
// sentence end, and the first letter of a text whose opening filler went.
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
    // a to z and the Romanian ă, â, î, ș, ț: the letters the clean-up capitalises.
    static bool isCapitalizable(QChar letter);
};
