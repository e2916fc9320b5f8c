/*
 * Opens the file dialog the avatar upload uses when no picker of its own is filled in.
 */
#include "profile/profileservices.h"

#include "design/filedialogcolumns.h"
#include "settings/l10n/l10n.h"

#include <QFileDialog>

std::optional<QString> ProfileServices::pickImageFileWithDialog(QWidget *parent, AppLanguage language)
{
    QStringList patterns;
    // Each accepted extension ext is listed as both *.ext and *.EXT, so the filter matches either
    // case on case-sensitive file systems.
    for (const QString &extension : ProfileAvatarStorage::acceptedExtensions())
        patterns << QStringLiteral("*.") + extension << QStringLiteral("*.") + extension.toUpper();
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(L10n::text(L10n::Key::profileAvatarFileFilter, language) + QStringLiteral(" (")
                         + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
    dialog.setLabelText(QFileDialog::Accept, L10n::text(L10n::Key::profileUploadAvatar, language));
    dialog.setWindowTitle(L10n::text(L10n::Key::profileUploadAvatar, language));
    FileDialogColumns::fit(&dialog);
    // A cancelled dialog and an empty selection both give nothing; ExistingFile allows one file,
    // so the first is the choice.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}
