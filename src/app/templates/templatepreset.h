#pragma once

#include "common/applanguage.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <optional>

// The four fixed text templates a transcript can be turned into, in the
// order the Templates page offers them. Never stored.
enum class TemplatePreset { emailClear, meetingSummary, actionItems, customerReply };

namespace TemplatePresets {

inline constexpr std::array<TemplatePreset, 4> allCases{
    TemplatePreset::emailClear,
    TemplatePreset::meetingSummary,
    TemplatePreset::actionItems,
    TemplatePreset::customerReply,
};

// The case name, e.g. "meetingSummary"; also the preset's id.
QString rawValue(TemplatePreset preset);
// Exact and case-sensitive: "emailClear" gives emailClear, "EmailClear" nothing.
std::optional<TemplatePreset> fromRawValue(const QString &text);
QString title(TemplatePreset preset, AppLanguage language);
// One line saying what the preset makes.
QString subtitle(TemplatePreset preset, AppLanguage language);

// The template filled with `text`: Romanian texts for `ro`, English
// otherwise. A text with nothing but white space gives the empty text.
// Pure and deterministic; safe on any thread.
QString transform(TemplatePreset preset, const QString &text, AppLanguage language);

// The steps of transform.

// The words of `text` (split at white space: the Unicode space separators,
// U+0009…U+000D, U+0085, U+2028, U+2029) joined by single spaces.
QString normalize(const QString &text);
// The sentences of a normalized text: it is split at every white space that
// directly follows ".", "!" or "?"; the punctuation stays with the sentence
// before. Empty sentences are dropped, so a text with words gives at least one.
QStringList sentences(const QString &normalized);
// The first eight words of a normalized text with the first user-perceived
// character upper-cased by full case mapping ("ß" becomes "SS").
QString subject(const QString &normalized);
// The first `limit` lines, each as "<n>. <line>" counting from 1, one per line.
QString numberedLines(const QStringList &lines, qsizetype limit);
// The first `limit` lines, each as "- [ ] <line>", one per line.
QString checkboxLines(const QStringList &lines, qsizetype limit);

} // namespace TemplatePresets

// One applied template: what was put in and what came out. Kept only in the
// Templates page's memory.
struct TemplatePreviewState
{
    TemplatePreset preset = TemplatePreset::emailClear;
    QUuid sourceEntryID;
    QString inputText;
    QString outputText;

    friend bool operator==(const TemplatePreviewState &, const TemplatePreviewState &) = default;
};
