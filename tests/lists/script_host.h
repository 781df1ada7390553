#pragma once

#include "lists/list_host.h"
#include "lists/list_pane.h"

#include <QString>

#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// A ListHost that answers questions from a script and records what it was asked and shown.
// A question the script did not expect fails the test and is answered No.
class ScriptHost : public ListHost {
public:
    std::deque<bool> answers;
    std::vector<std::pair<QString, QString>> questions; // caption, text
    std::vector<std::pair<QString, QString>> messages; // caption, text
    std::vector<std::pair<const ListPane*, int>> shown;
    std::vector<std::pair<int, QString>> statusTexts;
    bool active = true;
    int pendingRuns = 0;
    int resets = 0;
    int currentChanges = 0;
    std::function<void()> onPending;

    bool askYesNo(const QString& caption, const QString& text) override
    {
        questions.emplace_back(caption, text);
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected question: " << text.toStdString();
            return false;
        }
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void showMessage(const QString& caption, const QString& text) override
    {
        messages.emplace_back(caption, text);
    }
    bool isMainWindowActive() override { return active; }
    void processPendingInput() override
    {
        ++pendingRuns;
        if (onPending) onPending();
    }
    void showPicture(ListPane& pane, int index) override { shown.emplace_back(&pane, index); }
    void resetPicture() override { ++resets; }
    void currentListChanged(const TwinLists&) override { ++currentChanges; }
    void setStatusText(int panel, const QString& text) override
    {
        statusTexts.emplace_back(panel, text);
    }
};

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
