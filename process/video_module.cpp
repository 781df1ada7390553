#include "process/video_module.h"

#include <QFile>

#include <dlfcn.h>

#include <filesystem>
#include <mutex>

// Null unless the encoder is linked into the program.
#pragma weak VelunarNewVideoWriter

namespace {

using NewWriter = VideoWriter* (*)();

// Stands in for the encoder when its module cannot be loaded: nothing opens, and open() says
// why in the run's report.
class MissingEncoder final : public VideoWriter {
public:
    explicit MissingEncoder(QString reason)
        : m_reason(std::move(reason))
    {
    }

    IoStatus open(const QString&, int, int, const VideoSettings&) override
    {
        return IoStatus::failure(
            QStringLiteral("the video encoder cannot be loaded (%1)").arg(m_reason));
    }
    bool isOpen() const override { return false; }
    QSize frameSize() const override { return {}; }
    IoStatus add(const ImageBuffer&) override { return notOpen(); }
    IoStatus add(std::unique_ptr<VideoPicture>) override { return notOpen(); }
    std::unique_ptr<VideoConverter> converter() const override { return nullptr; }
    int framesAdded() const override { return 0; }
    IoStatus finish() override { return notOpen(); }
    void abandon() override { }

private:
    static IoStatus notOpen() { return IoStatus::failure(QStringLiteral("the video is not open")); }
    QString m_reason;
};

struct LoadedModule {
    NewWriter make = nullptr;
    QString failure;
};

// Loaded once and never unloaded: its writers, converters and pictures may outlive any caller.
const LoadedModule& Module()
{
    static LoadedModule module;
    static std::once_flag once;
    std::call_once(once, [] {
        if (&VelunarNewVideoWriter != nullptr) {
            module.make = &VelunarNewVideoWriter;
            return;
        }
        const QString file = VideoModuleFile();
        if (file.isEmpty()) {
            module.failure = QStringLiteral("the program's folder is unknown");
            return;
        }
        void* handle = ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            module.failure = why ? QString::fromLocal8Bit(why) : file;
            return;
        }
        module.make = reinterpret_cast<NewWriter>(::dlsym(handle, "VelunarNewVideoWriter"));
        if (!module.make) module.failure = file + QStringLiteral(": no entry point");
    });
    return module;
}

} // namespace

QString VideoModuleFile()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || program.empty()) return {};
    // The module's folder as seen from the programs' one, the same in the build tree and
    // where the programs are installed.
    const std::filesystem::path file
        = program.parent_path() / VELUNAR_MODULE_FOLDER / "velunar-video.so";
    return QFile::decodeName(file.lexically_normal().c_str());
}

std::unique_ptr<VideoWriter> NewVideoWriter()
{
    const LoadedModule& module = Module();
    if (!module.make) return std::make_unique<MissingEncoder>(module.failure);
    std::unique_ptr<VideoWriter> writer(module.make());
    if (!writer) return std::make_unique<MissingEncoder>(QLatin1String(PictureReason::OutOfMemory));
    return writer;
}
