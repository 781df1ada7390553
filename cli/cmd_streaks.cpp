/*
 * Searches the listed frames for streaks and prints them on standard output, as text lines or as
 * one JSON array. Frames that failed are then named on standard error, and meteor pictures are
 * saved last, only after a search that ran to its end. The exit code sums up all these steps.
 */
#include "cli/cli_common.h"
#include "sky/meteor_gallery.h"
#include "sky/streaks.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cmath>

int RunStreaksCommand(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Finds the streaks of a night (planes, satellites, meteors) and prints "
                       "one line per streak: frame, kind, end points and length."));
    parser.addPositionalArgument(QStringLiteral("streaks"), QStringLiteral("The command."));
    AddListInputOptions(parser);
    parser.addOption({ QStringLiteral("json"),
        QStringLiteral("Print a JSON array of objects with frame, kind, x1, y1, x2, y2, width "
                       "and brightness instead.") });
    parser.addOption({ QStringLiteral("meteors"),
        QStringLiteral("Write each meteor's crop and whole frame into DIR, with meteors.csv "
                       "beside them."),
        QStringLiteral("DIR") });
    // A status of zero or more is an exit code and ends the command here; a negative one means go
    // on.
    if (const int status = ParseCommandLine(parser, args); status >= 0) return status;
    // The host keeps a reference to state, so state has to be declared first and outlive it.
    MainState state;
    ConsoleHost host(state);
    if (const int status = SetUpConsoleRun(parser, state, host, false); status >= 0) return status;

    const StreakSearch search = FindStreaks(state.left, [&](int, int) {
        // This moves a waiting Ctrl+C into pauseRequested, so it has to run before the flags are
        // read. No question is asked here: a pause ends the search just as a stop does.
        host.processPendingInput();
        return !state.pauseRequested && !state.stopRequested;
    });
    QTextStream out(stdout);
    // One decimal is kept: 12.34 becomes 123.4, then 123, then 12.3.
    const auto rounded = [](double v) { return std::round(v * 10.0) / 10.0; };
    if (parser.isSet(QStringLiteral("json"))) {
        QJsonArray list;
        for (const Streak& s : search.streaks)
            list.append(QJsonObject { { QStringLiteral("frame"), QFileInfo(s.name).fileName() },
                { QStringLiteral("kind"), StreakKindName(s.kind) },
                { QStringLiteral("x1"), rounded(s.x1) }, { QStringLiteral("y1"), rounded(s.y1) },
                { QStringLiteral("x2"), rounded(s.x2) }, { QStringLiteral("y2"), rounded(s.y2) },
                { QStringLiteral("width"), rounded(s.width) },
                { QStringLiteral("brightness"), rounded(s.brightness) } });
        // With no streaks this still prints an empty array, while the text form prints nothing.
        out << QJsonDocument(list).toJson(QJsonDocument::Indented);
    } else {
        for (const Streak& s : search.streaks)
            out << QStringLiteral("%1 %2 (%3,%4)-(%5,%6) length %7\n")
                       .arg(QFileInfo(s.name).fileName(), StreakKindName(s.kind))
                       .arg(std::lround(s.x1))
                       .arg(std::lround(s.y1))
                       .arg(std::lround(s.x2))
                       .arg(std::lround(s.y2))
                       .arg(std::lround(s.length()));
    }
    // Flushed before anything goes to standard error, so that on a shared terminal the streaks
    // come first.
    out.flush();
    QTextStream err(stderr);
    for (const auto& [position, reason] : search.failures)
        err << "velunar-cli: " << QFileInfo(state.left.entry(position).fileName).fileName() << ": "
            << reason << '\n';
    // One failed frame is enough for kExitNotWritten, even though the streaks of the others were
    // printed.
    int status = search.failures.empty() ? kExitOk : kExitNotWritten;
    if (search.stopped) {
        err << "velunar-cli: stopped by the user: the streaks of the frames read are shown\n";
        return kExitNotWritten;
    }
    if (parser.isSet(QStringLiteral("meteors"))) {
        const GalleryReport gallery
            = SaveMeteorGallery(search.streaks, parser.value(QStringLiteral("meteors")));
        for (const auto& [name, reason] : gallery.unwritten)
            err << "velunar-cli: " << UnwrittenLine(name, reason) << '\n';
        // The status is only ever worsened here: a complete gallery does not clear an earlier
        // frame failure.
        if (!gallery.unwritten.empty()) status = kExitNotWritten;
    }
    return status;
}
