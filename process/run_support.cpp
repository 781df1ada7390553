#include "process/run_support.h"

#include <QString>

StatusPanel0 StatusPanel0For(int index, int entryCount, bool ok)
{
    if (ok && index >= 0 && index < entryCount)
        return { QStringLiteral("%1/%2").arg(index + 1).arg(entryCount), false };
    const int a = index < 0 ? -index : index;
    return { a < entryCount ? QString::number(a) : QString(), true };
}

void ShowBitmap(MainState& state, RunHost& host, const ImageBuffer* picture, bool force)
{
    if (!force && !state.FShowProcess) return;
    host.ShowPicture(picture);
}

void MarkFailed(MainState&, RunHost& host, int index, ListPane& list)
{
    list.markFailed(index);
    host.RepaintList(list);
    host.ProcessPendingInput();
}

void MarkValid(MainState&, RunHost& host, int index, ListPane& list)
{
    list.markValid(index);
    host.RepaintList(list);
    host.ProcessPendingInput();
}

void MakeLeftListCurrent(MainState& state, RunHost& host)
{
    state.FcurrentListBox = &state.ListBox1;
    host.CurrentListChanged();
}

void RunKernelContext::faderStatus(const char* pattern, int index, int amount)
{
    m_host.SetStatusText(1, QString::asprintf(pattern, index, amount));
    m_host.ProcessPendingInput();
}

void RunKernelContext::message(const QString& caption, const QString& text)
{
    m_host.ShowMessage(caption, text);
}
