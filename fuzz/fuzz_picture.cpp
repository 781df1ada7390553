// Decodes one input as a picture file's bytes, as a frame is loaded. Built once per format:
// FUZZ_MAGIC holds the signatures in hexadecimal (separated by '|') an input must start with, so
// each target spends its time in its own reader.
#include "core/image_buffer.h"
#include "core/picture_file.h"
#include "core/picture_read.h"
#include "fuzz/fuzz_support.h"

#include <QByteArrayList>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::size_t kComparedBytes = std::size_t(16) << 20;
// Inputs declaring more pixels than this are left out: a valid picture of that size (a small
// GIF image on a vast screen, a run-length BMP) takes seconds under the sanitizers, and the
// guards against sizes the data cannot hold are tested by the test suite on such files.
constexpr long long kMaxDeclaredPixels = 1LL << 25;

bool hasMagic(const QByteArray& input)
{
    static const QByteArrayList signatures = QByteArray(FUZZ_MAGIC).split('|');
    for (const QByteArray& magic : signatures)
        if (input.startsWith(QByteArray::fromHex(magic))) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (!hasMagic(InputBytes(data, size))) return -1;
    int declaredWidth = 0, declaredHeight = 0;
    const bool declared = DeclaredPictureSize(data, size, declaredWidth, declaredHeight);
    if (declared && (long long)declaredWidth * declaredHeight > kMaxDeclaredPixels) return -1;
    ImageBuffer picture;
    if (!DecodePictureData(picture, data, size)) return 0;
    if (picture.isEmpty()) FuzzFailure("a successful decode gave an empty picture");
    // Frames of another size are refused from this declaration before they are decoded: it must
    // be the size the decode gives.
    if (declared && (picture.width() != declaredWidth || picture.height() != declaredHeight))
        FuzzFailure("the declared size is not the decoded one");
    // A reader must write every byte of the picture: decoded again into the same storage
    // filled first with 0x00, then with 0xFF, the two results are the same. Only small pictures
    // are decoded thrice, so a large one costs no more than its first decode.
    if (picture.byteCount() > kComparedBytes) return 0;
    QByteArray first;
    for (const int fill : { 0x00, 0xFF }) {
        std::memset(picture.bits(), fill, picture.byteCount());
        const int width = picture.width();
        const int height = picture.height();
        if (!DecodePictureData(picture, data, size))
            FuzzFailure("the same bytes decoded once and failed the second time");
        if (picture.width() != width || picture.height() != height)
            FuzzFailure("the same bytes decoded to another size");
        const QByteArray bytes(
            reinterpret_cast<const char*>(picture.bits()), qsizetype(picture.byteCount()));
        if (fill == 0x00)
            first = bytes;
        else if (bytes != first)
            FuzzFailure("pixels left unwritten by the reader (they show the buffer's old content)");
    }
    return 0;
}
