/*
 * Builds the History page's right pane as a two-page stack: a centered placeholder when no entry
 * is focused, and a scroll area with the header, paste card, audio card and the raw and refined
 * transcript blocks. The constructor lays everything out once, then relabel() sets the fixed
 * interface texts and refresh() fills in the workspace's focused entry, ending in refreshAudio(),
 * which recomputes m_audio from that entry and the cache. Workspace focus and entry signals drive
 * refresh(), playback signals drive refreshAudio(), and setLanguage() reruns relabel() and
 * refresh(). The button handlers act on m_entry and m_audio as the last refresh left them.
 */
#include "history/historydetailpanel.h"

#include "core/murmoerror.h"
#include "design/murmofonts.h"
#include "design/studiopageframe.h"
#include "history/historyaudioplaybackcontroller.h"
#include "history/historydates.h"
#include "history/historywidgets.h"
#include "history/historyworkspace.h"
#include "platform/filereveal.h"
#include "settings/l10n/l10n.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

using K = L10n::Key;

namespace {

// Containers over the backdrop paint nothing of their own.
QWidget *transparent(QWidget *widget)
{
    // Returns the widget so the call can wrap a constructor, as in transparent(new QWidget).
    widget->setAutoFillBackground(false);
    return widget;
}


} // namespace

