// The merge kernels and the pair-table kernel on camera-sized frames.
#include "core/grey16_png.h"
#include "core/kernels.h"
#include "core/pair_table.h"
#include "process/window_bands.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Fills a picture with xorshift noise, taking the top byte of each state. The same seed gives the
// same bytes, so runs are comparable. The seed must not be 0, which the shifts would leave at 0
// for good. If resize() fails, the picture is returned unfilled.
ImageBuffer noise(int width, int height, std::uint32_t seed)
{
    ImageBuffer p;
    if (!p.resize(width, height)) return p;
    for (std::size_t i = 0; i < p.byteCount(); ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        p.bits()[i] = std::uint8_t(seed >> 24);
    }
    return p;
}

// Times one whole-picture kernel. The result is not reset between passes, so each pass merges into
// what the earlier ones left; setup stays outside the timed loop.
void runKernel(benchmark::State& state, MergeKernel kernel)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const ImageBuffer frame = noise(width, height, 1);
    ImageBuffer result = noise(width, height, 2);
    // One set of parameters serves every kernel run through here, whichever of the fields it
    // reads.
    KernelParams params;
    params.factor = 50;
    params.index = 30;
    params.darkening = true;
    ResetPicture(params.reference);
    for (auto _ : state) {
        // Keeps the call's return value in use, while ClobberMemory() makes the compiler treat the
        // written pixels as read, so the work cannot be dropped.
        benchmark::DoNotOptimize(kernel(frame, result, &params, nullptr));
        benchmark::ClobberMemory();
    }
    // Counts one input frame for each pass, not the result that is read and written beside it.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame.byteCount()));
}

// Defines a BM_ function for the named kernel and registers it; the two Args arrive in runKernel()
// as range(0), the width, and range(1), the height.
#define VELUNAR_KERNEL_BENCH(kernel)                                                               \
    void BM_##kernel(benchmark::State& state)                                                      \
    {                                                                                              \
        runKernel(state, &kernel);                                                                 \
    }                                                                                              \
    BENCHMARK(BM_##kernel)->Args({ 6000, 4000 })->Unit(benchmark::kMillisecond)

VELUNAR_KERNEL_BENCH(MergeMax);
VELUNAR_KERNEL_BENCH(MergeMin);
VELUNAR_KERNEL_BENCH(MergeAdd);
VELUNAR_KERNEL_BENCH(MergeMaxLum);
VELUNAR_KERNEL_BENCH(MergeMinLum);
VELUNAR_KERNEL_BENCH(MergeMaxThreshold);
VELUNAR_KERNEL_BENCH(MergeMaxFaded);
VELUNAR_KERNEL_BENCH(ApplySubtract);
VELUNAR_KERNEL_BENCH(ApplyPower);

// One band of a run (6000 x 32, held in the cache) with a row rule, as the band merge calls it.
void runRows(benchmark::State& state, RowMerge rule)
{
    // Frame and result get different seeds, as equal pictures would leave a maximum or minimum
    // nothing to change.
    const ImageBuffer frame = noise(6000, 32, 3);
    ImageBuffer result = noise(6000, 32, 4);
    for (auto _ : state) {
        rule(frame.bits(), result.bits(), 6000, 32, 90);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame.byteCount()));
}

// Takes no Args, since runRows() fixes the band's size itself; microseconds suit so small an area.
#define VELUNAR_ROWS_BENCH(rule)                                                                   \
    void BM_##rule(benchmark::State& state)                                                        \
    {                                                                                              \
        runRows(state, &rule);                                                                     \
    }                                                                                              \
    BENCHMARK(BM_##rule)->Unit(benchmark::kMicrosecond)

VELUNAR_ROWS_BENCH(MaxRows);
VELUNAR_ROWS_BENCH(MinRows);
VELUNAR_ROWS_BENCH(AddRows);
VELUNAR_ROWS_BENCH(MaxLumRows);

// The same band with the source map kept beside it (SourceRows), the number above every source.
void BM_SourceRows(benchmark::State& state)
{
    const ImageBuffer frame = noise(6000, 32, 3);
    ImageBuffer result = noise(6000, 32, 4);
    // One number for each pixel, all 1 at the start. The map is not refilled between passes.
    std::vector<std::uint16_t> sources(6000 * 32, 1);
    // Argument 0 measures MaxRows and argument 1 MaxLumRows, the two values registered below.
    const RowMerge rule = state.range(0) ? &MaxLumRows : &MaxRows;
    for (auto _ : state) {
        SourceRows(rule, frame.bits(), result.bits(), sources.data(), 6000, 32, 90, 7);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame.byteCount()));
}
BENCHMARK(BM_SourceRows)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// MergeMax with its source map on 24-megapixel pictures late in a night: the result is the
// maximum of 20 frames of noise already, so the new frame sets few pixels.
void BM_MergeMaxSources(benchmark::State& state)
{
    // Hands the kernel a source map through the context. The same context serves the warm-up
    // merges and the timed ones, so the map belongs to the result being merged into.
    struct Sources : KernelContext {
        SourceMap map;
        SourceMap* sourceMap() override { return &map; }
    } context;
    const ImageBuffer frame = noise(6000, 4000, 1);
    ImageBuffer result = noise(6000, 4000, 2);
    // Seeds 3 to 22, so none of these frames repeats the timed frame (1) or the starting result
    // (2).
    for (std::uint32_t k = 0; k < 20; ++k)
        (void)MergeMax(noise(6000, 4000, 3 + k), result, nullptr, &context);
    for (auto _ : state) {
        benchmark::DoNotOptimize(MergeMax(frame, result, nullptr, &context));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame.byteCount()));
}
BENCHMARK(BM_MergeMaxSources)->Unit(benchmark::kMillisecond);

