#pragma once

#include "core/textrefinererror.h"

#include <QString>

// Cleans up a transcript. `refine` BLOCKS and is meant to run off the main
// thread (QtConcurrent::run). It may throw TextRefinerError; RuleBasedRefiner
// never throws.
class TextRefiner
{
public:
    virtual ~TextRefiner() = default;
    virtual QString refine(const QString &text) const = 0;
};
