#pragma once

#include "app/main_window.h"

#include <QObject>
#include <QTemporaryDir>

#include <memory>

// Qt's own texts and the texts built at run time follow the language chosen in the
// Translations menu.
class QtTranslationTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void frenchTurnsQtButtonsFrenchAndEnglishBack();
    void runtimeTextsFollowTheLanguage();
    void overwriteQuestionInTheChosenLanguage();

private:
    void choose(const char* item);
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MainWindow> m_form;
    QByteArray m_oldData;
};
