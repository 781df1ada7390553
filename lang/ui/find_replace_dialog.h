#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

// The editor's non-modal find box, or with replacing its replace box: the searched text,
// "Suivant" and, for replacing, the replacement, match case, whole word, "Remplacer" and
// "Remplacer tout". The find box has neither option and always searches forward.
class FindReplaceDialog : public QDialog {
    Q_OBJECT
public:
    FindReplaceDialog(bool replacing, QWidget* parent);

    QString findText() const;
    QString replaceText() const;
    bool matchesCase() const;
    bool matchesWholeWord() const;
    QLineEdit* findEdit() const { return m_find; }
    QLineEdit* replaceEdit() const { return m_replace; }
    QPushButton* findButton() const { return m_findButton; }
    QPushButton* replaceButton() const { return m_replaceButton; }
    QPushButton* replaceAllButton() const { return m_replaceAllButton; }

signals:
    void findNextRequested();
    void replaceRequested();

private:
    QLineEdit* m_find = nullptr;
    QLineEdit* m_replace = nullptr;
    QCheckBox* m_case = nullptr;
    QCheckBox* m_word = nullptr;
    QPushButton* m_findButton = nullptr;
    QPushButton* m_replaceButton = nullptr;
    QPushButton* m_replaceAllButton = nullptr;
};
