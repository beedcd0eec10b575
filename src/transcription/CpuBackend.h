#pragma once

#include "Error.h"

#include <QString>

namespace murmelo {

// whisper.cpp's CPU code. Built for this machine it is linked in; the package instead carries one ggml
// module per x86-64 processor level (libggml-cpu-<level>.so) in Murmelo's private folder, and ggml
// loads the best one the processor runs. Only that folder is searched, never the current one.
class CpuBackend {
public:
    // Makes the CPU code ready, once per process (later calls give the first answer): the file it
    // comes from, or why there is none.
    static Result<QString> load();

    // Where the package's modules are: the private folder beside the program's own.
    static QString moduleFolder();
};

} // namespace murmelo
