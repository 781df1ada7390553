/*
 * Reads capture tags from picture files with Exiv2 and writes those of a merge's first frame into
 * the encoded result held in memory. ReadCaptureTags() has tagsOf() collect a file's tags as text;
 * EmbedMergeTags() calls it for the first and last frames, and the setters turn the text back into
 * typed Exif values. What Exiv2 throws ends in the catch blocks of these two functions. The
 * caller's bytes are replaced in one step at the end, once the tagged copy has been read back
 * whole.
 */
#include "core/picture_metadata.h"

#include <QFile>

#include <exiv2/exiv2.hpp>

#include <memory>
#include <mutex>

namespace {

// Exiv2 sets up its XMP parser once per process, and writes its warnings to stderr unless told.
void prepareExiv2()
{
    // Threads that arrive together wait here until the setup is done. If it throws, the flag stays
    // unset and the next call tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

// The value of the first of the keys that the data holds, as text; empty when none.
QString firstOf(const Exiv2::ExifData& exif, std::initializer_list<const char*> keys)
{
    // The order of the keys is their precedence. An entry without values is passed over, but one
    // holding only blanks ends the search with empty text.
    for (const char* key : keys) {
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        if (it != exif.end() && it->count() > 0)
            return QString::fromStdString(it->toString()).trimmed();
    }
    return {};
}

// Empty text leaves a tag the picture already has as it is; otherwise the tag is added or
// overwritten.
void setText(Exiv2::ExifData& exif, const char* key, const QString& text)
{
    if (!text.isEmpty()) exif[key] = text.toStdString();
}

// A rational tag from "n/d" text; nothing when the text is not one.
void setRational(Exiv2::ExifData& exif, const char* key, const QString& text)
{
    if (text.isEmpty()) return;
    Exiv2::URationalValue value;
    if (value.read(text.toStdString()) != 0 || value.count() == 0) return;
    exif[key] = value;
}

void setNumber(Exiv2::ExifData& exif, const char* key, const QString& text)
{
    bool ok = false;
    // Only the first word counts, so "100 200" gives 100. The tag is stored in 16 bits: 102400 is
    // left out rather than cut to a wrong number, and so is 0.
    const uint number = text.section(u' ', 0, 0).toUInt(&ok);
    if (!ok || number == 0 || number > 65535) return;
    exif[key] = Exiv2::UShortValue(std::uint16_t(number));
}

CaptureTags tagsOf(const Exiv2::ExifData& exif)
{
    CaptureTags t;
    t.make = firstOf(exif, { "Exif.Image.Make" });
    t.model = firstOf(exif, { "Exif.Image.Model" });
    t.dateTimeOriginal
        = firstOf(exif, { "Exif.Photo.DateTimeOriginal", "Exif.Image.DateTimeOriginal" });
    t.subSecond = firstOf(exif, { "Exif.Photo.SubSecTimeOriginal" });
    t.exposureTime = firstOf(exif, { "Exif.Photo.ExposureTime", "Exif.Image.ExposureTime" });
    t.fNumber = firstOf(exif, { "Exif.Photo.FNumber", "Exif.Image.FNumber" });
    t.iso = firstOf(exif, { "Exif.Photo.ISOSpeedRatings", "Exif.Image.ISOSpeedRatings" });
    t.focalLength = firstOf(exif, { "Exif.Photo.FocalLength", "Exif.Image.FocalLength" });
    t.lens = firstOf(exif, { "Exif.Photo.LensModel" });
    if (t.lens.isEmpty()) {
        // The camera's own notes often name the lens where the standard tag is missing.
        const auto lens = Exiv2::lensName(exif);
        if (lens != exif.end()) {
            // Printing turns a maker's lens code into a name, with the other tags at hand to tell
            // lenses apart. A code without a known name comes out as a bare number or in
            // parentheses, and then the lens stays empty.
            const QString printed = QString::fromStdString(lens->print(&exif)).trimmed();
            bool number = false;
            printed.toLongLong(&number);
            if (!number && !printed.startsWith(u'(')) t.lens = printed;
        }
    }
    return t;
}

} // namespace

// subSecond is not asked: without a time to refine, it does not count as a capture tag.
bool CaptureTags::isEmpty() const
{
    return make.isEmpty() && model.isEmpty() && dateTimeOriginal.isEmpty() && exposureTime.isEmpty()
        && fNumber.isEmpty() && iso.isEmpty() && focalLength.isEmpty() && lens.isEmpty();
}

bool ReadCaptureTags(const QString& name, CaptureTags& tags)
{
    tags = {};
    try {
        prepareExiv2();
        const std::unique_ptr<Exiv2::Image> image
            = Exiv2::ImageFactory::open(QFile::encodeName(name).toStdString());
        if (!image) return false;
        image->readMetadata();
        tags = tagsOf(image->exifData());
    } catch (...) {
        tags = {};
        return false;
    }
    return !tags.isEmpty();
}

QString MergeDescription(int count, const QString& firstTime, const QString& lastTime)
{
    QString text
        = QStringLiteral("Velunar: %1 frame%2 merged").arg(count).arg(count == 1 ? "" : "s");
    // Both times are needed, or neither is shown. Passing them to one arg() call fills both places
    // in a single pass, so a "%1" inside a time would stay plain text.
    if (!firstTime.isEmpty() && !lastTime.isEmpty())
        text += QStringLiteral(", captured from %1 to %2").arg(firstTime, lastTime);
    return text;
}

void EmbedMergeTags(QByteArray& bytes, SaveKind kind, const MergedFrames& frames)
{
    if (frames.isEmpty() || bytes.isEmpty()) return;
    if (kind != SaveKind::Jpeg && kind != SaveKind::Tiff && kind != SaveKind::Png) return;
    try {
        CaptureTags first, last;
        // A first frame without metadata gives a result without any.
        if (!ReadCaptureTags(frames.first, first)) return;
        // A single frame, or the same file twice, is read once. If the last frame cannot be read,
        // its time stays empty and the description gives only the count.
        if (frames.last.isEmpty() || frames.last == frames.first)
            last = first;
        else
            (void)ReadCaptureTags(frames.last, last);
        prepareExiv2();
        const std::unique_ptr<Exiv2::Image> image = Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte*>(bytes.constData()), long(bytes.size()));
        if (!image) return;
        image->readMetadata();
        // A TIFF's own structure lives in these tags too: they are added to, never replaced.
        Exiv2::ExifData& exif = image->exifData();
        setText(exif, "Exif.Image.Make", first.make);
        setText(exif, "Exif.Image.Model", first.model);
        setText(exif, "Exif.Photo.DateTimeOriginal", first.dateTimeOriginal);
        setText(exif, "Exif.Photo.SubSecTimeOriginal", first.subSecond);
        setRational(exif, "Exif.Photo.ExposureTime", first.exposureTime);
        setRational(exif, "Exif.Photo.FNumber", first.fNumber);
        setNumber(exif, "Exif.Photo.ISOSpeedRatings", first.iso);
        setRational(exif, "Exif.Photo.FocalLength", first.focalLength);
        setText(exif, "Exif.Photo.LensModel", first.lens);
        exif["Exif.Image.Software"] = std::string("Velunar " VELUNAR_VERSION);
        exif["Exif.Image.ImageDescription"]
            = MergeDescription(frames.count, first.dateTimeOriginal, last.dateTimeOriginal)
                  .toStdString();
        // Viewers turn the picture by this tag, which would rotate the merged pixels a second
        // time. The first frame's is not copied; this removes one already in the encoded picture.
        const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (orientation != exif.end()) exif.erase(orientation);
        // This writes into the image's own storage, so bytes still holds the untagged picture; the
        // storage is then reopened to take its size and read it back.
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        if (io.open() != 0) return;
        const long size = io.size();
        if (size <= 0) return;
        QByteArray tagged(qsizetype(size), Qt::Uninitialized);
        io.seek(0, Exiv2::BasicIo::beg);
        const long got = io.read(reinterpret_cast<Exiv2::byte*>(tagged.data()), size);
        io.close();
        // The only change to bytes: a short read drops the copy, whose tail would be
        // uninitialized.
        if (got == size) bytes = std::move(tagged);
    } catch (...) {
        // The picture is written without the tags.
    }
}
