#pragma once

#include "common/applanguage.h"
#include "profile/profileavatarstorage.h"
#include "profile/foldedrefresh.h"
#include "profile/profileservices.h"

#include <QImage>
#include <QWidget>

class QComboBox;
class SettingsStore;
class StudioButton;
class ThemedLabel;

// The round 56-point picture of the profile: the custom thumbnail when there
// is one, else the preset's symbol on a chip-coloured disc.
class ProfileAvatarPreview : public QWidget
{
    Q_OBJECT
public:
    static constexpr int side = 56;
    explicit ProfileAvatarPreview(QWidget *parent = nullptr);
    void show(const QImage &thumbnail, const QString &presetSymbol);
    QImage thumbnail() const { return m_thumbnail; }
    QString presetSymbol() const { return m_presetSymbol; }
    QSize sizeHint() const override { return QSize(side, side); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_thumbnail;
    QString m_presetSymbol;
};

// The avatar block of the Profile page and of the wizard's first step: the
// preview, the preset menu, Upload and Remove. The picture is imported off
// the main thread, one import at a time for the whole app; the store learns
// the new paths when the import is done, even if this block is gone by then.
// A failure is announced with its message for the host's alert.
class ProfileAvatarEditor : public QWidget
{
    Q_OBJECT

public:
    ProfileAvatarEditor(SettingsStore *settings, ProfileAvatarStorage storage, ProfileServices::FilePicker pickFile,
                        int rowSpacing, QWidget *parent = nullptr);

    // Upload: asks for a file, then imports it. Does nothing while an
    // import of this block runs.
    void importAvatar();
    // Remove: the files first, then the stored paths.
    void removeAvatar();
    bool isImporting() const { return m_importing; }

    // Reads the thumbnail again and lets the store drop a broken pair.
    void refresh();
    void retranslate(AppLanguage language);

    ProfileAvatarPreview *preview() const { return m_preview; }
    QComboBox *presetPicker() const { return m_presets; }
    StudioButton *uploadButton() const { return m_upload; }
    StudioButton *removeButton() const { return m_remove; }

    // The text a failure shows, in `language`.
    static QString errorMessage(const ProfileAvatarFailure &failure, AppLanguage language);

signals:
    void failed(const QString &message);
    void importFinished(bool succeeded);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void resolveAvatar();
    void finishImport(const ProfileAvatarImportOutcome &outcome);
    void showPreset();
    void updateButtons();
    void applyIcons();

    SettingsStore *m_settings;
    ProfileAvatarStorage m_storage;
    ProfileServices::FilePicker m_pickFile;
    ProfileAvatarPreview *m_preview;
    ThemedLabel *m_presetLabel;
    QComboBox *m_presets;
    StudioButton *m_upload;
    StudioButton *m_remove;
    bool m_importing = false;
    bool m_hasCustomAvatar = false;
    FoldedRefresh m_refresh;
};
