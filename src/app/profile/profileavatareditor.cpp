/*
 * Builds the avatar row: a round preview plus a column with the preset menu and the Upload and
 * Remove buttons, all kept in step with the settings store. Picking a preset writes the store's
 * avatar ID; the store's signals then drive showPreset, and m_refresh drives resolveAvatar, whose
 * result sets the Remove button's state. Upload picks a file and runs the storage import on a
 * one-thread pool; on success the completion writes the new paths into the store and sends
 * thumbnailReplaced, then finishImport clears the importing flag if the editor still exists.
 * Remove deletes the files first and clears the stored paths only when that worked.
 */
#include "profile/profileavatareditor.h"

#include "common/murmologging.h"
#include "common/profileavatarpreset.h"
#include "common/workers.h"
#include "design/murmofonts.h"
#include "design/murmopalette.h"
#include "design/murmosymbols.h"
#include "design/studiobuttonstyle.h"
#include "profile/profileavatarimageloader.h"
#include "profile/profilewidgets.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>
#include <QVBoxLayout>

namespace {

// One worker for every avatar import of the app: two imports never write
// the profile folder at the same time. Owned by the application, whose end
// waits for an import under way.
QThreadPool *importQueue()
{
    // A QPointer turns null once the pool is deleted along with the application object, so a later
    // call builds a fresh pool instead of returning a dangling one.
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        // One thread makes the pool a queue: a second import waits until the first has finished.
        pool->setMaxThreadCount(1);
    }
    return pool;
}

} // namespace

ProfileAvatarPreview::ProfileAvatarPreview(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(side, side);
    setAttribute(Qt::WA_NoSystemBackground);
    // Colours are resolved while painting, so a scheme change only needs a repaint.
    connect(MurmoPalette::notifier(), &MurmoAppearanceNotifier::colorSchemeChanged, this, qOverload<>(&QWidget::update));
}

void ProfileAvatarPreview::show(const QImage &thumbnail, const QString &presetSymbol)
{
    // QImage equality compares content, so showing the same thumbnail and symbol again costs no
    // repaint.
    if (thumbnail == m_thumbnail && presetSymbol == m_presetSymbol)
        return;
    m_thumbnail = thumbnail;
    m_presetSymbol = presetSymbol;
    update();
}

void ProfileAvatarPreview::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF circle(0, 0, side, side);
    QPainterPath clip;
    clip.addEllipse(circle);
    if (!m_thumbnail.isNull()) {
        // Scaled to fill the circle, centred, the overflow cut away.
        const QSizeF source = m_thumbnail.size();
        // The larger of the two ratios makes the shorter side fill the circle. For a 200×100
        // thumbnail, scale = max(0.28, 0.56) = 0.56, so it is drawn at 112×56 with x = -28, and 28
        // points are cut off each side.
        const double scale = std::max(side / source.width(), side / source.height());
        const QSizeF drawn = source * scale;
        p.save();
        p.setClipPath(clip);
        p.drawImage(QRectF(QPointF((side - drawn.width()) / 2, (side - drawn.height()) / 2), drawn), m_thumbnail);
        p.restore();
    } else {
        p.fillPath(clip, MurmoPalette::chipFill().resolved(this));
        const double symbol = MurmoSymbols::sizeForFont(24);
        MurmoSymbols::paint(&p, QRectF((side - symbol) / 2, (side - symbol) / 2, symbol, symbol), m_presetSymbol,
                            MurmoPalette::secondaryLabel().resolved(this));
    }
    p.setPen(QPen(MurmoPalette::chipStroke().resolved(this), 1.0));
    p.setBrush(Qt::NoBrush);
    // The half-point inset keeps the whole 1-point stroke inside the 56×56 widget; without it,
    // half of the stroke would be clipped at the edges.
    p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
}

