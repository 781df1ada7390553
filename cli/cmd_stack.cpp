#include "cli/cli_common.h"
#include "core/kernels.h"
#include "process/save_steps.h"

#include <map>

int RunStackCommand(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Folds the pictures of the left list into one picture, in list order."));
    parser.addPositionalArgument(QStringLiteral("stack"), QStringLiteral("The command."));
    AddListInputOptions(parser);
    parser.addOption({ QStringLiteral("mode"),
        QStringLiteral("Merge rule: max, min, add, maxlum, minlum or maxthreshold."),
        QStringLiteral("MODE") });
    parser.addOption({ QStringLiteral("threshold"),
        QStringLiteral("Threshold of maxthreshold (0 when not an integer)."), QStringLiteral("T"),
        QStringLiteral("0") });
    parser.addOption({ QStringLiteral("steps"),
        QStringLiteral("Save every step; FIRSTNAME is the first name (its trailing number "
                       "starts the count)."),
        QStringLiteral("FIRSTNAME") });
    AddOverwriteOption(parser);
    parser.addOption({ { QStringLiteral("o"), QStringLiteral("output") },
        QStringLiteral("Name of the result picture (its extension picks the format)."),
        QStringLiteral("OUT") });
    if (const int status = ParseCommandLine(parser, args); status >= 0) return status;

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
        return UsageError(mode.isEmpty() ? QStringLiteral("--mode is required")
                                         : QStringLiteral("unknown mode '%1'").arg(mode));
    const bool steps = parser.isSet(QStringLiteral("steps"));
    const bool hasOut = parser.isSet(QStringLiteral("output"));
    if (!steps && !hasOut) return UsageError(QStringLiteral("-o OUT is required without --steps"));
    MainState state;
    ConsoleHost host(state);
    if (const int status = SetUpConsoleRun(parser, state, host, true); status >= 0) return status;
    if (mode == u"maxthreshold") {
        host.setTextAnswer(parser.value(QStringLiteral("threshold")));
        (void)AskThreshold(state, host);
    }

    RunReport report;
    if (!steps) {
        host.queueSaveName(parser.value(QStringLiteral("output")));
        report = StackRun(state, host, false, kernel->second, nullptr, true);
    } else {
        host.queueSaveName(parser.value(QStringLiteral("steps")));
        report = *SaveStepsRun(state, host, kernel->second, nullptr, true);
        if (hasOut && !report.stopped) {
            // "Save Result as..." after the run, as one would in the window.
            host.queueSaveName(parser.value(QStringLiteral("output")));
            const SaveResultOutcome saved = SaveResultAs(state, host);
            report.resultSaveChosen = saved.chosen;
            report.resultWritten = saved.written;
        }
    }
    host.finishProgress();
    return ExitStatusFor(report);
}
