#pragma once

class MainWindow;

// Language steps of the main window's creation: installs the shipped language files when the
// user has no current one, then applies the current file (the string table, and the texts of
// whatever window exists).
void StartLanguage();

// Creates the translation window, the editor kept for its texts and, last, the help window
// (whose creation applies the current language to every window), and wires the "Translate...",
// "Install translation files...", "Get translation files...", "Help" and "Translations" items.
// Called once the main window has made its other windows.
void AttachLanguageTools(MainWindow& form);
