#pragma once

#include "app/main_window.h"
#include "lists/list_pane.h"
#include "lists/ui/list_pane_view.h"

#include <QAction>
#include <QDir>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// "name:flags" per entry: c ticked, d disabled, h highlighted.
inline QStringList States(const ListPane& pane)
{
    QStringList out;
    for (const ListEntry& e : pane.entries())
        out << FileNamePart(e.fileName) + u':' + QLatin1String(e.checked ? "c" : "")
                + QLatin1String(e.enabled ? "" : "d") + QLatin1String(e.highlighted ? "h" : "");
    return out;
}

// The file-name parts of a pane's entries.
inline QStringList Names(const ListPane& pane)
{
    QStringList out;
    for (const ListEntry& e : pane.entries())
        out << FileNamePart(e.fileName);
    return out;
}

// A click on a row's text.
inline void ClickRow(ListPaneView* view, int row, Qt::KeyboardModifiers mods = {})
{
    const QRect r = view->visualRect(view->model()->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, r.center() + QPoint(20, 0));
}

// Triggers a menu or tool bar action of the main window by its object name; it must exist
// and be enabled.
inline void Trigger(MainWindow& form, const char* name)
{
    QAction* a = form.action(QLatin1String(name));
    QVERIFY2(a, name);
    QVERIFY2(a->isEnabled(), name);
    a->trigger();
}

// A fresh temporary folder as the current folder, nothing remembered from earlier windows,
// and a new main window shown and active.
inline void OpenMainWindow(std::unique_ptr<QTemporaryDir>& dir, std::unique_ptr<MainWindow>& form)
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QDir::setCurrent(dir->path());
    QSettings().clear();
    form = std::make_unique<MainWindow>();
    form->show();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
}
