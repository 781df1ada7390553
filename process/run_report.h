#pragma once

#include <QString>
#include <QStringList>

// What a run over the left list did (a stacking run, saved steps, the moving maximum), for the
// caller's report box and the console tool's exit status.
struct RunReport {
    bool ran = false; // false: ended quietly (nothing to do, a name dialog cancelled)
    int errors = 0; // entries that could not be read or merged
    int unwritten = 0; // steps or outputs that could not be written
    bool stopped = false; // ended by a stop request
    bool resultSaveChosen = false; // the final "Save Result as..." dialog was confirmed
    bool resultWritten = false; // ... and the file was written
    bool refused = false; // another run was in progress: nothing was done
    QString gaps {}; // the gaps among the capture times of the frames merged, or empty
    int merged = 0; // frames in the result at the end
    double seconds = 0; // time the run took, less the time its pause questions were open
    bool nothingTicked = false; // no entry of the list was ticked (and enabled)
    QStringList written {}; // the outputs written, in order (the moving maximum's)
};
