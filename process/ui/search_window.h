#pragma once

#include "process/lum_search.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QToolButton;
class UpDown;

// "Search Parameters:" (SearchWindow, design name TFormSearch): the values of the luminosity
// search, " Save ? " with the output name, and "Clear Right List". Modal; the values stay between
// searches in the SearchDialogState it is shown on.
class SearchWindow : public QDialog {
    Q_OBJECT
public:
    explicit SearchWindow(QWidget* parent = nullptr);

    // Shows the window on the state's values; on OK, writes the boxes back and returns true.
    bool ask(SearchDialogState& state);
    // The values the window keeps between searches.
    SearchDialogState& dialogState() { return m_dialog; }

    // The boxes in the order of SearchParameters' fields.
    static constexpr int kValueCount = 8;
    QLineEdit* valueBox(int index) const { return m_boxes[index]; }
    UpDown* valueArrows(int index) const { return m_arrows[index]; }
    QCheckBox* saveBox() const { return m_save; }
    QLineEdit* nameBox() const { return m_name; }
    QToolButton* browseButton() const { return m_browse; }
    QToolButton* clearRightButton() const { return m_clearRight; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }

signals:
    void clearRightRequested();

private:
    void browse();
    void showNameControls(bool on);

    SearchDialogState m_dialog;
    QLineEdit* m_boxes[kValueCount] = {};
    UpDown* m_arrows[kValueCount] = {};
    QCheckBox* m_save;
    QLineEdit* m_name;
    QToolButton* m_browse;
    QToolButton* m_clearRight;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};
