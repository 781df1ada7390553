/*
 * Opens real message and input boxes against a ModalScript and checks what the script answers,
 * records and reports. Each test makes its script and queues its answers before opening a box,
 * because the opening call blocks until the box has closed; the results are read after that. The
 * scripts are locals, so each one's event filter is gone before the next test starts.
 */
#include "modal_script.h"

#include <QElapsedTimer>
#include <QInputDialog>
#include <QMessageBox>
#include <QTest>

// The dialog answering of the window tests: each box answered in turn as it is shown, and every
// way a script can go wrong fails the test instead of hanging it.
class ModalScriptTest : public QObject {
    Q_OBJECT
private slots:
    void answersEachBoxInTurn();
    void aMissingButtonFailsAndClosesTheBox();
    void anUnexpectedBoxFailsAndIsClosed();
    void aBoxLeftOpenFailsAfterTheLimit();
    void aBoxThatNeverComesFails();
};

namespace {

int Ask(const QString& text, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Question"), text, buttons);
    return box.exec();
}

} // namespace

void ModalScriptTest::answersEachBoxInTurn()
{
    ModalScript script;
    // Answers are taken from the front of one queue, so their order must match the order of the
    // boxes below.
    script.button(QMessageBox::No);
    script.text(QStringLiteral("typed"));
    script.button(QMessageBox::Yes);
    QCOMPARE(Ask(QStringLiteral("first"), QMessageBox::Yes | QMessageBox::No), QMessageBox::No);
    bool accepted = false;
    const QString typed = QInputDialog::getText(
        nullptr, QStringLiteral("Name"), QStringLiteral("Label"), QLineEdit::Normal, {}, &accepted);
    QVERIFY(accepted);
    QCOMPARE(typed, QStringLiteral("typed"));
    QCOMPARE(Ask(QStringLiteral("third"), QMessageBox::Yes | QMessageBox::No), QMessageBox::Yes);
    QVERIFY2(script.done(), qPrintable(script.report()));
    // The input box's entry ends in a bar because its value is recorded while still empty, before
    // the script sets it.
    QCOMPARE(script.seen, QStringList({ "Question|first", "Name|Label|", "Question|third" }));
}

void ModalScriptTest::aMissingButtonFailsAndClosesTheBox()
{
    ModalScript script;
    script.button(QMessageBox::Yes);
    // The box has no Yes button, so the script records the failure and rejects the box, which lets
    // this call return.
    Ask(QStringLiteral("only Ok"), QMessageBox::Ok);
    QVERIFY(!script.done());
    QVERIFY2(
        script.report().contains(QStringLiteral("no such button")), qPrintable(script.report()));
}

void ModalScriptTest::anUnexpectedBoxFailsAndIsClosed()
{
    ModalScript script;
    Ask(QStringLiteral("nobody expects me"), QMessageBox::Ok);
    QVERIFY(!script.done());
    QVERIFY2(script.report().contains(QStringLiteral("unexpected box: Question")),
        qPrintable(script.report()));
    QCOMPARE(script.seen, QStringList({ "Question|nobody expects me" }));
}

void ModalScriptTest::aBoxLeftOpenFailsAfterTheLimit()
{
    // The limit counts from the return of the answer, and only once no further answer is queued.
    ModalScript script(200);
    script.then([](QWidget*) {}); // an answer that clicks nothing
    QElapsedTimer clock;
    clock.start();
    Ask(QStringLiteral("left open"), QMessageBox::Ok);
    QVERIFY(clock.elapsed() >= 200);
    QVERIFY(!script.done());
    QVERIFY2(script.report().contains(QStringLiteral("stayed open after its answer")),
        qPrintable(script.report()));
}

void ModalScriptTest::aBoxThatNeverComesFails()
{
    ModalScript script;
    script.button(QMessageBox::Ok);
    // With no box opened the answer stays queued, and that alone makes done() false.
    QVERIFY(!script.done());
    QVERIFY2(script.report().contains(QStringLiteral("1 box(es) never came")),
        qPrintable(script.report()));
}

int RunModalScriptTest(int argc, char** argv)
{
    ModalScriptTest suite;
    return QTest::qExec(&suite, argc, argv);
}

#include "modal_script_test.moc"
