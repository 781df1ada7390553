#pragma once

#include "core/image_buffer.h"
#include "core/io_status.h"
#include "core/kernels.h"
#include "process/merge_rules.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class Grey16PngPieces;

// Takes every frame's step band by band as a band merge makes it (StripMergeOptions::stepBands).
class StepBands {
public:
    virtual ~StepBands() = default;
    // Rows [y, y + rows) of the result as it stood right after the frame of the entry at
    // position merged them (4 bytes a pixel, rows one after the other), for each band in
    // order from the top, on the frame's worker. A frame that fails part-way stops giving
    // bands. Must not throw.
    virtual void bandRows(int position, int y, const std::uint8_t* data, int rows) = 0;
};

// How a band merge runs, beyond its rule and frames.
struct StripMergeOptions {
    // The first frame is copied into the result buffer instead of merged: it seeds the run.
    bool seedFirst = false;
    int threads = 0; // workers; 0 takes one per usable core
    // When both are positive, the size of the scaled picture of the result kept for a view
    // (see StripMerge::choosePreview); the first frame is then the first one pictured.
    int previewWidth = 0;
    int previewHeight = 0;
    // Every frame's worker also encodes the result as it stands right after that frame (see
    // StripMerge::takeStep); the bands are then merged in list order whatever the rule.
    bool encodesSteps = false;
    // When given, every frame's worker also hands it the result band by band as it stands
    // right after that frame; the bands are then merged in list order, and frames run ahead
    // of the caller as with encodesSteps.
    StepBands* stepBands = nullptr;
    // The run's sums, for a rule that averages (MergeRule::averages): sums not started begin
    // from the result buffer (or from the seed, with seedFirst), and once the merge stops they
    // hold the frames merged (not started again when the bands were left unequal).
    MeanSums* sums = nullptr;
    // The run's source map, for max, maxlum and maxthreshold (HasSourceRows): kept like the
    // sums. With nothing else asking for list order (no preview, no steps) its bands are merged
    // in any order, whole-pixel rules included: each frame brings its own number, and ties
    // between equal levels go to the earlier frame, as in order.
    SourceMap* sources = nullptr;
    // With sources: the map's PNG, started afresh for the map's size and packed piece by piece
    // as the bands of each piece become final, by the workers that have no frame left (see
    // StripMerge::takePackedSources).
    Grey16PngPieces* sourcesPng = nullptr;
    // When set, called with every band of every frame (the seed's too) right after it is
    // decoded and before it is merged: the frame's position, its first row, its rows and the
    // width (the result's), and the band's pixels (width x 4 bytes a row, contiguous), which it
    // may change. It runs on the workers, several at once.
    std::function<void(int position, int firstRow, int rows, int width, std::uint8_t* pixels)>
        bandFilter {};
    // When set, every frame is read whole and changed by it (after bandFilter over all its
    // rows) before its bands are merged: the frame's position and the frame. It runs on the
    // workers, several at once; a whole frame is held by each worker that has begun one.
    std::function<void(int position, ImageBuffer& frame)> frameFilter {};
};

// Folds a run's frames into the result buffer in bands of rows on all cores at once: every
// worker decodes one frame band by band and merges each band as soon as the frame before it
// has merged the same band, so the bands are folded in list order and no whole frame is ever
// held (JPEG frames; other files are loaded whole). The result is byte for byte the one of
// merging the frames one after the other.
//
// With a rule whose order does not matter (MergeRule::orderFree, or a maximum with its source
// map) and no preview kept, a band is merged by whichever frame has it ready first (after the
// seed's), so a worker that is held up does not hold up the frames after it.
//
// Frames run ahead of the caller, which still visits the entries in list order and waits for
// each one's outcome. The result buffer therefore holds later frames too until the last one
// is done; a caller that stops early, or finds the list changed, must rebuild the result from
// the frames it has taken (the merge has no inverse).
class StripMerge {
public:
    struct Frame {
        int position;
        QString name;
    };
    // Failed: nothing of the frame reached the result, and the frames after it go on.
    // FailedPartly: some bands of it did, and the frames after it were stopped; the caller
    // must rebuild the result without it.
    enum class Outcome { Merged, Failed, FailedPartly, NotQueued };

    // The result buffer must already have its size; the frames are merged with rule (and
    // threshold) in the order given. See StripMergeOptions for the rest.
    StripMerge(ImageBuffer& result, const MergeRule& rule, int threshold, std::vector<Frame> frames,
        const StripMergeOptions& options = {});
    ~StripMerge();
    StripMerge(const StripMerge&) = delete;
    StripMerge& operator=(const StripMerge&) = delete;

