/*
 * Carries the texts of the program's windows to and from language files, which are read and
 * written through KeyFile. Writing collects the known windows in a fixed order and stores each
 * one's texts under sections built from object names; applying looks the same sections up and sets
 * what it finds on the live controls. Both directions walk a window twice, first its named direct
 * children and then the named objects at any depth, with the same type tests in the same order.
 * The two walks must stay in step, since a key written by one and not read by the other is lost.
 * Object names are therefore part of the file format.
 */
#include "lang/ui/window_texts.h"

#include "lang/key_file.h"
#include "lang/language_folder.h"
#include "lang/qt_translation.h"
#include "lang/string_table_io.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>
#include <functional>

namespace {

// The position in this array is the rank ProgramWindows sorts by, so it fixes the order of the
// windows in a written file and the order in which they are applied. A window whose objectName is
// not here is neither written nor translated.
const char* const kWindowNames[] = { "FormMain", "FormCreateImg", "FormFactor", "FormSearch",
    "FormNumFormat", "LngForm", "FormProcess", "FormSample", "FormPixValue", "FormEdit",
    "FormVirtualShellExplorer", "FormRGBAlign", "FormAbout" };

// Exact, case-sensitive match: "FormMain" gives 0, "FormAbout" gives 12, and an unknown or empty
// name gives -1, which ProgramWindows takes as "not one of ours".
int WindowRank(const QString& name)
{
    for (int i = 0; i < int(std::size(kWindowNames)); ++i)
        if (name == QLatin1String(kWindowNames[i])) return i;
    return -1;
}

// These key names are shared by CaptureWindow and ApplyWindow. Changing one makes the values in
// existing language files unreachable.
const QString kCaption = QStringLiteral("Caption");
const QString kHint = QStringLiteral("Hint");
const QString kText = QStringLiteral("Text");
const QString kItemsCount = QStringLiteral("ItemsCount");
// More items than any list of choices shows, more lines and characters than any text box of the
// windows holds (the help text has a few hundred lines): larger counts in a file are taken as
// this many and a longer text is cut, so that a few bytes cannot ask for billions of empty
// lines, nor a large file hold the windows up laying its text out.
constexpr int kMaxItems = 1024;
// Checked against the running length in UTF-16 units (kMaxMemoText, 1048576) as well as against
// this line count; whichever is reached first ends the text.
constexpr int kMaxMemoLines = 16384;
// Where a memo's text names the program's version.
const QLatin1String kVersionMark("%VERSION%");
constexpr qsizetype kMaxMemoText = qsizetype(1) << 20;

// Caps from above only. With a cap of 1024, a count of 5000 becomes 1024, while a missing key
// gives 0 and -3 stays -3; callers must treat zero and negative counts as "no items", as their
// loops do.
int countOf(const KeyFile& doc, const QString& section, int cap)
{
    return std::min(doc.readInteger(section, kItemsCount, 0), cap);
}
const QString kItemIndex = QStringLiteral("ItemIndex");

QString LineKey(int line)
{
    return QStringLiteral("Lines%1").arg(line, 3, 10, QLatin1Char('0'));
}

// Unlike line keys, item numbers are not padded: item 7 is "ItemsString7".
QString ItemKey(int item)
{
    return QStringLiteral("ItemsString%1").arg(item);
}

// The object name becomes part of the section name, so an unnamed object has no place in the file.
// Names starting with "qt_" belong to children that Qt creates inside its own widgets.
bool IsCaptured(const QObject* object)
{
    const QString& name = object->objectName();
    return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
}

// The status tip follows the hint only where the action already has one, so an action without a
// status tip does not gain one from a translation.
void SetActionHint(QAction* action, const QString& hint)
{
    action->setToolTip(hint);
    if (!action->statusTip().isEmpty()) action->setStatusTip(hint);
}

// Splitting an empty string would give one empty line; returning an empty list instead makes an
// empty box count 0 lines, which ApplyWindow reads as "leave the box alone".
QStringList PlainLines(const QPlainTextEdit* box)
{
    const QString text = box->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

// The buttons of a radio group: a group box whose items are its radio buttons.
QList<QRadioButton*> RadioItems(const QGroupBox* box)
{
    // Positions in this list are the item numbers in the file, so adding or reordering radio
    // buttons changes which stored text each one gets.
    return box->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
}

// Calls visit for every object the window holds, depth first in creation order, without
// entering other windows (dialogs parented to it) or status bars.
void ForEachOwned(QObject* parent, const std::function<void(QObject*)>& visit)
{
    // The loop runs over the parent's live child list, so visit must not add or remove children of
    // that parent. Changing what lies below the visited child is fine, because its own children
    // are listed only after visit returns.
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        // A menu counts as a window in Qt because it is a popup, so it needs this exception or its
        // title and items would be skipped. Skipping an object here skips everything below it too.
        if (widget && widget->isWindow() && !qobject_cast<QMenu*>(widget)) continue;
        if (qobject_cast<QStatusBar*>(child)) continue;
        // Unnamed objects are visited as well; the visitors do the name test. A named control
        // inside an unnamed container is thus still reached.
        visit(child);
        ForEachOwned(child, visit);
    }
}

// Status bars are not filtered here; both callers skip them themselves.
QList<QWidget*> DirectChildren(QWidget* window)
{
    QList<QWidget*> out;
    for (QObject* child : window->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && !widget->isWindow() && IsCaptured(widget)) out << widget;
    }
    return out;
}

} // namespace

