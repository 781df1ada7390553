/*
 * Merges small JPEG frames that carry camera tags and reads the Exif data of the written files
 * back with Exiv2. Night makes three frames in a temporary folder, stackInto runs the merge over
 * them with a scripted host, and readBack turns the tags of an output into a map to compare. The
 * tests cover final results, saved steps, a first frame without tags and damaged tags. Outputs lie
 * in the same folder as the frames, so they must be read while the Night object lives.
 */
#include "core/picture_file.h"
#include "core/picture_metadata.h"
#include "process/merge_rules.h"
#include "process/save_steps.h"
#include "process/stack_run.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <exiv2/exiv2.hpp>

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

using Tags = std::map<std::string, std::string>;

// Every Exif tag of a file, key to text; empty when Exiv2 cannot read it.
Tags readBack(const QString& name)
{
    // Filled tag by tag inside the try block, since Exiv2 reports unreadable files by throwing.
    // The failure is recorded without ending the test, so the caller still gets a map.
    Tags tags;
    try {
        const auto image = Exiv2::ImageFactory::open(QFile::encodeName(name).toStdString());
        image->readMetadata();
        for (const Exiv2::Exifdatum& d : image->exifData())
            tags[d.key()] = d.toString();
    } catch (...) {
        ADD_FAILURE() << "Exiv2 cannot read " << name.toStdString();
    }
    return tags;
}

// A JPEG frame carrying a camera's tags, captured at time (none when time is null).
void cameraFrame(const QString& name, int seed, const char* time)
{
    // The seed shifts red up and blue down: seed 0 gives (20, 40, 200) and seed 2 gives (80, 40,
    // 140). The frames therefore differ and a maximum merge has something to choose from.
    ImageBuffer p = UniformPicture(24, 16, Rgb { 20 + 30 * seed, 40, 200 - 30 * seed });
    QString written = name;
    ASSERT_TRUE(SavePicture(p, written).ok);
    if (!time) return;
    // The tags go in after the save, onto a finished JPEG; nothing reaches the disk before
    // writeMetadata.
    const auto image = Exiv2::ImageFactory::open(QFile::encodeName(name).toStdString());
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = std::string("Canon");
    exif["Exif.Image.Model"] = std::string("Canon EOS 6D");
    // Any value other than 1 asks viewers to turn the picture. It is set so that the tests can
    // prove the merge leaves it out.
    exif["Exif.Image.Orientation"] = Exiv2::UShortValue(6);
    exif["Exif.Photo.DateTimeOriginal"] = std::string(time);
    // Rationals are read back as written, so 30 seconds is compared as "30/1" and f/2.8 as
    // "28/10", not reduced.
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(30, 1);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    exif["Exif.Photo.ISOSpeedRatings"] = Exiv2::UShortValue(1600);
    exif["Exif.Photo.FocalLength"] = Exiv2::URational(14, 1);
    exif["Exif.Photo.LensModel"] = std::string("Samyang 14mm f/2.8");
    image->writeMetadata();
}

struct Night {
    QTemporaryDir dir;
    QStringList names;
    explicit Night(bool firstHasTags = true)
    {
        // The captures are 32 seconds apart and in file order, so first and last frame are also
        // the earliest and latest time.
        const char* times[]
            = { "2026:08:12 22:14:05", "2026:08:12 22:14:37", "2026:08:12 22:15:09" };
        for (int i = 0; i < 3; ++i) {
            names << dir.filePath(QStringLiteral("IMG_%1.jpg").arg(i));
            // Only frame 0 can lose its tags; frames 1 and 2 carry theirs in either case.
            cameraFrame(names.last(), i, i == 0 && !firstHasTags ? nullptr : times[i]);
        }
    }
};

// bands sets mergeAhead on the host and steps picks SaveStepsRun instead of StackRun. The output
// name is queued before the run because the host answers the save question from that list. A steps
// run that yields no report gives a default one.
RunReport stackInto(const Night& night, const QString& output, bool bands, bool steps = false)
{
    MainState state;
    for (const QString& n : night.names)
        state.left.append(n);
    ScriptedHost host;
    host.mergeAhead = bands;
    host.saveNames << output;
    RunOptions options = OptionsFor(&MergeMax);
    if (steps) return SaveStepsRun(state, host, options).value_or(RunReport {});
    return StackRun(state, host, options);
}

const std::string kSoftware = "Velunar " VELUNAR_VERSION;
// Only the count and the two end times appear; the middle capture, 22:14:37, is not named.
const std::string kDescription = "Velunar: 3 frames merged, captured from 2026:08:12 22:14:05 to "
                                 "2026:08:12 22:15:09";