    // Waits for the frame of the entry at position, if it was queued under that name. A frame
    // fails when it cannot be read or has another size than the result buffer. A JPEG that
    // does not end as a whole one does (a cut file) is read whole before any band is merged,
    // so it fails without touching the result.
    // A failed frame's reason (a load's or a size mismatch's words) comes back in reason, when
    // given; empty when the frame was stopped rather than refused.
    Outcome wait(int position, const QString& name, QString* reason = nullptr);
    // Whether the entry at position was queued and not yet waited for.
    bool isQueued(int position) const;
    // Whether every queued frame has been waited for.
    bool allTaken() const { return m_cursor >= m_frames.size(); }
    // Stops the workers; the result buffer is left as they leave it.
    void stop();

    // The scaled picture of the result as it was right after one chosen frame: the workers that
    // merge the chosen frame's bands also sample them into it, before any later frame touches
    // them, so it shows that frame's state however far the others have run ahead.
    // Whether a preview is kept at all (a size was given).
    bool keepsPreview() const { return m_previewWidth > 0 && m_previewHeight > 0; }
    // Whether a chosen frame is still ahead of the caller.
    bool previewChosen() const { return m_previewFrame != kNone && m_previewFrame >= m_cursor; }
    // After wait() returned Merged: when that frame was the chosen one, swaps its picture into
    // picture (nearest samples, opaque) and returns true; no frame is chosen afterwards.
    bool takePreview(ImageBuffer& picture);
    // The next frame no worker has begun becomes the chosen one (none when every frame has
    // begun); does nothing while a chosen frame is still ahead.
    void choosePreview();

    // Encodes the result as a JPEG (EncodeJpeg's bytes) on a thread of its own, band by band
    // as the last queued frame leaves each band, so the encode ends soon after the merge.
    void encodeResult();
    // Waits for that encode; true with the bytes once every queued frame has been waited for
    // and ended merged or passed over (the result buffer is then final). False, with nothing
    // in out, when no encode was asked, it failed, or the run left the bands early.
    bool takeEncodedResult(QByteArray& out);

    // With StripMergeOptions::sourcesPng: once every queued frame has been waited for and ended
    // merged or passed over, waits for the workers to pack the pieces left (all final then) and
    // end, settles the map (its count, and the numbers of the frames passed over taken out) and
    // returns true: the map is final, though the result may still be being encoded, and every
    // piece packed holds its rows (any a worker could not pack, out of memory, is for the
    // caller to pack from the map). False otherwise: the pieces must not be used.
    bool takePackedSources();

    // After wait() returned Merged, with encodesSteps: the JPEG of the result as it was right
    // after that frame (EncodeJpeg's bytes), moved into bytes, or why it could not be encoded.
    // Each worker copies every band it merged before the next frame may touch it and encodes
    // the copies as it goes, so no copy of the whole result is made.
    IoStatus takeStep(QByteArray& bytes);
    // Whether every frame's step goes to StripMergeOptions::stepBands.
    bool convertsSteps() const { return m_stepBands != nullptr; }

    // Where the bands are merged in list order (steps, a preview kept, or a rule that needs
    // it), every few frames the result as it stood right after one frame is also copied aside
    // band by band as that frame merges it. After stop(): moves into picture the
    // latest such copy at a frame the caller has waited for, with that frame's position, so a
    // caller returning to an earlier point refolds only the frames it took after it. False when
    // there is none.
    bool takeCheckpoint(ImageBuffer& picture, int& position);

    static constexpr int kBandRows = 32;

private:
    enum class State { Pending, Merged, Failed, FailedPartly };

    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

    void worker();
    // Takes the frames in turn and merges them, until none is left.
    void mergeFrames();
    void encoder();
    // The workers' last task: packs the map's pieces as they become final.
    void packSources();
    // Whether every frame was waited for and merged or passed over, with none failed part-way.
    bool endedWhole();
    // The numbers of the map in any order as they become once the frames passed over are
    // taken out (see renumberSources), for every number 0 to 65535.
    std::vector<std::uint16_t> renumbering() const;
    // Whether no frame will change the band any more (every frame passed it or was passed over).
    bool bandFinal(int band) const;
    // Sets the frame's reason when it fails.
    State mergeFrame(std::size_t index, bool pictured, bool checkpoint);
    // Samples the result's rows from..from + rows - 1 into the preview rows they hold.
    void samplePreview(int from, int rows);
    // A frame that failed with nothing merged: every turn it holds or would get goes on.
    void passOver(std::size_t index);
    int nextAfter(std::size_t index) const;
    bool waitTurn(std::size_t index, int band);
    // Frames that hold a whole picture (files other than baseline JPEG) take one of a few
    // places, in frame order, so memory stays bounded; the others pass straight on. A RAW
    // frame (raw) takes one of RawDevelopmentsAtOnce places instead.
    bool enterInOrder(std::size_t index, bool whole, bool raw = false);
    void leaveWhole();
    void passTurn(int band, int index);
    // Gives up a band taken with waitTurn without passing it: the frame failed in it, and the
    // frames after it are stopped.
    void releaseBand(int band);

