#include "cli/console_host.h"

#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

std::atomic<bool> g_interrupted { false }; // not yet taken by a pause point
std::atomic<bool> g_interruptSeen { false }; // kept until a pause is answered "go on"

void onInterrupt(int)
{
    g_interrupted = true;
    g_interruptSeen = true;
}

} // namespace

ConsoleHost::ConsoleHost(MainState& state)
    : m_state(state)
    , m_stderrIsTerminal(isatty(STDERR_FILENO) != 0)
    , m_stdinIsTerminal(isatty(STDIN_FILENO) != 0)
{
    m_clock.start();
}

void ConsoleHost::installInterruptHandler()
{
    struct sigaction action { };
    action.sa_handler = &onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

void ConsoleHost::restoreDefaultInterrupt()
{
    std::signal(SIGINT, SIG_DFL);
}

bool ConsoleHost::wasStopped() const
{
    // Whatever a run did with the pause an interrupt asked for (also a pause taken at the very
    // end, after which nothing looked at the flags again), the command was stopped.
    return m_state.stopRequested || m_state.pauseRequested || g_interrupted.load()
        || g_interruptSeen.load();
}

void ConsoleHost::showStatus(int, const QString&, const ListPane&, bool) { }

void ConsoleHost::processPendingInput()
{
    if (g_interrupted.exchange(false)) m_state.pauseRequested = true;
}

QString ConsoleHost::askTerminal(const QString& question)
{
    finishProgress();
    std::fprintf(stderr, "%s ", question.toLocal8Bit().constData());
    std::fflush(stderr);
    char line[256] = {};
    if (!std::fgets(line, sizeof line, stdin)) return {};
    return QString::fromLocal8Bit(line).trimmed().toLower();
}

bool ConsoleHost::askYesNo(const QString& caption, const QString& text)
{
    if (!m_stdinIsTerminal) return true; // nobody to answer: a pause request stops the run
    const bool pausing = m_state.pauseRequested; // the question of a pause point
    const QString answer = askTerminal(QStringLiteral("%1: %2 [y/n]").arg(caption, text));
    const bool yes = !answer.startsWith(u'n');
    if (pausing && !yes) g_interruptSeen = false; // the run goes on as if not interrupted
    return yes;
}

OverwriteAnswer ConsoleHost::askOverwrite(const QString& text)
{
    switch (m_overwrite) {
    case OverwritePolicy::YesToAll:
        return OverwriteAnswer::YesToAll;
    case OverwritePolicy::No:
        return OverwriteAnswer::No;
    case OverwritePolicy::Ask:
        break;
    }
    if (!m_stdinIsTerminal) return OverwriteAnswer::No;
    const QString answer = askTerminal(
        text + QStringLiteral(" [y]es / [n]o / [c]ancel / n[o] to all / yes to [a]ll"));
    if (answer == u"y" || answer == u"yes") return OverwriteAnswer::Yes;
    if (answer == u"a" || answer == u"yes to all") return OverwriteAnswer::YesToAll;
    if (answer == u"o" || answer == u"no to all") return OverwriteAnswer::NoToAll;
    if (answer == u"c" || answer == u"cancel") return OverwriteAnswer::Cancel;
    return OverwriteAnswer::No;
}

void ConsoleHost::showMessage(const QString& caption, const QString& text)
{
    finishProgress();
    QTextStream out(stdout);
    out << caption << '\n' << text << '\n';
}

void ConsoleHost::showUnwritten(const QString& name, const QString& reason)
{
    finishProgress();
    QTextStream(stderr) << "velunar-cli: " << UnwrittenLine(name, reason) << '\n';
}

bool ConsoleHost::askSaveName(SaveDialogState& dialog, const QString&, const QString&)
{
    if (m_saveNames.isEmpty()) return false;
    dialog.fileName = m_saveNames.takeFirst();
    return true;
}

bool ConsoleHost::askText(const QString&, const QString&, QString& value)
{
    value = m_textAnswer;
    return true;
}

void ConsoleHost::runProgress(int position, int count)
{
    if (!m_stderrIsTerminal || count <= 0) return;
    const qint64 now = m_clock.elapsed();
    if (position < count && now - m_lastDraw < 100) return;
    m_lastDraw = now;
    m_meter.update(position, count, m_state.runClock.elapsed());
    // Spaces after the line wipe the end of a longer line drawn before it.
    std::fprintf(stderr, "\r%s   ", m_meter.consoleLine(30).toLatin1().constData());
    std::fflush(stderr);
    m_progressShown = true;
}

void ConsoleHost::finishProgress()
{
    if (m_progressShown) {
        std::fputc('\n', stderr);
        m_progressShown = false;
    }
}
