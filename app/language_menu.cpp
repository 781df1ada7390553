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
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace {

void ShowCurrentEntry(MainWindow& form)
{
    ListPane& left = form.state().left;
    form.showEntry(left.current(), left);
}

void GetTranslationFiles(MainWindow& form)
{
    const QString folder = LanguageFolder();
    if (!QFileInfo(folder).isDir()) {
        QMessageBox::information(&form, QStringLiteral("Get Lng Files"),
            QStringLiteral("There's No LngFiles to copy - Directory doesn't exist"));
        return;
    }
    QFileDialog box(&form);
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
    Wire(form, "InstallTranslationFiles1", [] {
        InstallLanguageFiles();
        ReadStrings(KeyFile(CurrentLanguageFile()));
    });
    Wire(form, "GetTranslationFiles1", [&form] { GetTranslationFiles(form); });
    Wire(form, "About1", [help] { help->exec(); });
    Wire(form, "EnEnglish1", [&form] {
        ApplyLanguageFile(LanguageFolder() + QStringLiteral("en.lng"));
        ShowCurrentEntry(form);
    });
    Wire(form, "FrFrancais1", [&form] {
        ApplyLanguageFile(LanguageFolder() + QStringLiteral("fr.lng"));
        ShowCurrentEntry(form);
    });
}
