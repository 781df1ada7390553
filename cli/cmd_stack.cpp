#include "cli/cli_common.h"
#include "process/merge_rules.h"
#include "process/save_steps.h"

#include <QDir>
#include <QFileInfo>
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
    parser.addOption({ QStringLiteral("steps-video"),
        QStringLiteral("Make a saved-steps run and write every step as a frame of this H.264 "
                       "video, with --fps, --crf, --preset and --width; with --steps the step "
                       "pictures are written too, without it only the video."),
        QStringLiteral("OUT.mp4") });
    AddVideoOptions(parser);
    parser.addOption({ QStringLiteral("source-map"),
        QStringLiteral("For max, maxlum and maxthreshold: write which frame set each pixel, as "
                       "a 16-bit grey PNG of 1-based frame numbers in merge order (65535 past "
                       "that), with the list of the merged frames beside it (MAP.txt)."),
        QStringLiteral("MAP.png") });
    AddOverwriteOption(parser);
    parser.addOption({ { QStringLiteral("o"), QStringLiteral("output") },
        QStringLiteral("Name of the result picture (its extension picks the format). An "
                       "existing OUT is replaced without a question: --overwrite does not "
                       "apply to it."),
        QStringLiteral("OUT") });
    if (const int status = ParseCommandLine(parser, args); status >= 0) return status;

    const QString mode = parser.value(QStringLiteral("mode")).toLower();
    const MergeRule* rule = MergeRuleNamed(mode);
    if (!rule)
        return UsageError(mode.isEmpty() ? QStringLiteral("--mode is required")
                                         : QStringLiteral("unknown mode '%1'").arg(mode));
    const bool stepPictures = parser.isSet(QStringLiteral("steps"));
    const QString video = parser.value(QStringLiteral("steps-video"));
    if (parser.isSet(QStringLiteral("steps-video")) && video.isEmpty())
        return UsageError(QStringLiteral("--steps-video needs a file name"));
    const bool steps = stepPictures || !video.isEmpty();
    const bool hasOut = parser.isSet(QStringLiteral("output"));
    if (!steps && !hasOut) return UsageError(QStringLiteral("-o OUT is required without --steps"));
    const QString sourceMap = parser.value(QStringLiteral("source-map"));
    if (parser.isSet(QStringLiteral("source-map"))
        && (sourceMap.isEmpty() || !rule->rows || !HasSourceRows(rule->rows)))
        return UsageError(sourceMap.isEmpty()
                ? QStringLiteral("--source-map needs a file name")
                : QStringLiteral("--source-map is for max, maxlum and maxthreshold"));
    QString videoError;
    const std::optional<VideoSettings> videoSettings = ReadVideoSettings(parser, videoError);
    if (!videoSettings) return UsageError(videoError);
    MainState state;
    ConsoleHost host(state);
    if (const int status = SetUpConsoleRun(parser, state, host, true); status >= 0) return status;
    if (rule->asksThreshold) {
        host.setTextAnswer(parser.value(QStringLiteral("threshold")));
        (void)AskThreshold(state, host);
    }

    RunOptions options = RunOptions::forRule(*rule);
    SourceRecord sources;
    if (!sourceMap.isEmpty()) options.sources = &sources;
    RunReport report;
    if (!steps) {
        options.outputName = parser.value(QStringLiteral("output"));
        report = StackRun(state, host, std::move(options));
    } else {
        options.stepsVideoName = video;
        options.stepsVideoSettings = *videoSettings;
        options.writesStepPictures = stepPictures;
        // Steps that go into the video alone are named as JPEG ones (none is written), so the
        // band merge encodes them as it goes.
        options.outputName = stepPictures
            ? parser.value(QStringLiteral("steps"))
            : QFileInfo(video).dir().filePath(
                QFileInfo(video).completeBaseName() + QStringLiteral("_0001.jpg"));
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
    if (!sourceMap.isEmpty()) {
        if (const PictureStatus written = WriteSourceMap(sources, sourceMap); !written) {
            QTextStream(stderr) << "velunar-cli: " << sourceMap << ": " << written.message << '\n';
            return kExitNotWritten;
        }
    }
    // The result holds every good frame, but a frame in error is a failed night all the same.
    return report.errors > 0 ? kExitNotWritten : status;
}
