/*
 * Locates the folders of "*.lng" files, fills the user's folder from the shipped one and keeps the
 * process-wide language name. InstallLanguageFiles creates the target and hands both folders to
 * CopyLanguageFiles, which lists the names, compares contents and replaces files through
 * ReplaceWithCopy. Contents travel as byte arrays in which null means unreadable and empty means
 * an empty file, and the callers rely on that difference.
 */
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

// The whole content of a file; null when it cannot be read whole.
QByteArray ReadWholeFile(const QString& path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) return {};
    QByteArray bytes = in.readAll();
    // readAll reports no error in its result, so a read cut short shows as a size mismatch.
    if (bytes.size() != in.size()) return {};
    if (bytes.isNull()) bytes = QByteArray(""); // an empty file is a content too
    return bytes;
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
    // Creates just the base; InstallLanguageFiles makes the subfolders. When the fallback is
    // taken, source and target of that install are one folder and nothing is copied.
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
    // An absent separator gives -1, so a plain name is returned whole. In "D:\x\fr.txt" the last
    // separator is at 4 and the name starts at 5.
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
    // Strips a second extension: "my.fr.lng" becomes "my.fr" and then "my", while "a.b.c.lng" ends
    // as "a.b.lng".
    return LanguageFolder() + withoutExtension(base) + QStringLiteral(".lng");
}

QStringList ListLanguageFiles(const QString& folder)
{
    QDir dir(folder);
    // An empty path would make QDir stand for the current directory.
    if (folder.isEmpty() || !dir.exists()) return {};
    QStringList names = dir.entryList({ QStringLiteral("*.lng") }, QDir::Files | QDir::Hidden);
    std::sort(names.begin(), names.end(),
        [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    // unique removes neighbours only, so it needs the sort above, made with the same comparison.
    names.erase(std::unique(names.begin(), names.end(),
                    [](const QString& a, const QString& b) {
                        return a.compare(b, Qt::CaseInsensitive) == 0;
                    }),
        names.end());
    return names;
}

void CopyLanguageFiles(
    const QString& source, const QString& target, const ChangedLanguageQuestion& ask)
{
    const QDir from(source);
    const QDir to(target);
    if (!from.exists() || !to.exists()) return;
    // Canonical paths resolve links and "..", so two spellings of one folder are recognised.
    if (QFileInfo(from.absolutePath()).canonicalFilePath()
        == QFileInfo(to.absolutePath()).canonicalFilePath())
        return;
    for (const QString& name : ListLanguageFiles(source)) {
        const QString in = from.filePath(name);
        const QString out = to.filePath(name);
        if (QFileInfo::exists(out)) {
            const QByteArray old = ReadWholeFile(out);
            // A target that cannot be read counts as changed, so the question is asked about it
            // too.
            if (!old.isNull() && old == ReadWholeFile(in)) continue;
            if (ask) {
                const ChangedLanguageFile answer = ask(out);
                if (answer == ChangedLanguageFile::Stop) return;
                if (answer == ChangedLanguageFile::Keep) continue;
            }
        }
        // A copy that fails leaves the user's file as it was.
        (void)ReplaceWithCopy(in, out);
    }
}

bool ReplaceWithCopy(const QString& source, const QString& target)
{
    const QByteArray bytes = ReadWholeFile(source);
    if (bytes.isNull()) return false;
    return WriteReplacing(target, bytes, SyncToDisk::Yes).ok;
}

bool IsOnlyCopy(const QString& path)
{
    const QFileInfo file(path);
    const QByteArray bytes = ReadWholeFile(path);
    if (!file.isFile() || bytes.isNull()) return false;
    const QDir folder = file.absoluteDir();
    for (const QString& name : ListLanguageFiles(folder.path())) {
        const QFileInfo other(folder.filePath(name));
        // Compares canonical paths so that neither the file itself nor a link to it passes for a
        // second copy.
        if (other.canonicalFilePath() == file.canonicalFilePath()) continue;
        if (other.size() == file.size() && ReadWholeFile(other.filePath()) == bytes) return false;
    }
    return true;
}

void InstallLanguageFiles(const ChangedLanguageQuestion& ask)
{
    const QString folder = QFileInfo(CurrentLanguageFile()).absolutePath();
    QDir().mkpath(folder);
    // CopyLanguageFiles takes a null question as consent to replace, so keeping has to be passed
    // as an explicit answer.
    const ChangedLanguageQuestion keep = [](const QString&) { return ChangedLanguageFile::Keep; };
    CopyLanguageFiles(ProgramLanguageFolder(), folder, ask ? ask : keep);
}

QString LanguageName()
{
    return Language();
}

void SetLanguageName(const QString& name)
{
    Language() = name;
}
