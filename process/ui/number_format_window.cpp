/*
 * Builds the dialog in code and reads and writes the digit count and the tick straight through its
 * two widgets, which are the sole store of those values. OK and Cancel just end the dialog with a
 * result. Neither puts earlier values back, so what was edited before a Cancel stays in the
 * widgets until the caller or Default sets them again.
 */
#include "process/ui/number_format_window.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

NumberFormatWindow::NumberFormatWindow(QWidget* parent)
    : QDialog(parent)
    , m_digits(new QSpinBox)
    , m_autoAdapt(new QCheckBox(QStringLiteral("AutoAdapt  Number Format to File Count")))
    , m_ok(new QPushButton(QStringLiteral("OK")))
    , m_cancel(new QPushButton(QStringLiteral("Cancel")))
    , m_default(new QPushButton(QStringLiteral("Default")))
{
    setObjectName(QStringLiteral("FormNumFormat"));
    setWindowTitle(QStringLiteral("FileName Num Format"));
    setModal(true);

    auto* label = new QLabel(QStringLiteral("Count of Digits Number:"));
    label->setObjectName(QStringLiteral("Label1"));
    label->setBuddy(m_digits);
    m_digits->setObjectName(QStringLiteral("SpinEdit1"));
    // Set before setDefaults() fills the box, since QSpinBox forces values into its current range:
    // here setDigits(12) ends as 10 and setDigits(0) as 1.
    m_digits->setRange(1, 10);
    m_autoAdapt->setObjectName(QStringLiteral("CheckBox1"));
    m_ok->setObjectName(QStringLiteral("BitBtnOk"));
    m_ok->setDefault(true);
    m_cancel->setObjectName(QStringLiteral("BitBtnCancel"));
    m_default->setObjectName(QStringLiteral("ButtonDefault"));
    // With autoDefault off, Enter still presses OK when the focus is on this button.
    m_default->setAutoDefault(false);

    auto* count = new QHBoxLayout;
    count->addWidget(label);
    count->addWidget(m_digits);
    count->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_default);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(count);
    layout->addWidget(m_autoAdapt);
    layout->addLayout(buttons);

    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_default, &QPushButton::clicked, this, &NumberFormatWindow::setDefaults);
    setDefaults();
}

int NumberFormatWindow::digits() const
{
    return m_digits->value();
}

void NumberFormatWindow::setDigits(int digits)
{
    m_digits->setValue(digits);
}

bool NumberFormatWindow::isAutoAdapt() const
{
    return m_autoAdapt->isChecked();
}

void NumberFormatWindow::setAutoAdapt(bool on)
{
    m_autoAdapt->setChecked(on);
}

void NumberFormatWindow::setDefaults()
{
    // The dialog stays open, so the caller gets these values after OK.
    setDigits(kDefaultDigits);
    setAutoAdapt(true);
}