    ImageBuffer& m_result;
    RowMerge m_rule;
    int m_threshold;
    bool m_seedFirst;
    std::vector<Frame> m_frames;
    std::size_t m_cursor = 0; // frames waited for; written by the caller under the lock
    int m_bands;

    void wakeEveryone();
    // After the workers have ended: the sums' count, once, and settleSources().
    void settleSums();
    // After the workers have ended: the map's count and numbers, once.
    void settleSources();
    // Whether every band was passed by as many frames.
    bool bandsEven() const;
    // In any order, after the workers have ended with some frame passed over: the map's numbers
    // become the frames' positions among those merged.
    void renumberSources();

    MeanSums* m_sums = nullptr; // the average's, else null
    std::unique_ptr<MeanSums> m_ownSums; // when an averaging rule was given none
    int m_sumsBase = 0; // frames in the sums before the first queued one
    bool m_sumsReady = true;
    bool m_sumsSettled = false;
    bool m_sourcesSettled = false;
    // Nothing looks at the result before the end (no preview, no steps): frames only add into
    // the sums, and each band's mean is made once, when its last frame has passed it.
    bool m_lateMean = false;
    std::vector<char> m_meanMade; // by band
    // Band b of the result becomes the mean of the sums it holds (once).
    void makeMean(int b);
    SourceMap* m_sources = nullptr;
    int m_sourcesBase = 0;
    Grey16PngPieces* m_png = nullptr;
    int m_nextPiece = 0; // the next piece of m_png to pack
    std::vector<std::uint16_t> m_renumbered; // renumbering(), made once for the packers
    std::function<void(int position, int firstRow, int rows, int width, std::uint8_t* pixels)>
        m_bandFilter;
    std::function<void(int position, ImageBuffer& frame)> m_frameFilter;

    std::mutex m_mutex;
    // One condition per kind of wait, and one per band, so that a hand-off wakes only the
    // threads that wait for it: the frame next in that band, the next frame to enter, the
    // caller waiting for a frame's outcome.
    std::condition_variable m_frameDone;
    std::condition_variable m_entryChanged;
    std::vector<std::condition_variable> m_bandChanged;
    std::vector<int> m_bandTurn; // index of the frame whose turn it is, per band
    std::vector<int> m_bandPassed; // frames that have merged the band
    std::vector<char> m_bandBusy; // a frame is merging the band (bands in any order)
    bool m_anyOrder = false;
    std::size_t m_passedOverCount = 0;
    std::vector<State> m_states;
    std::vector<QString> m_reasons; // written by the frame's worker before its state
    std::vector<char> m_passedOver; // frames that failed with nothing merged
    std::size_t m_nextFrame = 0;
    std::size_t m_entryTurn = 0; // next frame to pass enterInOrder
    int m_wholeInUse = 0;
    int m_wholeLimit = 1;
    int m_rawLimit = 1;
    std::size_t m_failedFrom;
    bool m_stopping = false;
    int m_previewWidth = 0;
    int m_previewHeight = 0;
    std::vector<int> m_previewColumns; // result column sampled by each preview column
    std::vector<int> m_previewRows; // result row sampled by each preview row
    ImageBuffer m_preview;
    std::size_t m_previewFrame = kNone; // the chosen frame; set only to one nobody has begun
    std::vector<std::thread> m_threads;
    std::thread m_encoderThread;
    QByteArray m_encoded;
    bool m_encodedWhole = false;
    // Steps: each frame's encoded result, until the caller takes it. Workers begin a frame only
    // while fewer than m_stepsAhead frames are begun and not yet waited for, which bounds the
    // steps held.
    bool m_encodesSteps = false;
    StepBands* m_stepBands = nullptr;
    struct Step {
        QByteArray bytes;
        IoStatus status;
    };
    std::vector<Step> m_steps;
    std::size_t m_stepsAhead = 0;
    std::condition_variable m_taken; // the caller waited for a frame
    // Checkpoints: a frame at least kCheckpointGap after the last one becomes the next; its
    // copy becomes the kept one once it merged and the caller waited for it.
    static constexpr std::size_t kCheckpointGap = 8;
    ImageBuffer m_checkpoint;
    std::size_t m_checkpointAt = kNone;
    ImageBuffer m_nextCheckpoint;
    std::size_t m_nextCheckpointAt = kNone;
    bool m_nextCheckpointDone = false;
};