ProfileAvatarEditor::ProfileAvatarEditor(SettingsStore *settings, ProfileAvatarStorage storage,
                                         ProfileServices::FilePicker pickFile, int rowSpacing, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_storage(std::move(storage))
    , m_pickFile(pickFile ? std::move(pickFile) : &ProfileServices::pickImageFileWithDialog)
    , m_preview(new ProfileAvatarPreview(this))
    , m_presetLabel(new ThemedLabel(MurmoFonts::system(13), MurmoPalette::primaryLabel(), this))
    , m_presets(new QComboBox(this))
    , m_upload(new StudioButton(QString(), { StudioButtonTone::secondary, false }, this))
    , m_remove(new StudioButton(QString(), { StudioButtonTone::secondary, false }, this))
    , m_refresh(this, [this] { resolveAvatar(); })
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(rowSpacing);
    row->addWidget(m_preview, 0, Qt::AlignVCenter);

    auto *controls = new QVBoxLayout;
    controls->setSpacing(8);
    auto *picker = new QHBoxLayout;
    picker->setSpacing(8);
    picker->addWidget(m_presetLabel);
    picker->addWidget(m_presets);
    picker->addStretch(1);
    controls->addLayout(picker);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(m_upload);
    buttons->addWidget(m_remove);
    buttons->addStretch(1);
    controls->addLayout(buttons);
    row->addLayout(controls, 1);

    m_presets->setFont(MurmoFonts::system(13));
    // One item per preset, in profileAvatarPresetAllCases order, with the raw value as item data.
    // retranslate and applyIcons address the items by that same index, so all three must keep one
    // order.
    for (ProfileAvatarPreset preset : profileAvatarPresetAllCases())
        m_presets->addItem(QString(), rawValue(preset));
    applyIcons();
    showPreset();

    // activated fires only on a user choice, not on setCurrentIndex, so showPreset moving the menu
    // does not write the store again.
    connect(m_presets, &QComboBox::activated, this, [this](int index) {
        m_settings->setProfileAvatarID(m_presets->itemData(index).toString());
    });
    connect(m_upload, &QAbstractButton::clicked, this, &ProfileAvatarEditor::importAvatar);
    connect(m_remove, &QAbstractButton::clicked, this, &ProfileAvatarEditor::removeAvatar);

    connect(settings, &SettingsStore::profileAvatarIDChanged, this, &ProfileAvatarEditor::showPreset);
    // Resolved once both of the avatar's paths are set.
    const auto scheduleRefresh = [this] { m_refresh.schedule(); };
    connect(settings, &SettingsStore::profileAvatarImageRelativePathChanged, this, scheduleRefresh);
    connect(settings, &SettingsStore::profileAvatarThumbnailRelativePathChanged, this, scheduleRefresh);
    // An import of the same type keeps both stored paths, so the store emits nothing and this
    // signal is the only prompt to reload.
    connect(ProfileAvatarImageLoader::notifier(), &ProfileAvatarNotifier::thumbnailReplaced, this,
            &ProfileAvatarEditor::refresh);
    connect(MurmoPalette::notifier(), &MurmoAppearanceNotifier::colorSchemeChanged, this, [this] { applyIcons(); });

    retranslate(settings->uiLanguage());
    // Resolves at once so the preview and the Remove state are right before any settings signal
    // arrives.
    refresh();
}

void ProfileAvatarEditor::retranslate(AppLanguage language)
{
    m_presetLabel->setText(L10n::text(L10n::Key::settingsAvatar, language));
    const auto presets = profileAvatarPresetAllCases();
    for (int i = 0; i < int(presets.size()); ++i)
        m_presets->setItemText(i, L10n::profileAvatarName(presets[size_t(i)], language));
    m_upload->setText(L10n::text(L10n::Key::profileUploadAvatar, language));
    m_remove->setText(L10n::text(L10n::Key::profileRemoveAvatar, language));
}

void ProfileAvatarEditor::applyIcons()
{
    const QColor tint = MurmoPalette::secondaryLabel().resolved(this);
    const auto presets = profileAvatarPresetAllCases();
    for (int i = 0; i < int(presets.size()); ++i)
        m_presets->setItemIcon(i, MurmoSymbols::icon(rawValue(presets[size_t(i)]), tint));
}

void ProfileAvatarEditor::showEvent(QShowEvent *event)
{
    // Picks up an avatar that changed while the block was hidden.
    refresh();
    QWidget::showEvent(event);
}

void ProfileAvatarEditor::refresh()
{
    // The buttons follow only a run that m_refresh reports as done, because Remove depends on the
    // m_hasCustomAvatar it sets.
    if (m_refresh.run())
        updateButtons();
}

void ProfileAvatarEditor::resolveAvatar()
{
    // Remove stays enabled while a custom path resolves, even when its file fails to decode; the
    // preview then shows the preset symbol, because the thumbnail is null.
    m_hasCustomAvatar = m_settings->resolvedCustomAvatarThumbnailURL().has_value();
    const QImage thumbnail = m_hasCustomAvatar ? ProfileAvatarImageLoader::thumbnailImage(*m_settings) : QImage();
    // The normalized preset symbol always goes along, ready for when there is no thumbnail.
    m_preview->show(thumbnail, rawValue(profileAvatarPresetNormalized(m_settings->profileAvatarID())));
}

