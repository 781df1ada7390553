#include "cli/console_host.h"
#include "cli/demo_night.h"
#include "core/kernels.h"
#include "process/main_state.h"
#include "process/save_steps.h"
#include "process/stack_run.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <map>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNotWritten = 1;
constexpr int kExitUsage = 2;

int usageError(const QString& message)
{
    QTextStream err(stderr);
    err << "velunar-cli: " << message << "\nTry 'velunar-cli --help'.\n";
    return kExitUsage;
}

const char* kSummary
    = "Velunar console tool: merges night-sky frames as the desktop program does.\n"
      "\nCommands:\n"
      "  stack       fold the FILE arguments into one picture\n"
      "  demo-night  write a synthetic night of JPEG frames to try the program\n"
      "\nRun 'velunar-cli COMMAND --help' for the options of a command.";

bool parseSize(const QString& text, int& width, int& height)
{
    const QStringList parts = text.toLower().split(u'x');
    if (parts.size() != 2) return false;
    bool okW = false, okH = false;
    width = parts[0].toInt(&okW);
    height = parts[1].toInt(&okH);
    return okW && okH && width > 0 && height > 0;
}

int runDemoNight(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes a synthetic night of JPEG frames."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("demo-night"), QStringLiteral("The command."));
    parser.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("Folder to write to."));
    parser.addOption({ QStringLiteral("frames"), QStringLiteral("Number of frames (40)."),
        QStringLiteral("N"), QStringLiteral("40") });
    parser.addOption({ QStringLiteral("size"), QStringLiteral("Frame size (1920x1280)."),
        QStringLiteral("WxH"), QStringLiteral("1920x1280") });
    if (!parser.parse(args)) return usageError(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << parser.helpText();
        return kExitOk;
    }
    const QStringList rest = parser.positionalArguments();
    if (rest.size() != 2) return usageError(QStringLiteral("demo-night needs one folder"));
    bool ok = false;
    const int frames = parser.value(QStringLiteral("frames")).toInt(&ok);
    if (!ok || frames <= 0) return usageError(QStringLiteral("--frames needs a positive number"));
    int width = 0, height = 0;
    if (!parseSize(parser.value(QStringLiteral("size")), width, height))
        return usageError(QStringLiteral("--size needs WIDTHxHEIGHT"));
    const int written = WriteDemoNight(rest[1], frames, width, height);
    QTextStream(stdout) << written << " frame(s) written to " << QDir(rest[1]).absolutePath()
                        << '\n';
    return written == frames ? kExitOk : kExitNotWritten;
}

