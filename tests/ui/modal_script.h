#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>

// Answers the modal boxes a command opens, in order, from a repeating timer. A box that does
// not come within the time limit, or a box nobody expected, is recorded as a failure and the
// unexpected box is closed, so a test never hangs on a dialog.
class ModalScript : public QObject {
public:
    using Answer = std::function<void(QWidget*)>;

    explicit ModalScript(int limitMs = 5000)
        : m_limitMs(limitMs)
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, &ModalScript::tick);
        m_timer.start();
    }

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

    bool done() const { return m_answers.empty() && failures.isEmpty(); }
    QString report() const
    {
        QStringList all = failures;
        if (!m_answers.empty())
            all << QStringLiteral("%1 box(es) never came").arg(m_answers.size());
        return all.join(u'\n');
    }

    QStringList seen;
    QStringList failures;

private:
    void tick()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) {
            if (!m_answers.empty() && (m_waited += 10) > m_limitMs) {
                failures << QStringLiteral("a box never came");
                m_answers.clear();
            }
            return;
        }
        m_waited = 0;
        // Answered and not closed yet, or its answer still running (on a loaded machine it may
        // take a while, and a box it opens brings it back on top when that one closes).
        if (w == m_last || m_running.contains(w)) return;
        m_last = w;
        if (m_answers.empty()) {
            failures << QStringLiteral("unexpected box: %1").arg(w->windowTitle());
            if (auto* box = qobject_cast<QMessageBox*>(w))
                seen << box->windowTitle() + u'|' + box->text();
            w->close();
            if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
            return;
        }
        Answer a = std::move(m_answers.front());
        m_answers.pop_front();
        QTimer::singleShot(0, w, [this, a = std::move(a), w] {
            m_running.append(w);
            a(w);
            m_running.removeOne(w);
            // The same box may come up again later; give it time to close first.
            QTimer::singleShot(50, this, [this] { m_last = nullptr; });
        });
    }

    QTimer m_timer;
    std::deque<Answer> m_answers;
    QWidget* m_last = nullptr;
    QList<QWidget*> m_running; // boxes whose answer is running
    int m_waited = 0;
    int m_limitMs;
};
