#include "core/codec_base.h"

#include <exception>
#include <new>

namespace {

// One buffer per thread for a file's bytes: frames are read one after another.
thread_local ByteBuffer t_bytes;

// Storage above this is freed once a picture is decoded, so a thread that read one huge file
// does not keep its bytes.
constexpr std::size_t kKeptFileBytes = std::size_t(64) << 20;

} // namespace

bool FitsInMemory(long long width, long long height)
{
    if (width <= 0 || height <= 0 || width > 0x7fffffff || height > 0x7fffffff) return false;
    // Both sides are below 2^31: their product cannot overflow, the product times 4 could.
    return std::size_t(width * height) <= MaxPictureBytes() / 4;
}

IoStatus CatchingThrows(const std::function<IoStatus()>& step)
{
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return PictureFailure(PictureReason::OutOfMemory);
    } catch (const std::exception& error) {
        return IoStatus::failure(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        return IoStatus::failure(QStringLiteral("internal error"));
    }
}

PictureInput::PictureInput(const std::uint8_t* data, std::size_t size)
    : m_head(data)
    , m_headSize(size)
    , m_size(size)
{
}

PictureInput::PictureInput(const OpenedFile& file, const std::uint8_t* head, std::size_t headSize,
    const DeclaredSizeCheck* check, DeclaredSizeReader declaredSize)
    : m_file(&file)
    , m_head(head)
    , m_headSize(headSize)
    , m_size(std::uint64_t(file.size()))
    , m_check(check && *check ? check : nullptr)
    , m_declaredSize(declaredSize)
{
}

PictureInput::~PictureInput()
{
    if (m_readWhole) t_bytes.shrink(kKeptFileBytes);
}

IoStatus PictureInput::whole(const std::uint8_t*& data, std::size_t& size)
{
    if (!m_file) {
        data = m_head;
        size = m_headSize;
        return IoStatus::success();
    }
    m_readWhole = true;
    const IoStatus read = ReadWholeFile(*m_file, t_bytes);
    if (!read) return read;
    if (m_check) {
        int width = 0, height = 0;
        if (!m_declaredSize || !m_declaredSize(t_bytes.data(), t_bytes.size(), width, height))
            width = height = 0;
        const IoStatus checked = (*m_check)(width, height);
        if (!checked) return checked;
    }
    data = t_bytes.data();
    size = t_bytes.size();
    return IoStatus::success();
}

IoStatus PictureInput::checkDeclared(int width, int height) const
{
    return m_check ? (*m_check)(width, height) : IoStatus::success();
}
