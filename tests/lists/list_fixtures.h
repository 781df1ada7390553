#pragma once

#include "lists/list_pane.h"
#include "test_support.h"

#include <QString>

#include <string>
#include <vector>

#include <gtest/gtest.h>

// The test host of the list commands: a question the script did not expect fails the test and
// is answered No.
inline ScriptedHost ListTestHost()
{
    ScriptedHost host;
    host.onUnscriptedQuestion = [](const QString& text) {
        ADD_FAILURE() << "unexpected question: " << text.toStdString();
    };
    return host;
}

// A pane from a compact description: one string per entry, "name" followed by flags:
// 'c' ticked, 'd' disabled, 'h' highlighted; e.g. "a:ch" is a ticked, enabled, highlighted "a".
inline ListPane MakePane(std::initializer_list<const char*> descriptions)
{
    ListPane pane;
    for (const char* description : descriptions) {
        const QString s = QString::fromUtf8(description);
        const qsizetype colon = s.indexOf(u':');
        const QString name = colon < 0 ? s : s.left(colon);
        const QString flags = colon < 0 ? QString() : s.mid(colon + 1);
        const int i = pane.append(name, flags.contains(u'c'), !flags.contains(u'd'));
        pane.entry(i).highlighted = flags.contains(u'h');
    }
    return pane;
}

// The pane written back in the same form, for readable comparisons.
inline std::vector<std::string> Describe(const ListPane& pane)
{
    std::vector<std::string> out;
    for (const ListEntry& e : pane.entries()) {
        QString s = e.fileName;
        QString flags;
        if (e.checked) flags += u'c';
        if (!e.enabled) flags += u'd';
        if (e.highlighted) flags += u'h';
        if (!flags.isEmpty()) s += u':' + flags;
        out.push_back(s.toStdString());
    }
    return out;
}

using Names = std::vector<std::string>;
