// The batch window's preview at the end of a factor drag, on a 24-megapixel JPEG frame, through
// the real main window (offscreen): read, pair table, kernel, and the copy into the view.
#include "app/main_window.h"
#include "core/image_buffer.h"
#include "core/picture_file.h"
#include "process/ui/batch_window.h"

#include <QApplication>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

static void BM_FactorDragPreview(benchmark::State& state)
{
    QTemporaryDir dir;
    ImageBuffer frame;
    if (!frame.resize(6000, 4000)) {
        state.SkipWithError("no memory");
        return;
    }
    // A night-like frame: a smooth sky gradient with a star every few hundred pixels.
    for (int y = 0; y < frame.height(); ++y) {
        std::uint8_t* row = frame.row(y);
        for (int x = 0; x < frame.width(); ++x) {
            const bool star = (x * 31 + y * 17) % 997 == 0;
            const int sky = 20 + (x + y) / 200;
            for (int c = 0; c < 3; ++c)
                row[4 * x + c] = std::uint8_t(star ? 255 : sky + c);
            row[4 * x + 3] = 255;
        }
    }
    QString name = dir.filePath(QStringLiteral("frame.jpg"));
    if (!SavePicture(frame, name, name, QStringLiteral(".JPG")).ok) {
        state.SkipWithError("cannot write the frame");
        return;
    }
    MainWindow form;
    form.show();
    form.state().left.append(name);
    form.paneChanged(form.state().left);
    form.action(QStringLiteral("SquareImage1"))->trigger();
    BatchWindow* window = form.batchWindow();
    QScrollBar* bar = window->factorBar();
    int position = 100;
    for (auto _ : state) {
        bar->setSliderDown(true);
        bar->setSliderPosition(position);
        bar->setSliderDown(false);
        position = position == 100 ? 101 : 100;
        QCoreApplication::processEvents();
    }
    if (form.state().result.width() != 6000) state.SkipWithError("the preview did not run");
    form.state().resultChanged = false;
}
BENCHMARK(BM_FactorDragPreview)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
