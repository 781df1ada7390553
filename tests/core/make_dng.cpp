// Writes a night of DNG frames for the RAW benchmark: make_dng FOLDER FRAMES [WxH] writes
// FOLDER/frame_0001.dng ... of the DNG writer's test scene, each frame's bars shifted.
#include "dng_writer.h"

#include <QDir>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_dng FOLDER FRAMES [WxH]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int frames = std::atoi(argv[2]);
    int width = 6000, height = 4000;
    if (argc > 3 && std::sscanf(argv[3], "%dx%d", &width, &height) != 2) return 2;
    if (frames <= 0 || width <= 0 || height <= 0 || width % 2 || height % 2) return 2;
    if (!QDir().mkpath(folder)) return 1;
    for (int k = 0; k < frames; ++k) {
        const ImageBuffer scene = DngTestScene(width, height, k);
        const QString name = QDir(folder).filePath(
            QStringLiteral("frame_%1.dng").arg(k + 1, 4, 10, QLatin1Char('0')));
        if (scene.isEmpty() || !WriteDng(name, scene)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
            return 1;
        }
    }
    return 0;
}
