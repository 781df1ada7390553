/*
 * Runs the console tool by matching the first argument against a table of commands. The matching
 * row's function gets the whole argument list, and its return value becomes the exit status. Only
 * when no row matches does main parse options itself, to print the help or version or end in a
 * usage error. The help text is built from the same table, so a new row shows up in both places.
 */
#include "cli/cli_common.h"
#include "core/picture_names.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <csignal>

namespace {

struct Command {
    const char* name;
    const char* summary;
    // args still holds the program's name at 0 and the command at 1.
    int (*run)(const QStringList& args);
};

// One line per command; each lives in a cmd_*.cpp file of its own.
constexpr Command kCommands[] = {
    { "stack", "fold pictures into one (max, min, add, maxlum, minlum, maxthreshold)",
        &RunStackCommand },
    { "movingmax", "one faded-maximum picture per window of N frames", &RunMovingMaxCommand },
    { "batch", "subtract, add, divide, multiply, square, cube or power every picture",
        &RunBatchCommand },
    { "align", "move the red and blue planes of every picture against the green one",
        &RunAlignCommand },
    { "search", "find the pictures with a bright object; save, mark or crop them",
        &RunSearchCommand },
    { "maxsearch", "name the picture that brought the brightest value to a pixel",
        &RunMaxSearchCommand },
    { "mask", "write a uniform picture (black start, dark, flat or power mask)", &RunMaskCommand },
    { "list", "write the list file of a folder's pictures", &RunListCommand },
    { "video", "encode the pictures into an H.264 MP4 time-lapse", &RunVideoCommand },
    { "keogram", "one column of every frame, side by side, in one picture", &RunKeogramCommand },
    { "check", "check a night before stacking: gaps in the capture times, odd levels",
        &RunCheckCommand },
    { "streaks", "find planes, satellites and meteors; save the meteors", &RunStreaksCommand },
    { "demo-night", "write a synthetic night of JPEG frames to try the program",
        &RunDemoNightCommand },
};

QString summary()
{
    QString text = QStringLiteral("Velunar console tool: merges night-sky frames as the desktop "
                                  "program does.\n\nCommands:\n");
    for (const Command& c : kCommands)
        text += QStringLiteral("  %1 %2\n")
                    .arg(QString::fromUtf8(c.name).leftJustified(12), QString::fromUtf8(c.summary));
    // mid(1) drops the leading character and each later dot becomes a separator: ".abc.def" would
    // print as "abc, def".
    text += QStringLiteral("\nPictures read: BMP, JPEG, PNG, TIFF, GIF, ICO and Camera RAW (%1).\n")
                .arg(QString::fromLatin1(RawExtensions).mid(1).replace(u'.', QLatin1String(", ")));
    text += QStringLiteral("\nRun 'velunar-cli COMMAND --help' for the options of a command.");
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    // Past a file size limit a write then fails with its reason (EFBIG) and the writer removes
    // its unfinished file, instead of the program being killed in the middle.
    std::signal(SIGXFSZ, SIG_IGN);
    // A negative status means carry on; zero or above ends the program with it. The check needs
    // the raw argv, before Qt turns it into strings.
    if (const int status = RefuseUndecodableArguments(argc, argv); status >= 0) return status;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velunar-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELUNAR_VERSION));
    const QStringList args = QCoreApplication::arguments();
    // value(1) is empty when no argument was given, which matches no row and ends in the usage
    // error below.
    const QString command = args.value(1);
    for (const Command& c : kCommands)
        if (command == QLatin1String(c.name)) return c.run(args);

    // An option given first, such as --help, lands here too, while "stack --help" has already gone
    // to its command.
    QCommandLineParser parser;
    parser.setApplicationDescription(summary());
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("COMMAND"), QStringLiteral("What to do."));
    // parse() only reports failure, where process() would exit by itself. An unknown option is
    // reported before an unknown command.
    if (!parser.parse(args)) return UsageError(parser.errorText());
    if (parser.isSet(QStringLiteral("version"))) {
        QTextStream(stdout) << "velunar-cli " << VELUNAR_VERSION << '\n';
        return kExitOk;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << parser.helpText();
        return kExitOk;
    }
    if (command.isEmpty()) return UsageError(QStringLiteral("a command is needed"));
    return UsageError(QStringLiteral("unknown command '%1'").arg(command));
}
