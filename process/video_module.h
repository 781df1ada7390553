#pragma once

#include "process/video_writer.h"

// The encoder module's one entry point, looked up by NewVideoWriter(): a new H.264 writer, or
// null when memory ran out. A program that links the encoder in (the tests) uses it directly.
extern "C" VideoWriter* VelunarNewVideoWriter();

// The file of the encoder module, or an empty name when the program's own path is unknown.
QString VideoModuleFile();