void ProfileAvatarEditor::showPreset()
{
    const QString id = rawValue(profileAvatarPresetNormalized(m_settings->profileAvatarID()));
    const int index = m_presets->findData(id);
    // An ID that no item carries leaves the menu as it is; an unchanged index is not set again.
    if (index >= 0 && index != m_presets->currentIndex())
        m_presets->setCurrentIndex(index);
    // Only the symbol changes here; the thumbnail that is already shown is kept.
    m_preview->show(m_preview->thumbnail(), id);
}

void ProfileAvatarEditor::updateButtons()
{
    m_upload->setEnabled(!m_importing);
    m_remove->setEnabled(m_hasCustomAvatar && !m_importing);
}

void ProfileAvatarEditor::importAvatar()
{
    if (m_importing)
        return;
    // A cancelled or empty choice returns before m_importing is set, so nothing changes.
    const std::optional<QString> path = m_pickFile(window(), m_settings->uiLanguage());
    if (!path || path->isEmpty())
        return;
    // Set before the work is queued, so both buttons are disabled while the import waits or runs.
    m_importing = true;
    updateButtons();

    // The store is the context: the new paths are stored even when this
    // block was closed meanwhile, so the files on disk and the paths agree.
    SettingsStore *settings = m_settings;
    // Lets the completion find out whether the editor was deleted before the import ended.
    QPointer<ProfileAvatarEditor> self(this);
    // The work closure copies the storage and the path, so it does not touch the editor from the
    // worker.
    Workers::run(
        importQueue(), settings, [storage = m_storage, source = *path] { return storage.importAvatar(source); },
        [settings, self](const ProfileAvatarImportOutcome &outcome) {
            if (outcome.result) {
                settings->setCustomAvatar(outcome.result->imageRelativePath, outcome.result->thumbnailRelativePath);
                // Sent even when the paths are unchanged, so every view reloads the replaced file.
                emit ProfileAvatarImageLoader::notifier()->thumbnailReplaced();
            }
            // Only the store write depends on the import; the editor's own follow-up is skipped
            // once it is gone.
            if (self)
                self->finishImport(outcome);
        });
}

void ProfileAvatarEditor::finishImport(const ProfileAvatarImportOutcome &outcome)
{
    // Cleared before refresh so that the button update after a finished run enables Upload again.
    m_importing = false;
    refresh();
    if (outcome.failure)
        emit failed(errorMessage(*outcome.failure, m_settings->uiLanguage()));
    // Sent after failed, on success and on failure alike.
    emit importFinished(outcome.succeeded());
}

void ProfileAvatarEditor::removeAvatar()
{
    if (m_importing)
        return;
    // The paths stay stored when a file cannot be deleted, so the store never points at nothing
    // while its files remain.
    const auto failure = m_storage.removeAvatarFiles(m_settings->profileAvatarImageRelativePath(),
                                                     m_settings->profileAvatarThumbnailRelativePath());
    if (failure) {
        emit failed(errorMessage(*failure, m_settings->uiLanguage()));
        return;
    }
    m_settings->clearCustomAvatar();
    refresh();
}

QString ProfileAvatarEditor::errorMessage(const ProfileAvatarFailure &failure, AppLanguage language)
{
    // A failure that is not a ProfileAvatarStorageError, such as a ProfileAvatarFileSystemError,
    // keeps this generic text.
    L10n::Key key = L10n::Key::profileAvatarErrorGeneric;
    if (const auto *error = std::get_if<ProfileAvatarStorageError>(&failure)) {
        switch (error->kind()) {
        case ProfileAvatarStorageError::Kind::fileTooLarge: key = L10n::Key::profileAvatarErrorTooLarge; break;
        case ProfileAvatarStorageError::Kind::unsupportedType: key = L10n::Key::profileAvatarErrorUnsupportedType; break;
        case ProfileAvatarStorageError::Kind::decodeFailed: key = L10n::Key::profileAvatarErrorDecodeFailed; break;
        case ProfileAvatarStorageError::Kind::writeFailed: key = L10n::Key::profileAvatarErrorWriteFailed; break;
        case ProfileAvatarStorageError::Kind::unreadableImageType:
            key = L10n::Key::profileAvatarErrorUnreadableImageType;
            break;
        case ProfileAvatarStorageError::Kind::unreadableFile: key = L10n::Key::profileAvatarErrorUnreadableFile; break;
        case ProfileAvatarStorageError::Kind::damagedImage: key = L10n::Key::profileAvatarErrorDamagedImage; break;
        }
    }
    return L10n::text(key, language);
}