QList<QWidget*> ProgramWindows()
{
    QList<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (WindowRank(w->objectName()) >= 0) windows << w;
    // Two "FormEdit" windows with serials 3 and 5 come out in that order. A window without the
    // property counts as 0, and the stable sort leaves equal windows in the order Qt listed them.
    std::stable_sort(windows.begin(), windows.end(), [](QWidget* a, QWidget* b) {
        const int ra = WindowRank(a->objectName());
        const int rb = WindowRank(b->objectName());
        if (ra != rb) return ra < rb;
        return a->property("creationSerial").toInt() < b->property("creationSerial").toInt();
    });
    return windows;
}

// Sections are keyed by the window's name and the control's name without the path between them.
// Two controls of one name in a window would share a section, and so do all windows of the same
// name.
void CaptureWindow(KeyFile& doc, QWidget* window)
{
    const QString name = window->objectName();
    doc.writeString(name, kCaption, window->windowTitle());
    const QString prefix = name + u'.';

    for (QWidget* child : DirectChildren(window)) {
        if (qobject_cast<QStatusBar*>(child)) continue;
        const QString section = prefix + child->objectName();
        if (auto* button = qobject_cast<QPushButton*>(child))
            doc.writeString(section, kCaption, button->text());
        else if (auto* edit = qobject_cast<QLineEdit*>(child))
            doc.writeString(section, kText, edit->text());
        // Written for every named direct child, whatever its type. A tool button, check box, label
        // or combo box is met again in the second pass, which takes its hint from the same tool
        // tip.
        doc.writeString(section, kHint, child->toolTip());
        if (auto* memo = qobject_cast<QPlainTextEdit*>(child)) {
            const QStringList lines = PlainLines(memo);
            doc.writeInteger(section, kItemsCount, int(lines.size()));
            // The program's version stays a placeholder in language files, so a file written
            // by one version reads right in the next.
            for (int i = 0; i < lines.size(); ++i)
                doc.writeString(section, LineKey(i),
                    QString(lines.at(i)).replace(QLatin1String(VELUNAR_VERSION), kVersionMark));
        }
    }

    // Returning from this visitor skips only the object at hand; ForEachOwned still goes on into
    // its children.
    ForEachOwned(window, [&](QObject* object) {
        if (!IsCaptured(object)) return;
        const QString section = prefix + object->objectName();
        if (auto* menu = qobject_cast<QMenu*>(object)) {
            doc.writeString(section, kCaption, menu->title());
            // The hint of a menu lives on the action that opens it, which is also where
            // ApplyWindow puts it back.
            doc.writeString(section, kHint, menu->menuAction()->toolTip());
        } else if (auto* action = qobject_cast<QAction*>(object)) {
            if (action->isSeparator() || qobject_cast<QWidgetAction*>(action)) return;
            doc.writeString(section, kCaption, action->text());
            // QAction::toolTip() falls back to the action's text when no tip was set, so such an
            // action gets a hint made from its caption.
            doc.writeString(section, kHint, action->toolTip());
        } else if (qobject_cast<QToolButton*>(object) || qobject_cast<QCheckBox*>(object)) {
            auto* button = static_cast<QAbstractButton*>(object);
            doc.writeString(section, kCaption, button->text());
            doc.writeString(section, kHint, button->toolTip());
        } else if (auto* label = qobject_cast<QLabel*>(object)) {
            doc.writeString(section, kCaption, label->text());
            doc.writeString(section, kHint, label->toolTip());
        } else if (auto* combo = qobject_cast<QComboBox*>(object)) {
            doc.writeString(section, kHint, combo->toolTip());
            doc.writeInteger(section, kItemsCount, combo->count());
            for (int i = 0; i < combo->count(); ++i)
                doc.writeString(section, ItemKey(i), combo->itemText(i));
            doc.writeInteger(section, kItemIndex, combo->currentIndex());
        } else if (auto* box = qobject_cast<QGroupBox*>(object)) {
            doc.writeString(section, kCaption, box->title());
            const QList<QRadioButton*> items = RadioItems(box);
            // A plain group box has only its title stored in this pass; items and an index are for
            // boxes that hold radio buttons.
            if (items.isEmpty()) return;
            doc.writeString(section, kHint, box->toolTip());
            doc.writeInteger(section, kItemsCount, int(items.size()));
            // With three buttons and the second one checked, the file gets ItemsCount 3 and
            // ItemIndex 1. With none checked it gets -1, which ApplyWindow ignores.
            int checked = -1;
            for (int i = 0; i < items.size(); ++i) {
                doc.writeString(section, ItemKey(i), items.at(i)->text());
                if (items.at(i)->isChecked()) checked = i;
            }
            doc.writeInteger(section, kItemIndex, checked);
        }
    });
}

