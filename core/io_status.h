#pragma once

#include <QString>

#include <cstring>

// The outcome of reading or writing a picture: ok, or the reason it failed in words a person
// can act on ("truncated", "damaged data", "unsupported format", "declared size too large"...).
struct [[nodiscard]] IoStatus {
    bool ok = false;
    QString message; // empty when ok

    static IoStatus success() { return { true, {} }; }
    static IoStatus failure(const QString& why) { return { false, why }; }
    explicit operator bool() const { return ok; }
};

// The reasons a load gives, word for word: the runs show them as "name: reason".
namespace PictureReason {
inline constexpr const char* Truncated = "truncated";
inline constexpr const char* Damaged = "damaged data";
inline constexpr const char* Unsupported = "unsupported format";
inline constexpr const char* TooLarge = "declared size too large";
inline constexpr const char* NoSuchFile = "no such file";
inline constexpr const char* NotRegularFile = "not a regular file";
inline constexpr const char* NotPictureName = "not a picture name";
inline constexpr const char* EmptyFile = "empty file";
inline constexpr const char* OutOfMemory = "out of memory";
inline constexpr const char* TooManyScans = "too many scans";
inline constexpr const char* UnsupportedCamera = "unsupported camera";
}

// A failure in the system's words for errno value error ("No space left on device").
inline IoStatus SystemFailure(int error)
{
    return IoStatus::failure(QString::fromLocal8Bit(std::strerror(error)));
}

inline IoStatus PictureFailure(const char* reason)
{
    return IoStatus::failure(QString::fromLatin1(reason));
}
