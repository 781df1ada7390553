#pragma once

#include <QString>

// The outcome of reading or writing a picture: ok, or the reason it failed in words a person
// can act on ("truncated", "damaged data", "unsupported format", "declared size too large"...).
struct [[nodiscard]] PictureStatus {
    bool ok = false;
    QString message; // empty when ok

    static PictureStatus success() { return { true, {} }; }
    static PictureStatus failure(const QString& why) { return { false, why }; }
    explicit operator bool() const { return ok; }
};