TEST(MergeTags, AWrittenResultCarriesTheFirstFramesCameraAndTheNight)
{
    Night night;
    for (const char* kind : { "result.jpg", "result.tif", "result.png" })
        for (const bool bands : { false, true }) {
            const QString output = night.dir.filePath(QLatin1String(kind));
            // The same name serves both merge modes, so the earlier result is removed lest it pass
            // for the new one.
            QFile::remove(output);
            const RunReport report = stackInto(night, output, bands);
            ASSERT_TRUE(report.resultWritten) << kind;
            // Not const, because operator[] is used for the lookups; an absent tag reads as an
            // empty text and fails its comparison.
            Tags tags = readBack(output);
            const std::string what = std::string(kind) + (bands ? " bands" : " one by one");
            EXPECT_EQ(tags["Exif.Image.Make"], "Canon") << what;
            EXPECT_EQ(tags["Exif.Image.Model"], "Canon EOS 6D") << what;
            EXPECT_EQ(tags["Exif.Photo.DateTimeOriginal"], "2026:08:12 22:14:05") << what;
            EXPECT_EQ(tags["Exif.Photo.ExposureTime"], "30/1") << what;
            EXPECT_EQ(tags["Exif.Photo.FNumber"], "28/10") << what;
            EXPECT_EQ(tags["Exif.Photo.ISOSpeedRatings"], "1600") << what;
            EXPECT_EQ(tags["Exif.Photo.FocalLength"], "14/1") << what;
            EXPECT_EQ(tags["Exif.Photo.LensModel"], "Samyang 14mm f/2.8") << what;
            EXPECT_EQ(tags["Exif.Image.Software"], kSoftware) << what;
            EXPECT_EQ(tags["Exif.Image.ImageDescription"], kDescription) << what;
            // Checked with count, since a lookup with operator[] would add the key.
            EXPECT_EQ(tags.count("Exif.Image.Orientation"), 0u) << what;
            // The pixels are still the merge's.
            ImageBuffer loaded;
            EXPECT_TRUE(LoadPicture(loaded, output).ok) << what;
            EXPECT_EQ(loaded.width(), 24) << what;
        }
}

TEST(MergeTags, SavedStepsCountTheirOwnFrames)
{
    for (const bool bands : { false, true }) {
        // A fresh folder for each mode, or steps left by the first pass would satisfy the second.
        Night night;
        const QString folder = night.dir.filePath(QStringLiteral("steps"));
        ASSERT_TRUE(QDir().mkpath(folder));
        (void)stackInto(night, folder + QStringLiteral("/s0001.jpg"), bands, true);
        const QStringList times
            = { "2026:08:12 22:14:05", "2026:08:12 22:14:37", "2026:08:12 22:15:09" };
        for (int k = 1; k <= 3; ++k) {
            // The number is padded to four digits, so step 2 is "s0002.jpg", continuing from the
            // "s0001.jpg" handed to the run.
            const QString step
                = QStringLiteral("%1/s%2.jpg").arg(folder).arg(k, 4, 10, QLatin1Char('0'));
            ASSERT_TRUE(QFile::exists(step)) << step.toStdString();
            Tags tags = readBack(step);
            EXPECT_EQ(tags["Exif.Image.Make"], "Canon") << k << bands;
            EXPECT_EQ(tags["Exif.Image.Software"], kSoftware) << k;
            // Step k covers the first k frames: step 2 ends at times[1], 22:14:37, and step 1 has
            // the same time at both ends.
            EXPECT_EQ(tags["Exif.Image.ImageDescription"],
                MergeDescription(k, times[0], times[k - 1]).toStdString())
                << k << bands;
            EXPECT_EQ(tags.count("Exif.Image.Orientation"), 0u);
        }
    }
}

TEST(MergeTags, AFirstFrameWithoutThemGivesAResultWithout)
{
    // The later frames have tags, so an empty result shows that none are borrowed from them and
    // that no software or description tag is added alone.
    Night night(false);
    const QString output = night.dir.filePath(QStringLiteral("plain.jpg"));
    const RunReport report = stackInto(night, output, false);
    EXPECT_TRUE(report.resultWritten);
    EXPECT_EQ(report.merged, 3);
    EXPECT_TRUE(readBack(output).empty());
}

TEST(MergeTags, UnreadableTagsLeaveThePictureAsItIs)
{
    QTemporaryDir dir;
    // A frame whose Exif segment is damaged: its tags cannot be read, the picture still loads.
    const QString name = dir.filePath(QStringLiteral("bad.jpg"));
    cameraFrame(name, 1, "2026:08:12 22:14:05");
    QByteArray bytes = FileBytes(name);
    const qsizetype exif = bytes.indexOf("Exif");
    ASSERT_GT(exif, 0);
    // Skips the six bytes of the "Exif" identifier with its two zeros and overwrites the 34 after
    // it, where the TIFF header begins. The file length does not change, so the JPEG segments
    // still line up and the pixels decode.
    for (qsizetype i = exif + 6; i < exif + 40; ++i)
        bytes[i] = char(0xEE);
    ASSERT_TRUE(WriteFileBytes(name, bytes));
    ImageBuffer loaded;
    EXPECT_TRUE(LoadPicture(loaded, name).ok);
    CaptureTags tags;
    EXPECT_FALSE(ReadCaptureTags(name, tags));
    // Bytes that are no picture and kinds without tags are left untouched.
    QByteArray notPicture("not a picture");
    // The call edits the bytes in place, so comparing the same array afterwards shows whether it
    // left them alone.
    EmbedMergeTags(notPicture, SaveKind::Jpeg, MergedFrames { name, name, 1 });
    EXPECT_EQ(notPicture, QByteArray("not a picture"));
    QByteArray bmp = "BM....";
    EmbedMergeTags(bmp, SaveKind::Bmp, MergedFrames { name, name, 1 });
    EXPECT_EQ(bmp, QByteArray("BM...."));
}

} // namespace