int runStack(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Folds the FILE arguments (the left list, in order, all ticked) into one picture."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("stack"), QStringLiteral("The command."));
    parser.addPositionalArgument(
        QStringLiteral("FILE"), QStringLiteral("Frames, in order."), QStringLiteral("FILE..."));
    parser.addOption({ QStringLiteral("mode"),
        QStringLiteral("Merge rule: max, min, add, maxlum, minlum or maxthreshold."),
        QStringLiteral("MODE") });
    parser.addOption({ QStringLiteral("threshold"),
        QStringLiteral("Threshold of maxthreshold (read as the prompt reads it; 0 if not an "
                       "integer)."),
        QStringLiteral("T"), QStringLiteral("0") });
    parser.addOption({ QStringLiteral("steps"),
        QStringLiteral("Save every step; FIRSTNAME is the first name (its trailing number "
                       "starts the count)."),
        QStringLiteral("FIRSTNAME") });
    parser.addOption({ QStringLiteral("overwrite"),
        QStringLiteral("Answer to replacing existing steps: ask, yes-to-all or no."),
        QStringLiteral("ANSWER"), QStringLiteral("ask") });
    parser.addOption({ { QStringLiteral("o"), QStringLiteral("output") },
        QStringLiteral("Name of the result picture (its extension picks the format)."),
        QStringLiteral("OUT") });
    if (!parser.parse(args)) return usageError(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << parser.helpText();
        return kExitOk;
    }

    static const std::map<QString, MergeKernel> kModes {
        { QStringLiteral("max"), &MergeMax },
        { QStringLiteral("min"), &MergeMin },
        { QStringLiteral("add"), &MergeAdd },
        { QStringLiteral("maxlum"), &MergeMaxLum },
        { QStringLiteral("minlum"), &MergeMinLum },
        { QStringLiteral("maxthreshold"), &MergeMaxThreshold },
    };
    const QString mode = parser.value(QStringLiteral("mode")).toLower();
    const auto kernel = kModes.find(mode);
    if (kernel == kModes.end())
        return usageError(mode.isEmpty() ? QStringLiteral("--mode is required")
                                         : QStringLiteral("unknown mode '%1'").arg(mode));
    const bool steps = parser.isSet(QStringLiteral("steps"));
    const bool hasOut = parser.isSet(QStringLiteral("output"));
    if (!steps && !hasOut) return usageError(QStringLiteral("-o OUT is required without --steps"));
    const QString overwrite = parser.value(QStringLiteral("overwrite"));
    ConsoleHost::OverwritePolicy policy;
    if (overwrite == u"ask")
        policy = ConsoleHost::OverwritePolicy::Ask;
    else if (overwrite == u"yes-to-all")
        policy = ConsoleHost::OverwritePolicy::YesToAll;
    else if (overwrite == u"no")
        policy = ConsoleHost::OverwritePolicy::No;
    else
        return usageError(QStringLiteral("--overwrite takes ask, yes-to-all or no"));

    QStringList files = parser.positionalArguments();
    files.removeFirst();

    MainState state;
    for (const QString& file : files)
        state.ListBox1.append(file);
    ConsoleHost host(state);
    host.setOverwritePolicy(policy);
    ConsoleHost::installInterruptHandler();

    RunReport report;
    if (!steps) {
        host.queueSaveName(parser.value(QStringLiteral("output")));
        if (mode == u"maxthreshold") {
            host.setTextAnswer(parser.value(QStringLiteral("threshold")));
            AskThreshold(state, host);
        }
        report = StackRun(state, host, false, kernel->second, nullptr, true);
    } else {
        host.queueSaveName(parser.value(QStringLiteral("steps")));
        if (mode == u"maxthreshold") {
            host.setTextAnswer(parser.value(QStringLiteral("threshold")));
            AskThreshold(state, host);
        }
        report = *SaveStepsRun(state, host, kernel->second, nullptr, true);
        if (hasOut && !report.stopped) {
            host.queueSaveName(parser.value(QStringLiteral("output")));
            const SaveResultOutcome saved = SaveResultAs(state, host);
            report.resultSaveChosen = saved.chosen;
            report.resultWritten = saved.written;
        }
    }
    host.finishProgress();
    if (report.stopped) {
        QTextStream(stderr) << "velunar-cli: the run was stopped before the end\n";
        return kExitNotWritten;
    }
    if ((report.resultSaveChosen && !report.resultWritten) || report.unwritten > 0)
        return kExitNotWritten;
    return kExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velunar-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELUNAR_VERSION));
    const QStringList args = QCoreApplication::arguments();

    const QString command = args.size() > 1 ? args[1] : QString();
    const QStringList& sub = args; // each command's parser sees the command as its first word
    if (command == u"stack") return runStack(sub);
    if (command == u"demo-night") return runDemoNight(sub);

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kSummary));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("COMMAND"), QStringLiteral("stack or demo-night"));
    if (!parser.parse(args)) return usageError(parser.errorText());
    if (parser.isSet(QStringLiteral("version"))) {
        QTextStream(stdout) << "velunar-cli " << VELUNAR_VERSION << '\n';
        return kExitOk;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << parser.helpText();
        return kExitOk;
    }
    if (command.isEmpty()) return usageError(QStringLiteral("a command is needed"));
    return usageError(QStringLiteral("unknown command '%1'").arg(command));
}
