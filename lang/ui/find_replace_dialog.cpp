/*
 * Builds one window that serves as a find box or a replace box, chosen once by the constructor's
 * flag. It does no searching itself: its buttons emit signals, and the receiver reads the text and
 * options back through the getters. The widgets of the replace form stay null in the find form, so
 * code using them has to allow for that.
 */
#include "lang/ui/find_replace_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

FindReplaceDialog::FindReplaceDialog(bool replacing, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(replacing ? QStringLiteral("ReplaceDialog1") : QStringLiteral("FindDialog1"));
    setWindowTitle(replacing ? QStringLiteral("Remplacer") : QStringLiteral("Rechercher"));
    // The user can go on editing the text while the box is open.
    setModal(false);
    auto* outer = new QHBoxLayout(this);
    auto* fields = new QVBoxLayout;
    auto* form = new QFormLayout;
    m_find = new QLineEdit(this);
    form->addRow(QStringLiteral("Rechercher :"), m_find);
    if (replacing) {
        m_replace = new QLineEdit(this);
        form->addRow(QStringLiteral("Remplacer par :"), m_replace);
    }
    fields->addLayout(form);
    if (replacing) {
        m_case = new QCheckBox(QStringLiteral("Respecter la casse"), this);
        m_word = new QCheckBox(QStringLiteral("Mot entier"), this);
        fields->addWidget(m_word);
        fields->addWidget(m_case);
    }
    fields->addStretch(1);
    outer->addLayout(fields, 1);

    auto* buttons = new QVBoxLayout;
    m_findButton = new QPushButton(QStringLiteral("Suivant"), this);
    // Enter in a text field presses this button, so a search can be started from the keyboard.
    m_findButton->setDefault(true);
    buttons->addWidget(m_findButton);
    connect(m_findButton, &QPushButton::clicked, this, &FindReplaceDialog::findNextRequested);
    if (replacing) {
        m_replaceButton = new QPushButton(QStringLiteral("Remplacer"), this);
        m_replaceAllButton = new QPushButton(QStringLiteral("Remplacer tout"), this);
        buttons->addWidget(m_replaceButton);
        buttons->addWidget(m_replaceAllButton);
        connect(m_replaceButton, &QPushButton::clicked, this, &FindReplaceDialog::replaceRequested);
        connect(
            m_replaceAllButton, &QPushButton::clicked, this, &FindReplaceDialog::replaceRequested);
    }
    auto* cancel = new QPushButton(QStringLiteral("Annuler"), this);
    // close() hides the box without deleting it, so the searched text is still there at the next
    // showing.
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    outer->addLayout(buttons);
}

QString FindReplaceDialog::findText() const
{
    return m_find->text();
}

QString FindReplaceDialog::replaceText() const
{
    return m_replace ? m_replace->text() : QString();
}

bool FindReplaceDialog::matchesCase() const
{
    // Without a check box the answer is false, so a find box ignores case.
    return m_case && m_case->isChecked();
}

bool FindReplaceDialog::matchesWholeWord() const
{
    return m_word && m_word->isChecked();
}
