#include "core/jpeg_strips.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

struct JpegStripReader::State {
    jpeg_decompress_struct info {};
    jpeg_error_mgr errors {};
    std::jmp_buf escape {};
    bool created = false;
    bool started = false;
    int width = 0;
    int height = 0;
    bool progressive = false;
};

namespace {

using State = JpegStripReader::State;

State* stateOf(j_common_ptr info)
{
    return static_cast<State*>(info->client_data);
}

[[noreturn]] void onError(j_common_ptr info)
{
    std::longjmp(stateOf(info)->escape, 1);
}

void onMessage(j_common_ptr info, int level)
{
    if (level < 0) // a warning: the data is damaged or cut short
        std::longjmp(stateOf(info)->escape, 1);
}

// The libjpeg calls, each behind setjmp; nothing with a destructor lives in these frames.
bool doStart(State* s, const std::uint8_t* data, std::size_t size)
{
    if (setjmp(s->escape)) return false;
    jpeg_mem_src(&s->info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&s->info, TRUE) != JPEG_HEADER_OK) return false;
    if (s->info.jpeg_color_space == JCS_CMYK || s->info.jpeg_color_space == JCS_YCCK) return false;
    s->info.out_color_space = JCS_EXT_BGRA;
    s->progressive = jpeg_has_multiple_scans(&s->info) != 0;
    jpeg_start_decompress(&s->info);
    s->started = true;
    s->width = int(s->info.output_width);
    s->height = int(s->info.output_height);
    return true;
}

bool doRead(State* s, std::uint8_t* out, int rows)
{
    if (setjmp(s->escape)) return false;
    const std::size_t stride = std::size_t(s->width) * 4;
    JSAMPROW pointers[64];
    int done = 0;
    while (done < rows) {
        const int chunk = rows - done < 64 ? rows - done : 64;
        for (int i = 0; i < chunk; ++i)
            pointers[i] = out + std::size_t(done + i) * stride;
        int got = 0;
        while (got < chunk) {
            const JDIMENSION n
                = jpeg_read_scanlines(&s->info, pointers + got, JDIMENSION(chunk - got));
            if (n == 0) return false;
            got += int(n);
        }
        done += chunk;
    }
    return true;
}

bool doFinish(State* s)
{
    if (setjmp(s->escape)) return false;
    jpeg_finish_decompress(&s->info);
    s->started = false;
    return true;
}

} // namespace

JpegStripReader::JpegStripReader()
    : m_state(std::make_unique<State>())
{
    State* s = m_state.get();
    s->info.err = jpeg_std_error(&s->errors);
    s->errors.error_exit = &onError;
    s->errors.emit_message = &onMessage;
    s->info.client_data = s;
    jpeg_create_decompress(&s->info);
    s->created = true;
}

JpegStripReader::~JpegStripReader()
{
    if (m_state->created) jpeg_destroy_decompress(&m_state->info);
}

bool JpegStripReader::start(const std::uint8_t* data, std::size_t size)
{
    return size > 0 && doStart(m_state.get(), data, size);
}

int JpegStripReader::width() const
{
    return m_state->width;
}

int JpegStripReader::height() const
{
    return m_state->height;
}

bool JpegStripReader::isProgressive() const
{
    return m_state->progressive;
}

bool JpegStripReader::readRows(std::uint8_t* out, int rows)
{
    return m_state->started && doRead(m_state.get(), out, rows);
}

bool JpegStripReader::finish()
{
    return m_state->started && doFinish(m_state.get());
}
