#pragma once

#include "app/main_window.h"

#include <QObject>
#include <QTemporaryDir>

#include <memory>

class QAction;

// Faults of the language tools met by a user: edited files replaced without a word, a chosen
// language lost on Close or at the next start, huge values in a file, a name that does not
// exist taken without a question, a fixed-size editor, and the Info Image save dialog's folder.
class LanguageFaultsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void installAsksBeforeReplacingAnEditedFile();
    void chosenLanguageLastsThroughCloseAndRestart();
    void hugeValuesAreCutWhenApplied();
    void getTranslationFilesAsksAboutAMissingName();
    void editorIsAResizableToolWindow();
    void createDialogStartsBesideTheFirstFrame();

private:
    static void restoreBuiltIns();
    void start();
    void restart();
    void shipLanguages();
    QString menuTitle(const char* name) const;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MainWindow> m_form;
    QByteArray m_oldData;
};
