#pragma once

#include "app/form_main.h"
#include "lists/list_pane.h"

#include <QAction>
#include <QStringList>
#include <QTest>

// "name:flags" per entry: c ticked, d disabled, h highlighted.
inline QStringList States(const ListPane& pane)
{
    QStringList out;
    for (const ListEntry& e : pane.entries())
        out << FileNamePart(e.fileName) + u':' + QLatin1String(e.checked ? "c" : "")
                + QLatin1String(e.enabled ? "" : "d") + QLatin1String(e.highlighted ? "h" : "");
    return out;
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
