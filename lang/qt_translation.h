#pragma once

#include <QString>

// Qt's own texts (the standard buttons, the file dialog) follow the language of the applied
// language file.

// The code ("fr") of the language that languageName names, by its own name ("Français") or
// its English one ("French"), without regard to case; else the code that the base of fileName
// is ("\lng\fr.lng", "de"); empty when neither names a language.
QString LanguageCodeFor(const QString& languageName, const QString& fileName);

// Installs Qt's translation ("qtbase_CODE.qm" from Qt's translations folder) for the language
// LanguageCodeFor finds, in place of the one installed before. English, a language it cannot
// tell, or one Qt has no translation for removes the earlier one, so Qt's texts are English.
// Returns the code of the translation now installed, empty when none is. Needs the application
// object; without one it does nothing.
QString ApplyQtTranslation(const QString& languageName, const QString& fileName);
