#include "app/desktop_host.h"

#include "app/main_window.h"
#include "core/image_buffer.h"
#include "core/picture_file.h"
#include "lang/string_table.h"
#include "lists/list_pane.h"
#include "lists/ui/list_pane_view.h"
#include "view/picture_view.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include <utility>
#include <vector>

void DesktopHost::showStatus(int index, const QString& text, const ListPane& list, bool ok)
{
    m_form.showStatus(index, text, list, ok);
}

void DesktopHost::showBitmap(const ImageBuffer* picture)
{
    m_form.view()->showCopy(picture);
}

QSize DesktopHost::previewSize(int width, int height) const
{
    return m_form.view()->previewSize(width, height);
}

void DesktopHost::showPreview(ImageBuffer& scaled, int width, int height)
{
    m_form.view()->showPreview(scaled, width, height);
}

bool DesktopHost::endPreview()
{
    return m_form.view()->endPreview();
}

OverwriteAnswer DesktopHost::askOverwrite(const QString& text)
{
    // A warning with the five answers in this order; one role for all keeps the order, which
    // the platform's button layout would otherwise regroup by role. The captions are Qt's own
    // standard-button texts, so they follow Qt's translation like every other box's buttons.
    QMessageBox box(
        QMessageBox::Warning, Str(StringKey::lngwarning), text, QMessageBox::NoButton, &m_form);
    box.setObjectName(QStringLiteral("OverwriteQuestion"));
    const struct {
        const char* caption;
        OverwriteAnswer answer;
    } answers[] = {
        { "&Yes", OverwriteAnswer::Yes },
        { "&No", OverwriteAnswer::No },
        { "Cancel", OverwriteAnswer::Cancel },
        { "N&o to All", OverwriteAnswer::NoToAll },
        { "Yes to &All", OverwriteAnswer::YesToAll },
    };
    std::vector<std::pair<QAbstractButton*, OverwriteAnswer>> buttons;
    for (const auto& a : answers)
        buttons.emplace_back(box.addButton(QCoreApplication::translate("QPlatformTheme", a.caption),
                                 QMessageBox::ActionRole),
            a.answer);
    box.setDefaultButton(static_cast<QPushButton*>(buttons[0].first));
    box.setEscapeButton(buttons[2].first);
    box.exec();
    for (const auto& [button, answer] : buttons)
        if (box.clickedButton() == button) return answer;
    return OverwriteAnswer::Cancel;
}

bool DesktopHost::runSaveDialog(DialogKind kind, const QString& filter, const QString& proposed,
    int filterIndex, bool confirmsOverwrite, QString& chosen, int& chosenFilter)
{
    QFileDialog box(&m_form);
    box.setObjectName(QStringLiteral("SaveDialog1"));
    box.setAcceptMode(QFileDialog::AcceptSave);
    box.setFileMode(QFileDialog::AnyFile);
    box.setOption(QFileDialog::DontConfirmOverwrite, !confirmsOverwrite);
    box.setOption(QFileDialog::DontUseNativeDialog, true);
    const QStringList filters = QtNameFilters(filter);
    box.setNameFilters(filters);
    if (filterIndex >= 1 && filterIndex <= filters.size())
        box.selectNameFilter(filters[filterIndex - 1]);
    const QFileInfo info(proposed);
    box.setDirectory(
        info.path().isEmpty() || !info.isAbsolute() ? m_form.dialogFolder(kind) : info.path());
    box.selectFile(info.fileName());
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return false;
    chosen = box.selectedFiles().constFirst();
    chosenFilter = int(filters.indexOf(box.selectedNameFilter())) + 1;
    RememberFolder(kind, chosen);
    return true;
}

bool DesktopHost::askSaveName(SaveDialogState& dialog, const QString& filter, const QString&)
{
    const QString proposed = ProposedDialogName(dialog.fileName, &IsPictureName, m_lastPictureName,
        QString::fromLatin1(kDefaultOutputName));
    QString chosen;
    int chosenFilter = 0;
    if (!runSaveDialog(
            DialogKind::Output, filter, proposed, dialog.filterIndex, false, chosen, chosenFilter))
        return false;
    dialog.fileName = m_lastPictureName = chosen;
    if (chosenFilter >= 1) dialog.filterIndex = chosenFilter;
    return true;
}

bool DesktopHost::askListSaveName(SaveDialogState& dialog, const QString& filter)
{
    const QString proposed = ProposedDialogName(
        dialog.fileName, &IsListFileName, m_lastListName, QStringLiteral("processlist.txt"));
    QString chosen;
    int chosenFilter = 0;
    if (!runSaveDialog(DialogKind::Lists, filter, proposed, 1, true, chosen, chosenFilter))
        return false;
    if (ExtensionOf(chosen).isEmpty()) {
        const QString ext = ChoiceExtension(filter, chosenFilter);
        chosen += ext.isEmpty() ? QStringLiteral(".txt") : ext;
    }
    dialog.fileName = m_lastListName = chosen;
    return true;
}

bool DesktopHost::askProductName(const QString& filter, const QString& proposed, QString& chosen)
{
    int chosenFilter = 0;
    return runSaveDialog(DialogKind::Output, filter, proposed, 1, true, chosen, chosenFilter);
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

void DesktopHost::runProgress(int position, int count)
{
    m_form.runProgress(position, count);
}

void DesktopHost::setStatusText(int panel, const QString& text)
{
    m_form.setStatusText(panel, text);
}
