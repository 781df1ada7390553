/*
 * Turns the listed pictures into one product, a video or a keogram. Both commands check all their
 * option values before they set up the state and host, so a usage error ends them before the run
 * starts. After the run they close the progress line, print the failures and a summary, and derive
 * the exit code from the report. The video options are declared and read by a separate pair of
 * functions, which have to agree on the option names.
 */
#include "cli/cli_common.h"
#include "cli/cli_values.h"
#include "process/night_products.h"

#include <QTextStream>

// Call this before the command line is parsed, on the same parser that ReadVideoSettings gets
// later.
void AddVideoOptions(QCommandLineParser& parser)
{
    parser.addOption({ QStringLiteral("fps"),
        QStringLiteral("Frames per second of the video (1 to 240, default 25)."),
        QStringLiteral("N") });
    parser.addOption({ QStringLiteral("crf"),
        QStringLiteral("Quality as x264's constant rate factor (0 lossless .. 51, default 18)."),
        QStringLiteral("Q") });
    parser.addOption({ QStringLiteral("preset"),
        QStringLiteral("x264's speed preset, ultrafast .. veryslow (default medium)."),
        QStringLiteral("P") });
    parser.addOption({ QStringLiteral("width"),
        QStringLiteral("Scale the video to this width (even; default the pictures' own width "
                       "rounded down to even)."),
        QStringLiteral("W") });
}

// Gives the checked settings, or nullopt with the reason in error. The first bad value ends the
// reading, so error tells of one problem at a time.
std::optional<VideoSettings> ReadVideoSettings(const QCommandLineParser& parser, QString& error)
{
    VideoSettings settings;
    const std::optional<int> fps = IntOption(parser, QStringLiteral("fps"), 25, 1, 240, error);
    if (!fps) return std::nullopt;
    const std::optional<int> crf = IntOption(parser, QStringLiteral("crf"), 18, 0, 51, error);
    if (!crf) return std::nullopt;
    // The default 0 lies outside the accepted 2 to 16384, so it can only mean that no width was
    // given and the pictures' own width applies.
    const std::optional<int> width = IntOption(parser, QStringLiteral("width"), 0, 2, 16384, error);
    if (!width) return std::nullopt;
    settings.framesPerSecond = *fps;
    settings.crf = *crf;
    settings.width = *width;
    // Without the option, the preset that VideoSettings starts with stays in place.
    if (parser.isSet(QStringLiteral("preset")))
        settings.preset = parser.value(QStringLiteral("preset"));
    // The numbers have passed their ranges by now, but the preset is still whatever text was
    // typed, so the settings are checked once more as a whole.
    if (const IoStatus check = CheckVideoSettings(settings); !check) {
        error = check.message;
        return std::nullopt;
    }
    return settings;
}

int RunVideoCommand(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Encodes the pictures, in order, into an H.264 MP4 video (yuv420p, BT.709, "
                       "one video frame per picture). A picture that cannot be read or has another "
                       "size than the first is counted and skipped. OUT is replaced only once the "
                       "new video is complete."));
    parser.addPositionalArgument(QStringLiteral("video"), QStringLiteral("The command."));
    AddListInputOptions(parser);
    AddVideoOptions(parser);
    parser.addOption({ { QStringLiteral("o"), QStringLiteral("output") },
        QStringLiteral("The video to write (.mp4)."), QStringLiteral("OUT.mp4") });
    if (const int status = ParseCommandLine(parser, args); status >= 0) return status;
    QString error;
    // The settings are dereferenced only after this result has been tested; a nullopt ends the
    // command with the text in error.
    const std::optional<VideoSettings> settings = ReadVideoSettings(parser, error);
    if (!settings) return UsageError(error);
    if (!parser.isSet(QStringLiteral("output")))
        return UsageError(QStringLiteral("-o OUT.mp4 is required"));

    MainState state;
    ConsoleHost host(state);
    if (const int status = SetUpConsoleRun(parser, state, host, false); status >= 0) return status;
    const ProductReport report
        = VideoRun(state, host, parser.value(QStringLiteral("output")), *settings);
    // The progress bar redraws one line without ending it, so it is closed before the failures are
    // printed.
    host.finishProgress();
    PrintFailures(state.left);
    // The temporary stream flushes when the statement ends, so the summary is out before a stop is
    // reported.
    QTextStream(stdout) << ProductReportText(report, QStringLiteral("video")) << '\n';
    // A stop decides the exit code first, whatever the report says was written.
    if (ReportStop(report.stopped, host)) return kExitNotWritten;
    // Success needs both a written video and no errors: a finished video with errors at 1 still
    // gives kExitNotWritten.
    return report.written && report.errors == 0 ? kExitOk : kExitNotWritten;
}

// Takes the same steps as RunVideoCommand, with a column in place of the video settings.
int RunKeogramCommand(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes a keogram: a picture as tall as the frames with one column per "
                       "frame, in order, each the frame's column at X. A picture that cannot be "
                       "read or has another size than the first is counted and skipped."));
    parser.addPositionalArgument(QStringLiteral("keogram"), QStringLiteral("The command."));
    AddListInputOptions(parser);
    parser.addOption({ QStringLiteral("column"),
        QStringLiteral("The column taken from every frame (default the middle, width / 2)."),
        QStringLiteral("X") });
    parser.addOption({ { QStringLiteral("o"), QStringLiteral("output") },
        QStringLiteral("The picture to write; its extension picks the format."),
        QStringLiteral("OUT") });
    if (const int status = ParseCommandLine(parser, args); status >= 0) return status;
    QString error;
    // The default -1 is outside the accepted range and stands for the middle column. It is passed
    // on as it is because the frame width is not known yet; frames 1920 wide would give column
    // 960. For the same reason the upper limit is just a large number, not the real width.
    const std::optional<int> column
        = IntOption(parser, QStringLiteral("column"), -1, 0, 1 << 30, error);
    if (!column) return UsageError(error);
    if (!parser.isSet(QStringLiteral("output")))
        return UsageError(QStringLiteral("-o OUT is required"));

    MainState state;
    ConsoleHost host(state);
    if (const int status = SetUpConsoleRun(parser, state, host, false); status >= 0) return status;
    const ProductReport report
        = KeogramRun(state, host, parser.value(QStringLiteral("output")), *column);
    host.finishProgress();
    PrintFailures(state.left);
    QTextStream(stdout) << ProductReportText(report, QStringLiteral("keogram")) << '\n';
    if (ReportStop(report.stopped, host)) return kExitNotWritten;
    // As for the video, a keogram that was written but counted errors does not end with kExitOk.
    return report.written && report.errors == 0 ? kExitOk : kExitNotWritten;
}
