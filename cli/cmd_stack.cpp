#include "cli/cli_common.h"
#include "process/merge_rules.h"
#include "process/save_steps.h"
#include "sky/streak_patches.h"

#include <QStringList>
#include <QTextStream>

int RunStackCommand(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Folds the pictures of the left list into one picture, in list order."));
    parser.addPositionalArgument(QStringLiteral("stack"), QStringLiteral("The command."));
    AddListInputOptions(parser);
    QStringList modes;
    for (const MergeRule& rule : MergeRules())
        modes << QLatin1String(rule.mode);
    parser.addOption({ QStringLiteral("mode"),
        QStringLiteral("Merge rule: %1.").arg(modes.join(QStringLiteral(", "))),
        QStringLiteral("MODE") });
    parser.addOption({ QStringLiteral("threshold"),
        QStringLiteral("Threshold of maxthreshold (0 when not an integer)."), QStringLiteral("T"),
        QStringLiteral("0") });
    parser.addOption({ QStringLiteral("steps"),
        QStringLiteral("Save every step; FIRSTNAME is the first name (its trailing number "
                       "starts the count)."),
        QStringLiteral("FIRSTNAME") });
    parser.addOption({ QStringLiteral("remove-streaks"),
        QStringLiteral("Find the streaks first and take planes, satellites and other lines out "
                       "of their frames (meteors are kept).") });
    parser.addOption({ QStringLiteral("remove-meteors"),
        QStringLiteral("Take the meteors out too (implies --remove-streaks).") });
    AddOverwriteOption(parser);
    parser.addOption({ { QStringLiteral("o"), QStringLiteral("output") },
        QStringLiteral("Name of the result picture (its extension picks the format). An "
                       "existing OUT is replaced without a question: --overwrite does not "
                       "apply to it."),
        QStringLiteral("OUT") });
    if (const int status = ParseCommandLine(parser, args); status >= 0) return status;
    if (const int status = RefuseUnwritablePicture(parser, QStringLiteral("output")); status >= 0)
        return status;
    if (const int status = RefuseUnwritablePicture(parser, QStringLiteral("steps")); status >= 0)
        return status;

    const QString mode = parser.value(QStringLiteral("mode")).toLower();
    const MergeRule* rule = MergeRuleNamed(mode);
    if (!rule)
        return UsageError(mode.isEmpty() ? QStringLiteral("--mode is required")
                                         : QStringLiteral("unknown mode '%1'").arg(mode));
    const bool steps = parser.isSet(QStringLiteral("steps"));
    const bool hasOut = parser.isSet(QStringLiteral("output"));
    if (!steps && !hasOut) return UsageError(QStringLiteral("-o OUT is required without --steps"));
    MainState state;
    ConsoleHost host(state);
    if (const int status = SetUpConsoleRun(parser, state, host, true); status >= 0) return status;
    if (rule->asksThreshold) {
        host.setTextAnswer(parser.value(QStringLiteral("threshold")));
        (void)AskThreshold(state, host);
    }

    RunOptions options = RunOptions::forRule(*rule);
    const bool withMeteors = parser.isSet(QStringLiteral("remove-meteors"));
    StreakPatches patches;
    if (withMeteors || parser.isSet(QStringLiteral("remove-streaks"))) {
        // The streaks are found over the whole night first; the stack then takes each frame
        // with its streaks replaced by its neighbours' pixels.
        const StreakSearch search = FindStreaks(state.left, [&](int, int) {
            host.processPendingInput();
            return !state.pauseRequested && !state.stopRequested;
        });
        if (search.stopped) {
            (void)ReportStop(true, host);
            return kExitNotWritten;
        }
        patches = StreakPatches::make(state.left, search.streaks, withMeteors);
        QTextStream(stdout) << search.streaks.size() << " streak(s) found, "
                            << patches.removedStreaks() << " removed from "
                            << patches.patchedFrames() << " frame(s)\n";
        if (!patches.isEmpty())
            options.frameFilter
                = [&patches](int position, ImageBuffer& frame) { patches.apply(position, frame); };
    }
    RunReport report;
    if (!steps) {
        options.outputName = parser.value(QStringLiteral("output"));
        report = StackRun(state, host, std::move(options));
    } else {
        options.outputName = parser.value(QStringLiteral("steps"));
        report = *SaveStepsRun(state, host, std::move(options));
        if (hasOut && !report.stopped && !host.wasStopped()) {
            // "Save Result as..." after the run, as one would in the window.
            const SaveResultOutcome saved
                = SaveResultAs(state, host, parser.value(QStringLiteral("output")));
            report.resultSaveChosen = saved.chosen;
            report.resultWritten = saved.written;
        }
    }
    host.finishProgress();
    PrintFailures(state.left);
    const int status = ExitStatusFor(report, host);
    if (report.refused || report.stopped || host.wasStopped()) return status;
    if (report.merged == 0) {
        QTextStream(stderr) << "velunar-cli: no picture was merged: nothing was written\n";
        return kExitNotWritten;
    }
    // The result holds every good frame, but a frame in error is a failed night all the same.
    return report.errors > 0 ? kExitNotWritten : status;
}
