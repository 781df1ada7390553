/*
 * Maps a language name or file name to a Qt language code and swaps the installed Qt translator to
 * match. ApplyQtTranslation removes the old translator first, then asks LanguageCodeFor for the
 * code and loads the new one, so a later exit without a translation leaves none of its translators
 * installed.
 */
#include "lang/qt_translation.h"

#include "lang/language_folder.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace {

// The translator of Qt's texts now installed, owned by the application object.
QPointer<QTranslator>& Installed()
{
    // A QPointer turns null when the application object deletes its child, so a later call does
    // not delete it again.
    static QPointer<QTranslator> translator;
    return translator;
}

QString CodeOf(QLocale::Language language)
{
    return QLocale::languageToCode(language);
}

} // namespace

QString LanguageCodeFor(const QString& languageName, const QString& fileName)
{
    const QString name = languageName.trimmed();
    if (!name.isEmpty()) {
        for (int i = QLocale::AnyLanguage + 1; i <= QLocale::LastLanguage; ++i) {
            const auto language = QLocale::Language(i);
            if (language == QLocale::C) continue;
            if (name.compare(QLocale::languageToString(language), Qt::CaseInsensitive) == 0
                || name.compare(QLocale(language).nativeLanguageName(), Qt::CaseInsensitive) == 0)
                return CodeOf(language);
        }
    }
    QString base = LanguageNamePart(fileName);
    // Cuts at the first dot, so "fr.x.lng" gives "fr"; without a dot, left(-1) returns the whole
    // name.
    base = base.left(base.indexOf(u'.'));
    const QLocale::Language language = QLocale::codeToLanguage(base);
    if (language == QLocale::AnyLanguage || language == QLocale::C) return {};
    return CodeOf(language);
}

QString ApplyQtTranslation(const QString& languageName, const QString& fileName)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return {};
    QPointer<QTranslator>& installed = Installed();
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    const QString code = LanguageCodeFor(languageName, fileName);
    // English needs no translator, since Qt's source texts are English already.
    if (code.isEmpty() || QLocale(code).language() == QLocale::English) return {};
    auto* translator = new QTranslator(app);
    if (!translator->load(QLocale(code), QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return {};
    }
    installed = translator;
    return code;
}