HistoryDetailPanel::HistoryDetailPanel(HistoryWorkspace *workspace, HistoryAudioPlaybackController *playback,
                                       AudioCacheStore cache, std::shared_ptr<FileReveal> reveal, const QLocale &locale,
                                       QWidget *parent)
    : QWidget(parent)
    , m_workspace(workspace)
    , m_playback(playback)
    , m_cache(std::move(cache))
    , m_reveal(std::move(reveal))
    , m_locale(locale)
{
    transparent(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The stack holds two pages, the placeholder and the scroll area; refresh() switches between
    // them by widget rather than by index.
    m_stack = new QStackedWidget(this);
    transparent(m_stack);
    outer->addWidget(m_stack);

    m_placeholder = HistoryLabels::wrappedLabel(HistoryTextStyle::secondary, MurmoFonts::system(13, QFont::Medium));
    m_placeholder->setObjectName(QStringLiteral("detailPlaceholder"));
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(m_placeholder);

    m_scroll = new QScrollArea(m_stack);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The content resizes with the viewport and never scrolls sideways, so wrapped labels break
    // their lines at the pane's width instead of widening it.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes straight to its controls (see StudioPageFrame).
    m_scroll->setFocusPolicy(Qt::NoFocus);
    StudioPageFrame::keepKeyboardFocusInView(m_scroll);
    // The setting is per widget, so the scroll area and its viewport are each cleared.
    transparent(m_scroll);
    transparent(m_scroll->viewport());
    auto *content = transparent(new QWidget);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    // The header: date and time, then the language.
    auto *header = new QVBoxLayout;
    header->setSpacing(4);
    m_date = HistoryLabels::label(HistoryTextStyle::primary, MurmoFonts::system(13, QFont::DemiBold), content);
    m_date->setObjectName(QStringLiteral("detailDate"));
    m_entryLanguage = HistoryLabels::label(HistoryTextStyle::secondary, MurmoFonts::monospaced(11), content);
    m_entryLanguage->setObjectName(QStringLiteral("detailLanguage"));
    header->addWidget(m_date);
    header->addWidget(m_entryLanguage);
    column->addLayout(header);

    // Where it was pasted.
    auto *paste = new HistorySurfaceCard(6, content);
    paste->setObjectName(QStringLiteral("pasteCard"));
    // The four lines stand for the paste app, bundle ID, paste time and "no metadata", in that
    // order; refresh() depends on this order to match them with pasteMetadataLines(). Only the
    // first uses the primary style.
    const QFont pasteFonts[4] = { MurmoFonts::system(12, QFont::DemiBold), MurmoFonts::monospaced(11),
                                  MurmoFonts::system(11), MurmoFonts::system(11) };
    for (int i = 0; i < 4; ++i) {
        m_pasteLines[i] = HistoryLabels::wrappedLabel(i == 0 ? HistoryTextStyle::primary : HistoryTextStyle::secondary,
                                                    pasteFonts[i], paste);
        m_pasteLines[i]->setObjectName(QStringLiteral("pasteLine%1").arg(i + 1));
        paste->rows()->addWidget(m_pasteLines[i]);
    }
    column->addWidget(paste);

    // The recording.
    auto *audio = new HistorySurfaceCard(8, content);
    audio->setObjectName(QStringLiteral("audioCard"));
    m_audioTitle = HistoryLabels::label(HistoryTextStyle::primary, MurmoFonts::system(12, QFont::DemiBold), audio);
    m_audioText = HistoryLabels::wrappedLabel(HistoryTextStyle::secondary, MurmoFonts::system(11), audio);
    m_audioText->setObjectName(QStringLiteral("audioText"));
    m_audioButtons = transparent(new QWidget(audio));
    auto *buttons = new QHBoxLayout(m_audioButtons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    m_play = HistoryLabels::button(StudioButtonTone::primary, m_audioButtons);
    m_play->setObjectName(QStringLiteral("audioPlay"));
    m_revealFile = HistoryLabels::button(StudioButtonTone::secondary, m_audioButtons);
    m_revealFile->setObjectName(QStringLiteral("audioRevealFile"));
    buttons->addWidget(m_play);
    buttons->addWidget(m_revealFile);
    buttons->addStretch();
    m_audioFile = HistoryLabels::wrappedLabel(HistoryTextStyle::tertiary, MurmoFonts::monospaced(11), audio);
    m_audioFile->setObjectName(QStringLiteral("audioFile"));
    m_folderRow = transparent(new QWidget(audio));
    auto *folder = new QHBoxLayout(m_folderRow);
    folder->setContentsMargins(0, 0, 0, 0);
    m_revealFolder = HistoryLabels::button(StudioButtonTone::secondary, m_folderRow);
    m_revealFolder->setObjectName(QStringLiteral("audioRevealFolder"));
    folder->addWidget(m_revealFolder);
    folder->addStretch();
    // Where the recording is, when neither a file manager nor the folder came up.
    m_revealProblem = HistoryLabels::wrappedLabel(HistoryTextStyle::primary, MurmoFonts::system(11), audio);
    m_revealProblem->setObjectName(QStringLiteral("audioRevealProblem"));
    m_revealProblem->setSelectable(true);
    // Hidden until a reveal reports failure.
    m_revealProblem->hide();
    // Card rows from top to bottom; refreshAudio() shows or hides the middle four by the
    // recording's state, and revealInFileManager() shows the last.
    for (QWidget *row : { static_cast<QWidget *>(m_audioTitle), static_cast<QWidget *>(m_audioText), m_audioButtons,
                          static_cast<QWidget *>(m_audioFile), m_folderRow, static_cast<QWidget *>(m_revealProblem) })
        audio->rows()->addWidget(row);
    column->addWidget(audio);

    // The flag picks which text the block's Copy button puts on the clipboard.
    m_raw = makeTranscriptBlock(QStringLiteral("raw"), content, false);
    m_refined = makeTranscriptBlock(QStringLiteral("refined"), content, true);
    // text's parent widget is the card that makeTranscriptBlock() put it in, so the whole card
    // goes into the column.
    for (const TranscriptBlock *block : { &m_raw, &m_refined }) {
        auto *box = new QVBoxLayout;
        box->setSpacing(8);
        auto *titleRow = new QHBoxLayout;
        titleRow->addWidget(block->title);
        titleRow->addStretch();
        titleRow->addWidget(block->copy);
        box->addLayout(titleRow);
        box->addWidget(block->text->parentWidget());
        column->addLayout(box);
    }
    column->addStretch();
    m_scroll->setWidget(content);
    transparent(content); // setWidget() turned its background on
    m_stack->addWidget(m_scroll);

    connect(m_play, &QAbstractButton::clicked, this, &HistoryDetailPanel::togglePlayback);
    // The location the block was built with, not worked out again.
    connect(m_revealFile, &QAbstractButton::clicked, this, [this] {
        if (m_audio.kind == EntryAudioState::Kind::available)
            revealInFileManager(m_audio.path);
    });
    // Reveals the cache's root folder; its row is visible only when the recording is missing.
    connect(m_revealFolder, &QAbstractButton::clicked, this, [this] { revealInFileManager(m_cache.rootDirectoryURL()); });

    // A change of focus or of the entries rebuilds the whole pane; a playback change only redoes
    // the audio block, whose Play or Pause label depends on what is playing.
    connect(m_workspace, &HistoryWorkspace::focusedIDChanged, this, &HistoryDetailPanel::refresh);
    connect(m_workspace, &HistoryWorkspace::displayedEntriesChanged, this, &HistoryDetailPanel::refresh);
    connect(m_playback, &HistoryAudioPlaybackController::playingEntryIDChanged, this, &HistoryDetailPanel::refreshAudio);
    connect(m_playback, &HistoryAudioPlaybackController::isPlayingChanged, this, &HistoryDetailPanel::refreshAudio);
    // Both run here so the panel has its labels and the current entry before it is first shown.
    relabel();
    refresh();
}

// Does nothing without a FileReveal. The old problem text is hidden first; the callback shows new
// text only on a failed outcome, with the path that was asked for. The QPointer turns a callback
// that arrives after the panel is gone into a no-op, and the message uses the language current
// when the callback runs.
void HistoryDetailPanel::revealInFileManager(const QString &path)
{
    if (!m_reveal)
        return;
    m_revealProblem->hide();
    const QPointer<HistoryDetailPanel> self(this);
    m_reveal->reveal(path, [self, path](FileReveal::Outcome outcome) {
        if (!self || outcome != FileReveal::Outcome::failed)
            return;
        self->m_revealProblem->setText(L10n::text(K::historyRevealFailed, self->m_language) + QLatin1Char('\n')
                                       + path);
        self->m_revealProblem->show();
    });
}

QString HistoryDetailPanel::revealProblem() const
{
    // isVisibleTo(this) rather than isVisible(), so the answer holds while the panel itself is
    // hidden or not yet shown.
    return m_revealProblem->isVisibleTo(this) ? m_revealProblem->text() : QString();
}

// The widgets come back parented but not laid out; the constructor puts the title and Copy in a
// row above the text's card.
HistoryDetailPanel::TranscriptBlock HistoryDetailPanel::makeTranscriptBlock(const QString &name, QWidget *parent,
                                                                            bool refined)
{
    TranscriptBlock block;
    block.title = HistoryLabels::label(HistoryTextStyle::primary, MurmoFonts::system(12, QFont::DemiBold), parent);
    block.title->setObjectName(name + QStringLiteral("Title"));
    block.copy = HistoryLabels::button(StudioButtonTone::secondary, parent);
    block.copy->setObjectName(name + QStringLiteral("Copy"));
    auto *card = new HistorySurfaceCard(0, parent);
    block.text = HistoryLabels::wrappedLabel(HistoryTextStyle::primary, MurmoFonts::system(12), card);
    block.text->setObjectName(name + QStringLiteral("Text"));
    block.text->setSelectable(true);
    // An empty transcript still shows its card at one line's height.
    block.text->setMinimumHeight(block.text->fontMetrics().height());
    card->rows()->addWidget(block.text);
    // The text of the entry the block was built for.
    connect(block.copy, &QAbstractButton::clicked, this, [this, refined] {
        if (m_entry)
            QGuiApplication::clipboard()->setText(refined ? m_entry->refinedText : m_entry->rawText);
    });
    return block;
}

// Same language: nothing to do. Otherwise the fixed labels and the entry's texts, which also use
// m_language, are both redone.
void HistoryDetailPanel::setLanguage(AppLanguage language)
{
    if (m_language == language)
        return;
    m_language = language;
    relabel();
    refresh();
}

void HistoryDetailPanel::relabel()
{
    m_placeholder->setText(L10n::text(K::historySelectToInspect, m_language));
    m_audioTitle->setText(L10n::text(K::historyAudioTitle, m_language));
    m_revealFile->setText(L10n::text(K::historyAudioRevealInFinder, m_language));
    m_revealFolder->setText(L10n::text(K::historyAudioRevealInFinder, m_language));
    const QString raw = L10n::text(K::historyRaw, m_language);
    const QString refined = L10n::text(K::historyRefined, m_language);
    m_raw.title->setText(raw);
    m_raw.copy->setText(L10n::copyTitle(raw, m_language));
    m_refined.title->setText(refined);
    m_refined.copy->setText(L10n::copyTitle(refined, m_language));
    // Each button's text may have changed length, so its size hint is asked for again.
    for (StudioButton *button : { m_revealFile, m_revealFolder, m_raw.copy, m_refined.copy })
        button->updateGeometry();
}

QStringList HistoryDetailPanel::pasteMetadataLines(const HistoryEntry &entry, AppLanguage language,
                                                   const QLocale &locale)
{
    // The app line always comes first, even when the entry has no app name. The "no metadata" line
    // appears only when all three optionals are absent, so a present but empty bundle ID adds no
    // line and blocks that one too. An entry with app "Notes", no bundle and a paste time gives
    // two lines: app, then time.
    QStringList lines{ L10n::pasteTargetLabel(entry.pasteTargetAppName, language) };
    if (entry.pasteTargetBundleID && !entry.pasteTargetBundleID->isEmpty())
        lines << L10n::text(K::historyBundleID, language) + QLatin1String(": ") + *entry.pasteTargetBundleID;
    if (entry.pasteTimestamp)
        lines << L10n::text(K::historyPasteTime, language) + QLatin1String(": ")
                + HistoryDates::dateTime(*entry.pasteTimestamp, locale);
    if (!entry.pasteTargetAppName && !entry.pasteTargetBundleID && !entry.pasteTimestamp)
        lines << L10n::text(K::historyNoPasteMetadata, language);
    return lines;
}

void HistoryDetailPanel::refresh()
{
    // A failed reveal concerns the entry it was asked for.
    const std::optional<HistoryEntry> focused = m_workspace->focusedEntry();
    // The problem text goes away when focus moves to another entry or to none; a refresh of the
    // same entry keeps it.
    if (!focused || !m_entry || focused->id != m_entry->id)
        m_revealProblem->hide();
    m_entry = focused;
    if (!m_entry) {
        m_stack->setCurrentWidget(m_placeholder);
        // Reset with the entry so audioState() and the button handlers see no recording.
        m_audio = {};
        return;
    }
    const HistoryEntry &entry = *m_entry;
    m_date->setText(HistoryDates::dateTime(entry.timestamp, m_locale));
    m_entryLanguage->setText(L10n::languageLabel(entry.language, m_language));

    // Each line has its own condition; the labels keep their order.
    const bool app = true;
    const bool bundle = entry.pasteTargetBundleID && !entry.pasteTargetBundleID->isEmpty();
    const bool time = entry.pasteTimestamp.has_value();
    const bool none = !entry.pasteTargetAppName && !entry.pasteTargetBundleID && !entry.pasteTimestamp;
    const QStringList lines = pasteMetadataLines(entry, m_language, m_locale);
    const bool shown[4] = { app, bundle, time, none };
    // The flags repeat pasteMetadataLines()'s conditions, so each shown label takes the next line.
    // With no bundle but a paste time, lines has two items: labels 0 and 2 take them, and labels 1
    // and 3 are hidden. lines.value() gives an empty string past the end.
    qsizetype next = 0;
    for (int i = 0; i < 4; ++i) {
        m_pasteLines[i]->setVisible(shown[i]);
        if (shown[i])
            m_pasteLines[i]->setText(lines.value(next++));
    }

    m_raw.text->setText(entry.rawText);
    m_refined.text->setText(entry.refinedText);
    // Filled before the page switch, so the scroll page never shows the previous entry's audio
    // state.
    refreshAudio();
    m_stack->setCurrentWidget(m_scroll);
}

void HistoryDetailPanel::refreshAudio()
{
    // With no entry, playback signals that arrive while the placeholder shows change nothing.
    if (!m_entry)
        return;
    // One existence test per build, never cached: a recording removed since
    // shows as missing the next time the block is built.
    m_audio = EntryAudioState::of(*m_entry, m_cache);
    const bool available = m_audio.kind == EntryAudioState::Kind::available;
    const bool missing = m_audio.kind == EntryAudioState::Kind::missing;
    // Available shows the file name and the play and reveal buttons; missing shows its text, the
    // file name and the folder button; any other kind shows only the unavailable text. The texts
    // below are set even when hidden.
    m_audioText->setVisible(!available);
    m_audioText->setText(L10n::text(missing ? K::historyAudioMissing : K::historyAudioUnavailable, m_language));
    m_audioButtons->setVisible(available);
    m_folderRow->setVisible(missing);
    m_audioFile->setVisible(available || missing);
    m_audioFile->setText(L10n::text(K::historyAudioPathLabel, m_language) + QLatin1String(": ")
                         + QFileInfo(m_audio.path).fileName());
    // Pause only when this entry is the one playing and it is not paused; another entry playing
    // leaves Play.
    const bool playingThis = m_playback->playingEntryID() == m_entry->id && m_playback->isPlaying();
    m_play->setText(L10n::text(playingThis ? K::historyAudioPause : K::historyAudioPlay, m_language));
    m_play->updateGeometry();
}

void HistoryDetailPanel::togglePlayback()
{
    // Plays only a recording that the last refreshAudio() found available.
    if (!m_entry || m_audio.kind != EntryAudioState::Kind::available)
        return;
    // A MurmoError from the controller becomes playbackFailed so the page can alert; other
    // exceptions are not caught here.
    try {
        m_playback->togglePlayback(m_entry->id, m_audio.path);
    } catch (const MurmoError &) {
        emit playbackFailed();
    }
}
