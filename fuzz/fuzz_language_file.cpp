// Applies one input as a language file to the program's windows and string table, as choosing
// a language does. The windows are made once; each input is written to a file of its own
// folder and read from there, through the same call as the language menu's.
#include "app/language_menu.h"
#include "app/main_window.h"
#include "fuzz/fuzz_support.h"
#include "lang/ui/window_texts.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

QString g_path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzApplication(argc, argv, true);
    static QTemporaryDir folder;
    g_path = folder.filePath(QStringLiteral("input.lng"));
    auto* form = new MainWindow;
    AttachLanguageTools(*form);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QFile file(g_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        FuzzFailure("cannot write the input file");
    file.close();
    ApplyLanguageFile(g_path);
    // Handles what the new texts posted (layout and repaint requests), so nothing piles up.
    QCoreApplication::processEvents();
    return 0;
}