void ApplyWindow(const KeyFile& doc, QWidget* window)
{
    const QString name = window->objectName();
    const QString caption = CutLanguageText(doc.readString(name, kCaption, QString()));
    // The caption decides for the whole window: without it no control is touched. This holds for
    // "FormMain" too, although its title is then not set.
    if (caption.isEmpty()) return;
    if (name != QLatin1String("FormMain")) window->setWindowTitle(caption);
    const QString prefix = name + u'.';
    // A missing key reads as an empty string, so "missing" and "empty" are the same to the tests
    // below.
    const auto text = [&](const QString& section, const QString& key) {
        return CutLanguageText(doc.readString(section, key, QString()));
    };

    for (QWidget* child : DirectChildren(window)) {
        if (qobject_cast<QStatusBar*>(child)) continue;
        const QString section = prefix + child->objectName();
        if (const QString hint = text(section, kHint); !hint.isEmpty()) child->setToolTip(hint);
        if (auto* button = qobject_cast<QPushButton*>(child)) {
            if (const QString c = text(section, kCaption); !c.isEmpty()) button->setText(c);
        } else if (auto* edit = qobject_cast<QLineEdit*>(child)) {
            if (const QString t = text(section, kText); !t.isEmpty()) edit->setText(t);
        } else if (auto* memo = qobject_cast<QPlainTextEdit*>(child)) {
            const int count = countOf(doc, section, kMaxMemoLines);
            if (count > 0) {
                // A missing line key is an empty line: taking the box's text for it would let
                // a small file multiply the text by its count, and again at every apply.
                QString lines;
                // The length is tested before each line is added, so the text can pass the limit
                // by the last line added; the cut below takes that off. With count 3, "a" in
                // Lines000, nothing in Lines001 and "c" in Lines002, the box gets "a", an empty
                // line and "c".
                for (int i = 0; i < count && lines.size() < kMaxMemoText; ++i) {
                    if (i > 0) lines += u'\n';
                    lines += text(section, LineKey(i));
                }
                if (lines.size() > kMaxMemoText) {
                    // A character outside the basic plane takes two units. If unit 1048575, the
                    // last one kept, is the first half of such a pair, the text is cut one unit
                    // shorter so that no half character remains.
                    const bool splitsPair = lines.at(kMaxMemoText - 1).isHighSurrogate();
                    lines.truncate(kMaxMemoText - (splitsPair ? 1 : 0));
                }
                // Undoes the replacement made by CaptureWindow, so the box shows the running
                // program's version.
                memo->setPlainText(lines.replace(kVersionMark, QLatin1String(VELUNAR_VERSION)));
            }
        }
    }

    // The list is as long as the count, with an empty string for each missing item. A count of 3
    // with only ItemsString0 present still gives three items.
    const auto items = [&](const QString& section) {
        QStringList out;
        const int count = countOf(doc, section, kMaxItems);
        for (int i = 0; i < count; ++i)
            out << text(section, ItemKey(i));
        return out;
    };
    ForEachOwned(window, [&](QObject* object) {
        if (!IsCaptured(object)) return;
        const QString section = prefix + object->objectName();
        const QString newCaption = text(section, kCaption);
        const QString hint = text(section, kHint);
        if (auto* menu = qobject_cast<QMenu*>(object)) {
            if (!newCaption.isEmpty()) menu->setTitle(newCaption);
            if (!hint.isEmpty()) SetActionHint(menu->menuAction(), hint);
        } else if (auto* action = qobject_cast<QAction*>(object)) {
            if (action->isSeparator() || qobject_cast<QWidgetAction*>(action)) return;
            if (!newCaption.isEmpty()) action->setText(newCaption);
            if (!hint.isEmpty()) SetActionHint(action, hint);
        } else if (qobject_cast<QToolButton*>(object) || qobject_cast<QCheckBox*>(object)) {
            auto* button = static_cast<QAbstractButton*>(object);
            if (!newCaption.isEmpty()) button->setText(newCaption);
            if (!hint.isEmpty()) button->setToolTip(hint);
        } else if (auto* label = qobject_cast<QLabel*>(object)) {
            if (!newCaption.isEmpty()) label->setText(newCaption);
            if (!hint.isEmpty()) label->setToolTip(hint);
        } else if (auto* combo = qobject_cast<QComboBox*>(object)) {
            if (!hint.isEmpty()) combo->setToolTip(hint);
            if (const QStringList list = items(section); !list.isEmpty()) {
                // Refilling moves the combo box's current index, so the index from the file has to
                // be set afterwards. It is set even when the items were left alone, and a missing
                // ItemIndex selects the first item.
                combo->clear();
                combo->addItems(list);
            }
            combo->setCurrentIndex(doc.readInteger(section, kItemIndex, 0));
        } else if (auto* box = qobject_cast<QGroupBox*>(object)) {
            if (!newCaption.isEmpty()) box->setTitle(newCaption);
            const QList<QRadioButton*> buttons = RadioItems(box);
            if (buttons.isEmpty()) return;
            if (!hint.isEmpty()) box->setToolTip(hint);
            const QStringList list = items(section);
            // Stops at the shorter of the two lists: surplus texts are ignored and surplus buttons
            // keep their labels.
            for (int i = 0; i < list.size() && i < buttons.size(); ++i)
                buttons.at(i)->setText(list.at(i));
            const int index = doc.readInteger(section, kItemIndex, 0);
            // An index outside the group, such as the -1 stored when nothing was checked, keeps
            // the present choice.
            if (index >= 0 && index < buttons.size()) buttons.at(index)->setChecked(true);
        }
    });
    window->update();
}

