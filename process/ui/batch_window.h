#pragma once

#include "process/batch_ops.h"
#include "process/picture_info.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QToolButton;

// "Batch Operations:" (BatchWindow, design name TFormFactor): the operation, its reference file,
// factor and offset, with the preview, the original and the run over every ticked entry. Non-
// modal and kept on top of its parent; it keeps its values between showings. The window holds
// the inputs; what the buttons start is the owner's, through the signals.
class BatchWindow : public QDialog {
    Q_OBJECT
public:
    explicit BatchWindow(QWidget* parent = nullptr);

    // Selects the operation and sets the window up for it: factor range and default, offset 0,
    // the reference controls shown exactly when the operation needs a reference.
    void chooseOperation(BatchOperation op);
    BatchOperation operation() const;
    // The operation's inputs: the name box, the factor and offset scroll bar positions.
    BatchInputs inputs() const;
    // Set by "Processed Image", cleared by "Apply to All" (FprocessOne).
    bool processesOne() const { return m_processOne; }
    // The power read from the last power mask created from this window (Fpower).
    double power() const { return m_power; }
    // A picture was created in the Info Image window for this window: its name becomes the
    // reference; with Power chosen the power is read from its level (div 10) and the factor set
    // to the Power default for it.
    void maskCreated(const QString& fileName, ColourValue colour);

    // "Processed Image" and "Apply to All", as the buttons do them.
    void preview();
    void applyToAll();

    QComboBox* functionBox() const { return m_function; }
    QLabel* fileNameLabel() const { return m_fileLabel; }
    QLineEdit* fileNameBox() const { return m_fileName; }
    QToolButton* browseButton() const { return m_browse; }
    QToolButton* createButton() const { return m_create; }
    QLineEdit* factorBox() const { return m_factorBox; }
    QScrollBar* factorBar() const { return m_factorBar; }
    QToolButton* factorDefaultButton() const { return m_factorDefault; }
    QLineEdit* offsetBox() const { return m_offsetBox; }
    QScrollBar* offsetBar() const { return m_offsetBar; }
    QToolButton* offsetDefaultButton() const { return m_offsetDefault; }
    QPushButton* originalButton() const { return m_original; }
    QPushButton* processedButton() const { return m_processed; }
    QPushButton* applyToAllButton() const { return m_applyAll; }
    QPushButton* closeButton() const { return m_close; }

signals:
    void previewRequested();
    void applyToAllRequested();
    void originalRequested();
    void createMaskRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The factor's default (caption and box), with the scroll bar held at its nearest bound.
    void showFactor(int factor);
    // Reads a number box on key release into its scroll bar, holding it within the range.
    void checkBox(QLineEdit* box, QScrollBar* bar);
    void browse();

    QComboBox* m_function;
    QLabel* m_fileLabel;
    QLineEdit* m_fileName;
    QToolButton* m_browse;
    QToolButton* m_create;
    QLineEdit* m_factorBox;
    QScrollBar* m_factorBar;
    QToolButton* m_factorDefault;
    QLineEdit* m_offsetBox;
    QScrollBar* m_offsetBar;
    QToolButton* m_offsetDefault;
    QPushButton* m_original;
    QPushButton* m_processed;
    QPushButton* m_applyAll;
    QPushButton* m_close;
    int m_defaultFactor = 1;
    bool m_processOne = false;
    double m_power = 0.0;
};
