#pragma once

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QHash>
#include <QInputDialog>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>

// Answers the modal boxes a command opens, in order, as each is shown (an event filter sees it
// come up; nothing polls). A box nobody expected is recorded as a failure and closed, and so is
// a box still open limitMs after its answer (a button that does not close it, a name the dialog
// refuses), so a test never hangs on a dialog; a box that never comes leaves its answer unused,
// which done() reports once the command has returned.
class ModalScript : public QObject {
public:
    using Answer = std::function<void(QWidget*)>;

    explicit ModalScript(int limitMs = 5000)
        : m_limitMs(limitMs)
    {
        qApp->installEventFilter(this);
    }
    ~ModalScript() override { qApp->removeEventFilter(this); }
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    void then(Answer answer) { m_answers.push_back(std::move(answer)); }

    // A message box: records caption|text and clicks the button.
    void button(QMessageBox::StandardButton which)
    {
        then([this, which](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box) {
                failures << QStringLiteral("expected a message box, got %1")
                                .arg(QLatin1String(w->metaObject()->className()));
                w->close();
                return;
            }
            seen << box->windowTitle() + u'|' + box->text();
            QAbstractButton* b = box->button(which);
            if (!b) {
                failures << QStringLiteral("no such button in: %1").arg(box->text());
                box->reject();
                return;
            }
            b->click();
        });
    }
    // A file dialog: records the proposed name and accepts with the name typed and, when
    // choice is 1 or more, that (1-based) file type chosen first (empty name: cancels).
    void file(const QString& name, int choice = 0)
    {
        then([this, name, choice](QWidget* w) {
            auto* box = qobject_cast<QFileDialog*>(w);
            if (!box) {
                failures << QStringLiteral("expected a file dialog");
                w->close();
                return;
            }
            seen << QStringLiteral("file dialog|") + box->selectedFiles().value(0);
            if (name.isEmpty()) {
                box->reject();
                return;
            }
            if (choice > 0) box->selectNameFilter(box->nameFilters().value(choice - 1));
            // The name box is what the dialog reads on accept.
            auto* edit = box->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!edit) {
                failures << QStringLiteral("file dialog without a name box");
                box->reject();
                return;
            }
            edit->setText(name);
            static_cast<QDialog*>(box)->accept();
        });
    }
    // An input box: accepts with the text (null: cancels).
    void text(const QString& value)
    {
        then([this, value](QWidget* w) {
            auto* box = qobject_cast<QInputDialog*>(w);
            if (!box) {
                failures << QStringLiteral("expected an input box");
                w->close();
                return;
            }
            seen << box->windowTitle() + u'|' + box->labelText() + u'|' + box->textValue();
            if (value.isNull()) {
                box->reject();
                return;
            }
            box->setTextValue(value);
            box->accept();
        });
    }

    bool done() const { return m_answers.empty() && m_pending == 0 && failures.isEmpty(); }
    QString report() const
    {
        QStringList all = failures;
        if (!m_answers.empty())
            all << QStringLiteral("%1 box(es) never came").arg(m_answers.size());
        if (m_pending > 0) all << QStringLiteral("%1 answer(s) still to run").arg(m_pending);
        return all.join(u'\n');
    }

    QStringList seen;
    QStringList failures;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!watched->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && w->isWindow() && w->isModal())
            shown(w);
        else if (event->type() == QEvent::WindowActivate && m_inactive.remove(w))
            answer(w);
        return false;
    }

private:
    // The answer runs from the box's own event loop, once its exec() has started.
    void shown(QWidget* w)
    {
        ++m_showings[w];
        if (m_answers.empty()) {
            failures << QStringLiteral("unexpected box: %1").arg(w->windowTitle());
            if (auto* message = qobject_cast<QMessageBox*>(w))
                seen << message->windowTitle() + u'|' + message->text();
            QTimer::singleShot(0, this, [box = QPointer<QWidget>(w)] { Close(box); });
            return;
        }
        answerWhenActive(w);
    }

    // As a person would, the answer goes to the box once it is the active window (a file
    // dialog's name box has the focus then, and typing there replaces the proposed name);
    // a box that is not activated gets its answer after a short while all the same.
    void answerWhenActive(QWidget* w)
    {
        if (w->isActiveWindow()) {
            answer(w);
            return;
        }
        m_inactive.insert(w);
        QTimer::singleShot(500, this, [this, box = QPointer<QWidget>(w)] {
            if (box && m_inactive.remove(box)) answer(box);
        });
    }

    void answer(QWidget* w)
    {
        Answer a = std::move(m_answers.front());
        m_answers.pop_front();
        ++m_pending;
        const int showing = m_showings.value(w);
        QTimer::singleShot(0, this, [this, a = std::move(a), box = QPointer<QWidget>(w), showing] {
            --m_pending;
            if (!box || !box->isVisible()) {
                failures << QStringLiteral("a box closed before its answer");
                return;
            }
            // The answer may open further boxes and wait for them.
            a(box);
            if (!box || !box->isVisible() || m_showings.value(box) != showing) return;
            // Still open once its answer has returned (a file dialog whose overwrite question
            // was answered No): the next answer is for it, or it fails after the time limit.
            if (!m_answers.empty()) {
                answerWhenActive(box);
                return;
            }
            QTimer::singleShot(m_limitMs, this, [this, box, showing] {
                if (!box || !box->isVisible() || m_showings.value(box) != showing) return;
                failures << QStringLiteral("a box stayed open after its answer: %1")
                                .arg(box->windowTitle());
                Close(box);
            });
        });
    }

    static void Close(QWidget* w)
    {
        if (!w) return;
        w->close();
        if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
    }

    std::deque<Answer> m_answers;
    QHash<QWidget*, int> m_showings; // times each box was shown
    QSet<QWidget*> m_inactive; // shown boxes whose answer waits for them to be active
    int m_pending = 0; // answers taken whose box's loop has not run them yet
    int m_limitMs;
};
