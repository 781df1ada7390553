#pragma once

#include "process/main_state.h"
#include "process/run_host.h"
#include "process/video_writer.h"

#include <QString>

// What a run over the left list that makes one product (a video, a keogram) did.
struct ProductReport {
    int used = 0; // pictures that went into the product
    int errors = 0; // entries that could not be read or had another size (counted, skipped)
    bool stopped = false;
    bool written = false;
    QString reason; // why the product was not written, when it was not and not stopped
};

// "Make video...": encodes the ticked, enabled entries of the left list, in list order, into
// the H.264 MP4 name with the settings. Pictures are decoded ahead on worker threads and encoded
// on the encoder's threads. An entry that cannot be read or has another size than the first
// one read is marked with its reason, counted and skipped. The run reports to the progress bar,
// asks the pause question and can be stopped; a stop or a failure leaves an older video of that
// name whole. The result buffer is not touched.
ProductReport VideoRun(
    MainState& state, RunHost& host, const QString& name, const VideoSettings& settings);

// "Make keogram...": a picture as tall as the frames with one column per ticked, enabled
// entry of the left list, in order: each the entry's column at x (x < 0: the middle, width / 2).
// Entries that cannot be read or have another size than the first one read are marked with
// their reason, counted and skipped; x past the frames' width is a failure of the run. Written with
// SavePicture to name (its extension picks the format), replacing the file only when complete; the
// result buffer is not touched.
ProductReport KeogramRun(MainState& state, RunHost& host, const QString& name, int x);

// The report line of a product run: "N picture(s) in the video, E file(s) in error" or why
// nothing was written.
QString ProductReportText(const ProductReport& report, const QString& what);
