// The window's "AddMax.." on a list of frames, offscreen, with its dialogs answered: the save
// dialog takes the output name, the report box is closed. For timing against velunar-cli.
//
//   QT_QPA_PLATFORM=offscreen window_bench OUTPUT FRAME...

#include "app/main_window.h"
#include "lists/list_pane.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

// Calls shown with every modal dialog as it is shown.
class ShownDialogs : public QObject {
public:
    explicit ShownDialogs(std::function<void(QWidget*)> shown)
        : m_shown(std::move(shown))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow() && w->isModal()) m_shown(w);
        }
        return false;
    }

private:
    std::function<void(QWidget*)> m_shown;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: window_bench OUTPUT FRAME...\n");
        return 2;
    }
    const QString output = args[1];
    MainWindow form;
    form.resize(1280, 900);
    form.show();
    ListPane& left = form.state().left;
    for (int i = 2; i < args.size(); ++i)
        left.append(args[i]);
    form.paneChanged(left);

    bool answeredSave = false;
    bool reported = false;
    // The dialogs are answered as they are shown: an event filter rather than a polling timer,
    // whose wake-ups every few milliseconds would take cores from the run being timed.
    const auto answer = [&](QWidget* w) {
        if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && !answeredSave) {
            answeredSave = true;
            if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                edit->setText(output);
            static_cast<QDialog*>(dialog)->accept();
        } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
            reported = true;
            std::fprintf(stderr, "%s\n", qPrintable(box->text()));
            box->accept();
        }
    };
    ShownDialogs shown([&](QWidget* w) {
        QTimer::singleShot(0, w, [w, &answer] {
            if (w->isVisible()) answer(w);
        });
    });
    app.installEventFilter(&shown);
    QAction* addMax = form.action(QStringLiteral("AddMax1"));
    if (!addMax) return 2;
    QElapsedTimer clock;
    clock.start();
    addMax->trigger();
    std::printf(
        "%.3f s, %d frame(s) merged\n", double(clock.elapsed()) / 1000.0, form.state().mergedCount);
    form.state().resultChanged = false;
    return answeredSave && reported ? 0 : 1;
}
