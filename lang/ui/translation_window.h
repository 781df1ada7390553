#pragma once

#include <QDialog>

class QListWidget;
class QPushButton;
class QToolButton;

// The translation window: lists the language files of the per-user folder and lets the user
// preview ("Appliquer", double click), edit ("Editer"), create ("Créer...") and choose one. Only
// the Close button makes a file the current language; Cancel (or Escape) goes back to it;
// closing by the title bar leaves the previews in force.
class TranslationWindow : public QDialog {
    Q_OBJECT
public:
    explicit TranslationWindow(QWidget* parent = nullptr);

    // The name, without folder, of the file the list preselects ("current.lng" at first).
    const QString& preselectedName() const { return m_preselected; }
    // Sets the name the list preselects (a language chosen elsewhere became current.lng).
    void setPreselectedName(const QString& name) { m_preselected = name; }
    // The selected entry's text, or "current.lng" when nothing is selected.
    QString selectedName() const;
    // Fills the list from the language folder and selects the preselected name.
    void refreshList();

    QListWidget* list() const { return m_list; }
    QToolButton* editButton() const { return m_edit; }
    QToolButton* applyButton() const { return m_apply; }
    QToolButton* createButton() const { return m_create; }
    QPushButton* closeButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }

    void applySelected();
    void editSelected();
    void createFile();
    void closeClicked();
    void cancelClicked();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* m_edit = nullptr;
    QToolButton* m_apply = nullptr;
    QToolButton* m_create = nullptr;
    QListWidget* m_list = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_ok = nullptr;
    QString m_preselected;
};
