#include "lang/language_folder.h"

#include "core/file_write.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace {

QString WithSlash(QString path)
{
    if (!path.endsWith(u'/')) path += u'/';
    return path;
}

QString& Language()
{
    static QString name = QStringLiteral("??");
    return name;
}

} // namespace

QString LanguageFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty() || !QDir().mkpath(base)) return ProgramLanguageFolder();
    return WithSlash(base) + QStringLiteral("vexa/Velunar/2-5-35/");
}

QString ProgramLanguageFolder()
{
    const QString program = WithSlash(QCoreApplication::applicationDirPath());
    const QString beside = program + QStringLiteral("lng/");
    const QString installed
        = QDir::cleanPath(program + QStringLiteral("../share/velunar/lng")) + u'/';
    if (!QFileInfo(beside).isDir() && QFileInfo(installed).isDir()) return installed;
    return beside;
}

QString CurrentLanguageFile()
{
    return LanguageFolder() + QStringLiteral("current.lng");
}

QString LanguageNamePart(const QString& fileName)
{
    const qsizetype cut = std::max(
        { fileName.lastIndexOf(u'/'), fileName.lastIndexOf(u'\\'), fileName.lastIndexOf(u':') });
    return fileName.mid(cut + 1);
}

QString LanguageFileFor(const QString& fileName)
{
    const auto withoutExtension = [](const QString& name) {
        const qsizetype dot = name.lastIndexOf(u'.');
        return dot < 0 ? name : name.left(dot);
    };
    const QString base = withoutExtension(LanguageNamePart(fileName));
    if (base.isEmpty()) return CurrentLanguageFile();
    return LanguageFolder() + withoutExtension(base) + QStringLiteral(".lng");
}

QStringList ListLanguageFiles(const QString& folder)
{
    QDir dir(folder);
    if (folder.isEmpty() || !dir.exists()) return {};
    QStringList names = dir.entryList({ QStringLiteral("*.lng") }, QDir::Files | QDir::Hidden);
    std::sort(names.begin(), names.end(),
        [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    names.erase(std::unique(names.begin(), names.end(),
                    [](const QString& a, const QString& b) {
                        return a.compare(b, Qt::CaseInsensitive) == 0;
                    }),
        names.end());
    return names;
}

void CopyLanguageFiles(const QString& source, const QString& target)
{
    const QDir from(source);
    const QDir to(target);
    if (!from.exists() || !to.exists()) return;
    if (QFileInfo(from.absolutePath()).canonicalFilePath()
        == QFileInfo(to.absolutePath()).canonicalFilePath())
        return;
    for (const QString& name : ListLanguageFiles(source)) {
        // A copy that fails leaves the user's file as it was.
        (void)ReplaceWithCopy(from.filePath(name), to.filePath(name));
    }
}

bool ReplaceWithCopy(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = in.readAll();
    if (bytes.size() != in.size()) return false;
    return WriteReplacing(target, bytes, SyncToDisk::Yes).ok;
}

void InstallLanguageFiles()
{
    const QString folder = QFileInfo(CurrentLanguageFile()).absolutePath();
    QDir().mkpath(folder);
    CopyLanguageFiles(ProgramLanguageFolder(), folder);
}

QString LanguageName()
{
    return Language();
}

void SetLanguageName(const QString& name)
{
    Language() = name;
}
