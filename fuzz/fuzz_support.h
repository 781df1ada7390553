#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// What every fuzz target shares: the Qt application object some readers need (QImageReader's
// plugins, widgets), made once per process, and the bytes of one input.

// Creates the one QCoreApplication (or QApplication when widgets is set) of the process, on the
// offscreen platform, with XDG folders of its own so no user setting or language file is read.
// Qt's messages are dropped unless VELUNAR_FUZZ_VERBOSE is set.
void StartFuzzApplication(int* argc, char*** argv, bool widgets = false);

// The input as a QByteArray without a copy; valid while the input is.
inline QByteArray InputBytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Reports a broken property of the code under test and aborts, so libFuzzer keeps the input.
[[noreturn]] void FuzzFailure(const char* what);