bool WriteLanguageFile(const QString& path)
{
    QString target = path;
    QString name = QStringLiteral("\\lng\\current.lng");
    if (target.isEmpty()) {
        target = CurrentLanguageFile();
    } else {
        QString base = LanguageNamePart(target);
        // Only the last extension goes: a name part "my.fr.txt" is recorded as "\lng\my.fr.lng".
        // This affects the Name entry alone; the file is still saved under the path that was
        // given.
        const qsizetype dot = base.lastIndexOf(u'.');
        if (dot >= 0) base.truncate(dot);
        name = QStringLiteral("\\lng\\") + base + QStringLiteral(".lng");
    }
    QDir().mkpath(QFileInfo(target).absolutePath());

    // Built whole in memory and saved once: the old file stays until the new one is complete.
    KeyFile out;
    out.reset(target);
    const QString file = QStringLiteral("File");
    out.writeString(file, QStringLiteral("Name"), name);
    out.writeString(file, QStringLiteral("App"), QStringLiteral("Velunar"));
    out.writeString(file, QStringLiteral("Version"), QStringLiteral("2-5-35"));
    out.writeString(file, QStringLiteral("Language"), LanguageName());
    WriteStrings(out);
    for (QWidget* window : ProgramWindows())
        CaptureWindow(out, window);
    return out.save();
}

void ApplyLanguageFile(const QString& path)
{
    const KeyFile doc(path.isEmpty() ? CurrentLanguageFile() : path);
    SetLanguageName(CutLanguageText(
        doc.readString(QStringLiteral("File"), QStringLiteral("Language"), QStringLiteral("??"))));
    // Qt's own buttons and dialogs in the same language, by its name or the file's name.
    ApplyQtTranslation(
        LanguageName(), doc.readString(QStringLiteral("File"), QStringLiteral("Name"), {}));
    ReadStrings(doc);
    // Setting texts and indexes can run connected slots, which may open or close windows. The list
    // is fetched anew at every step so that no window pointer is kept across an ApplyWindow call.
    for (int i = 0;; ++i) {
        const QList<QWidget*> windows = ProgramWindows();
        if (i >= windows.size()) break;
        ApplyWindow(doc, windows.at(i));
    }
}
