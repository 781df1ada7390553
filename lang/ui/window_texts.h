#pragma once

#include <QList>
#include <QString>

class KeyFile;
class QWidget;

// The program's windows that language files name, in the order their sections are written:
// the top-level widgets whose objectName is one of the design's window names. Windows of the
// same name (several editors) follow their "creationSerial" property.
QList<QWidget*> ProgramWindows();

// Writes the texts a window shows into document: "Caption" in the window's section, then one
// section per captured control (window name + "." + control name). Two passes: the named
// direct children (push buttons, edit boxes, plain-text boxes, any other control's hint), then
// every named object the window holds at any depth (menus and their items, tool buttons,
// labels, check boxes, combo boxes, group boxes and radio groups). Controls of other windows
// and of status bars are left out.
void CaptureWindow(KeyFile& document, QWidget* window);

// Applies document to a window by the same passes. A window whose "Caption" is missing or
// empty is left alone; "FormMain" never takes its title from the file. Empty values change
// nothing, except combo-box and radio-group items and their "ItemIndex" (default 0).
void ApplyWindow(const KeyFile& document, QWidget* window);

// Writes a language file of the current texts: section "File", the string table and every
// program window. An empty path means CurrentLanguageFile(). The old file is replaced only once
// the new one is complete; characters that Windows-1252 cannot hold make it UTF-8 with its mark.
// Returns false when the file could not be written (the old one then stays whole).
bool WriteLanguageFile(const QString& path = {});

// Reads a language file (empty path: CurrentLanguageFile(); a missing file reads as empty) into
// the language name, Qt's own texts (ApplyQtTranslation), the string table and every program
// window.
void ApplyLanguageFile(const QString& path = {});
