#include "app/language_menu.h"

#include "app/desktop_host.h"
#include "app/help_window.h"
#include "app/main_window.h"
#include "lang/key_file.h"
#include "lang/language_folder.h"
#include "lang/string_table_io.h"
#include "lang/ui/language_file_editor.h"
#include "lang/ui/translation_window.h"
#include "lang/ui/window_texts.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <optional>

namespace {

void ShowCurrentEntry(MainWindow& form)
{
    ListPane& left = form.state().left;
    form.showEntry(left.current(), left);
}

// The folder chooser of "Get translation files...": the file name itself is not used, so a
// name that does not exist is asked about before its folder is taken; No goes back to the
// dialog.
class LanguageFolderDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        const QStringList chosen = selectedFiles();
        if (!chosen.isEmpty()) {
            const QFileInfo file(chosen.constFirst());
            if (!file.exists() && file.dir().exists()
                && QMessageBox::question(this, QStringLiteral("Get Lng Files"),
                       QStringLiteral("%1 does not exist.\nCopy the language files into %2?")
                           .arg(file.fileName(), QDir::toNativeSeparators(file.absolutePath())),
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
                    != QMessageBox::Yes)
                return;
        }
        QFileDialog::accept();
    }
};

void GetTranslationFiles(MainWindow& form)
{
    const QString folder = LanguageFolder();
    if (!QFileInfo(folder).isDir()) {
        QMessageBox::information(&form, QStringLiteral("Get Lng Files"),
            QStringLiteral("There's No LngFiles to copy - Directory doesn't exist"));
        return;
    }
    LanguageFolderDialog box(&form);
    box.setOption(QFileDialog::DontUseNativeDialog, true);
    box.setOption(QFileDialog::DontConfirmOverwrite, true);
    box.setAcceptMode(QFileDialog::AcceptSave);
    box.setFileMode(QFileDialog::AnyFile);
    box.setNameFilters(QtNameFilters(QStringLiteral("*.lng|*.lng|*.*|*.*")));
    box.selectFile(QStringLiteral("lng"));
    box.setSizeGripEnabled(true);
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return;
    CopyLanguageFiles(folder, QFileInfo(box.selectedFiles().constFirst()).absolutePath());
}

// "Install translation files...": a file the user changed is replaced only when they say so,
// through the overwrite question (Yes to All and No to All answer for the files that follow).
void InstallTranslationFiles(MainWindow& form)
{
    std::optional<ChangedLanguageFile> forAll;
    InstallLanguageFiles([&form, &forAll](const QString& path) {
        if (forAll) return *forAll;
        const QString text = QStringLiteral(
            "%1\ndiffers from the language file that comes with the program.\nReplace it? "
            "Its changes would be lost.")
                                 .arg(QDir::toNativeSeparators(path));
        switch (form.host().askOverwrite(text)) {
        case OverwriteAnswer::Yes:
            return ChangedLanguageFile::Replace;
        case OverwriteAnswer::YesToAll:
            forAll = ChangedLanguageFile::Replace;
            return ChangedLanguageFile::Replace;
        case OverwriteAnswer::No:
            return ChangedLanguageFile::Keep;
        case OverwriteAnswer::NoToAll:
            forAll = ChangedLanguageFile::Keep;
            return ChangedLanguageFile::Keep;
        case OverwriteAnswer::Cancel:
            break;
        }
        return ChangedLanguageFile::Stop;
    });
    ReadStrings(KeyFile(CurrentLanguageFile()));
}

// "En-English", "Fr-Français": applies the language and makes it the current language file,
// so that the choice lasts, and the translation window's list goes back to current.lng. A
// current.lng whose texts no other language file holds is replaced only when the user says so;
// kept, the language holds for this run only.
void ChooseLanguage(MainWindow& form, TranslationWindow& translations, const QString& name)
{
    const QString file = LanguageFolder() + name;
    const QString current = CurrentLanguageFile();
    ApplyLanguageFile(file);
    ShowCurrentEntry(form);
    if (!QFileInfo(file).isFile()) return;
    if (IsOnlyCopy(current)
        && !form.host().askYesNo(QStringLiteral("Translations"),
            QStringLiteral("%1\nholds texts that no other language file has.\nReplace it by "
                           "%2 so that the next starts come back to it? Its changes would be "
                           "lost.")
                .arg(QDir::toNativeSeparators(current), name)))
        return;
    if (ReplaceWithCopy(file, current)) translations.setPreselectedName(LanguageNamePart(current));
}

void Wire(MainWindow& form, const char* name, std::function<void()> handler)
{
    QAction* a = form.action(QLatin1String(name));
    if (!a) return;
    a->setEnabled(true);
    QObject::connect(a, &QAction::triggered, &form, [handler = std::move(handler)] { handler(); });
}

} // namespace

void StartLanguage()
{
    if (!QFileInfo::exists(CurrentLanguageFile())) InstallLanguageFiles();
    ApplyLanguageFile(CurrentLanguageFile());
}

void AttachLanguageTools(MainWindow& form)
{
    auto* translations = new TranslationWindow(&form);
    translations->hide();
    auto* editor = new LanguageFileEditor(&form);
    editor->hide();
    auto* help = new HelpWindow(&form);
    help->hide();

    Wire(form, "Translate1", [&form, translations] {
        translations->exec();
        ShowCurrentEntry(form);
    });
    Wire(form, "InstallTranslationFiles1", [&form] { InstallTranslationFiles(form); });
    Wire(form, "GetTranslationFiles1", [&form] { GetTranslationFiles(form); });
    Wire(form, "About1", [help] { help->exec(); });
    Wire(form, "EnEnglish1",
        [&form, translations] { ChooseLanguage(form, *translations, QStringLiteral("en.lng")); });
    Wire(form, "FrFrancais1",
        [&form, translations] { ChooseLanguage(form, *translations, QStringLiteral("fr.lng")); });
}
