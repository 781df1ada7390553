#pragma once

#include <QString>
#include <QStringList>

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

// Copies every "*.lng" file of source into target (ReplaceWithCopy): a file of the same name in
// target is replaced only by a complete copy, so a copy that fails (a full disk, a file that
// cannot be replaced) leaves it as it was. Nothing happens when both are the same folder. Single
// failures are silent.
void CopyLanguageFiles(const QString& source, const QString& target);
// Replaces target by a copy of source; the old target stays whole until the copy is complete.
// False when source cannot be read or target cannot be written.
bool ReplaceWithCopy(const QString& source, const QString& target);
// Creates the folder of CurrentLanguageFile() and copies the shipped files into it.
void InstallLanguageFiles();

// The process-wide language name: "??" at start, the "Language" value of the last applied file.
QString LanguageName();
void SetLanguageName(const QString& name);