// A 24-megapixel source map packed as a PNG: range(0) 0 is a camera night's (noise, any of 60
// frames), 1 a quiet night's (frame 1 but for a few trails of others).
void BM_EncodeGrey16Png(benchmark::State& state)
{
    constexpr int kWidth = 6000, kHeight = 4000;
    std::vector<std::uint16_t> map(std::size_t(kWidth) * kHeight, 1);
    std::uint32_t seed = 5;
    for (std::size_t i = 0; i < map.size(); ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        // The first case gives 1 to 60 at each pixel. In the second about one pixel in 97 changes,
        // to 2 to 60: a seed of 194 is divisible by 97 and gives 2 + 194 % 59 = 19.
        if (state.range(0) == 0)
            map[i] = std::uint16_t(1 + seed % 60);
        else if (seed % 97 == 0)
            map[i] = std::uint16_t(2 + seed % 59);
    }
    // Keeps the packed size for the counter after the loop, because the array itself ends with
    // each pass.
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const QByteArray png = EncodeGrey16Png(map.data(), kWidth, kHeight);
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["MB"] = double(bytes) / 1e6;
    // Two bytes for each map entry, so the rate is that of the unpacked input, 48,000,000 bytes a
    // pass, not of the PNG.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(map.size() * 2));
}
BENCHMARK(BM_EncodeGrey16Png)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One batch of the moving maximum: 8 consecutive windows of N = 50 over 57 frames of
// 1500 x 1000, band by band on one thread; the bytes are those of the 8 results.
void BM_WindowBands(benchmark::State& state)
{
    constexpr int kWidth = 1500, kHeight = 1000, kWindow = 50, kWindows = 8;
    std::vector<ImageBuffer> pictures;
    // 50 + 8 - 1 = 57 pictures, just enough for the last window, which starts at frame 7.
    for (int i = 0; i < kWindow + kWindows - 1; ++i)
        pictures.push_back(noise(kWidth, kHeight, std::uint32_t(i + 1)));
    // The pointers are taken once pictures is complete; a vector that grows may move its elements
    // and leave them dangling. results is sized in advance for the same reason.
    std::vector<const ImageBuffer*> frames;
    for (const ImageBuffer& p : pictures)
        frames.push_back(&p);
    std::vector<ImageBuffer> results(kWindows);
    std::vector<BandWindow> windows;
    for (int w = 0; w < kWindows; ++w) {
        if (!results[std::size_t(w)].resize(kWidth, kHeight)) return;
        // The end is exclusive: window 0 covers frames 0 to 49 and window 7 frames 7 to 56.
        windows.push_back({ &results[std::size_t(w)], w, w + kWindow });
    }
    const int rows = WindowBandRows(kWidth);
    for (auto _ : state) {
        for (int y0 = 0; y0 < kHeight; y0 += rows)
            MergeWindowBands(frames, windows, kWindow, true, y0, y0 + rows);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(
        std::int64_t(state.iterations()) * kWindows * std::int64_t(results[0].byteCount()));
}
BENCHMARK(BM_WindowBands)->Unit(benchmark::kMillisecond);

void BM_BuildPairTable(benchmark::State& state)
{
    // Declared outside the loop, so each pass refills the same table and its construction is not
    // timed.
    PairTable table;
    for (auto _ : state) {
        BuildPairTable(table, &PairPower, 1, 0);
        benchmark::DoNotOptimize(table.data());
    }
}
BENCHMARK(BM_BuildPairTable)->Unit(benchmark::kMicrosecond);

} // namespace

// Stands outside the unnamed namespace because it defines main(), which must be at global scope.
BENCHMARK_MAIN();
