/*
 * Classifies a typed path by asking the file system: std::filesystem::status follows symbolic
 * links, and for the executable check access() with X_OK gives the final answer. executable first
 * runs regularFile, so the empty, missing and not-a-file verdicts are decided the same way for
 * both checks.
 */
#include "studio/settingspathcheck.h"

#include <QFile>

#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace {

enum class Kind { missing, regular, other };

Kind kindOf(const QString &path)
{
    // The error_code overload does not throw; a failed lookup and a path that does not exist both
    // come out as missing.
    std::error_code error;
    const std::filesystem::file_status status =
        std::filesystem::status(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    if (error || !std::filesystem::exists(status))
        return Kind::missing;
    return std::filesystem::is_regular_file(status) ? Kind::regular : Kind::other;
}

} // namespace

SettingsPathCheck::Verdict SettingsPathCheck::executable(const QString &path)
{
    // Anything other than a regular file returns its verdict here, before access is called.
    const Verdict file = regularFile(path);
    if (file != Verdict::regularFile)
        return file;
    // The kernel's own answer for this user, as exec() would give it.
    return ::access(QFile::encodeName(path).constData(), X_OK) == 0 ? Verdict::executableFile : Verdict::notExecutable;
}

SettingsPathCheck::Verdict SettingsPathCheck::regularFile(const QString &path)
{
    if (path.isEmpty())
        return Verdict::empty;
    switch (kindOf(path)) {
    case Kind::missing: return Verdict::missing;
    case Kind::other: return Verdict::notAFile;
    case Kind::regular: break;
    }
    return Verdict::regularFile;
}
