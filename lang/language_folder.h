#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Where language files live and how they are named. Every folder path ends with '/'.

// The per-user folder: the local application data folder + "vexa/Velunar/2-5-35/"; the
// program's own "lng/" folder when the data folder cannot be obtained.
QString LanguageFolder();
// The folder of the shipped language files: "lng/" beside the program, else the installed data
// folder ("../share/velunar/lng/" from the program) when only that one exists.
QString ProgramLanguageFolder();
// LanguageFolder() + "current.lng", the file applied at start.
QString CurrentLanguageFile();
// LanguageFolder() + the base of the name part of fileName with ".lng" as its extension
// ("D:\x\fr.txt" and "fr" both give "fr.lng", "my.fr.lng" gives "my.lng"); CurrentLanguageFile()
// when that base is empty.
QString LanguageFileFor(const QString& fileName);
// The part of a file name after its last '/', '\' or ':'.
QString LanguageNamePart(const QString& fileName);

// Names (without folder) of the "*.lng" files of folder, sorted without regard to case and free
// of duplicates; empty when the folder does not exist.
QStringList ListLanguageFiles(const QString& folder);

// What becomes of a language file of the target that differs from the file of the same name
// being copied there (a translator's edits): replaced, kept as it is, or kept with every file
// not yet copied.
enum class ChangedLanguageFile { Replace, Keep, Stop };
// Asked with the target's path of such a file.
using ChangedLanguageQuestion = std::function<ChangedLanguageFile(const QString& path)>;

// Copies every "*.lng" file of source into target (ReplaceWithCopy): a file of the same name in
// target is replaced only by a complete copy, so a copy that fails (a full disk, a file that
// cannot be replaced) leaves it as it was. A target file that is byte for byte the source's is
// left as it is (nothing to copy); one that differs is replaced when ask is null or answers
// Replace. Nothing happens when both are the same folder. Single failures are silent.
void CopyLanguageFiles(
    const QString& source, const QString& target, const ChangedLanguageQuestion& ask = {});
// Replaces target by a copy of source; the old target stays whole until the copy is complete.
// False when source cannot be read or target cannot be written.
bool ReplaceWithCopy(const QString& source, const QString& target);
// Whether path is a file whose content no other "*.lng" file of its folder holds (a
// translator's edits would be lost with it); false for a missing file.
bool IsOnlyCopy(const QString& path);
// Creates the folder of CurrentLanguageFile() and copies the shipped files into it. A user's
// file that differs from the shipped one is replaced only when ask answers Replace; without a
// question (the start of the program) it is kept.
void InstallLanguageFiles(const ChangedLanguageQuestion& ask = {});

// The process-wide language name: "??" at start, the "Language" value of the last applied file.
QString LanguageName();
void SetLanguageName(const QString& name);
