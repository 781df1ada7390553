#include "app/desktop_host.h"

#include "app/form_main.h"
#include "core/image_buffer.h"
#include "lists/ui/list_pane_view.h"
#include "view/picture_view.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

QStringList QtNameFilters(const QString& filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(u';', Qt::SkipEmptyParts)) {
            patterns << p;
            if (p.toLower() != p) patterns << p.toLower();
        }
        out << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(u' '));
    }
    return out;
}

void DesktopHost::showStatus(int index, const QString& text, const ListPane& list, bool ok)
{
    m_form.showStatus(index, text, list, ok);
}

void DesktopHost::showBitmap(const ImageBuffer* picture)
{
    m_form.view()->showCopy(picture);
}

OverwriteAnswer DesktopHost::askOverwrite(const QString& text)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Velunar"), text,
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel | QMessageBox::NoToAll
            | QMessageBox::YesToAll,
        &m_form);
    box.setObjectName(QStringLiteral("OverwriteQuestion"));
    switch (box.exec()) {
    case QMessageBox::Yes:
        return OverwriteAnswer::Yes;
    case QMessageBox::No:
        return OverwriteAnswer::No;
    case QMessageBox::NoToAll:
        return OverwriteAnswer::NoToAll;
    case QMessageBox::YesToAll:
        return OverwriteAnswer::YesToAll;
    default:
        return OverwriteAnswer::Cancel;
    }
}

bool DesktopHost::askSaveName(
    SaveDialogState& dialog, const QString& filter, const QString& defaultExtension)
{
    QFileDialog box(&m_form);
    box.setObjectName(QStringLiteral("SaveDialog1"));
    box.setAcceptMode(QFileDialog::AcceptSave);
    box.setFileMode(QFileDialog::AnyFile);
    box.setOption(QFileDialog::DontConfirmOverwrite, true);
    box.setOption(QFileDialog::DontUseNativeDialog, true);
    const QStringList filters = QtNameFilters(filter);
    box.setNameFilters(filters);
    box.setDefaultSuffix(defaultExtension);
    const int index = dialog.filterIndex;
    if (index >= 1 && index <= filters.size()) box.selectNameFilter(filters[index - 1]);
    const QFileInfo info(dialog.fileName);
    box.setDirectory(
        info.path().isEmpty() || !info.isAbsolute() ? QDir::currentPath() : info.path());
    box.selectFile(info.fileName());
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return false;
    dialog.fileName = box.selectedFiles().constFirst();
    const int chosen = int(filters.indexOf(box.selectedNameFilter()));
    if (chosen >= 0) dialog.filterIndex = chosen + 1;
    return true;
}

bool DesktopHost::askText(const QString& caption, const QString& prompt, QString& value)
{
    QInputDialog box(&m_form);
    box.setWindowTitle(caption);
    box.setLabelText(prompt);
    box.setTextValue(value);
    if (box.exec() != QDialog::Accepted) return false;
    value = box.textValue();
    return true;
}

bool DesktopHost::askYesNo(const QString& caption, const QString& text)
{
    m_form.lowerTopWindows(true);
    const bool yes = QMessageBox::question(&m_form, caption, text,
                         QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
        == QMessageBox::Yes;
    m_form.lowerTopWindows(false);
    return yes;
}

void DesktopHost::showMessage(const QString& caption, const QString& text)
{
    QMessageBox::information(&m_form, caption, text);
}

bool DesktopHost::isMainWindowActive()
{
    const QWidget* active = QApplication::activeWindow();
    return active == nullptr || active == &m_form;
}

void DesktopHost::processPendingInput()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void DesktopHost::showPicture(ListPane& pane, int index)
{
    m_form.showEntry(index, pane);
}

void DesktopHost::resetPicture()
{
    m_form.view()->resetPicture();
}

void DesktopHost::paneChanged(const ListPane& pane)
{
    m_form.paneChanged(pane);
}

void DesktopHost::currentListChanged(const TwinLists&)
{
    m_form.currentListChanged();
}

void DesktopHost::setBusy(bool busy)
{
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void DesktopHost::setStatusText(int panel, const QString& text)
{
    m_form.setStatusText(panel, text);
}
