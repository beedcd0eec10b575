#include "CpuBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <dlfcn.h>
#include <ggml-backend.h>

namespace murmelo {

namespace {

Result<QString> loadOnce() {
    // A build with the CPU code linked in has the device already; loading is for the package.
    const bool linkedIn = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU) != nullptr;
    if (!linkedIn)
        ggml_backend_load_all_from_path(QFile::encodeName(CpuBackend::moduleFolder()).constData());
    ggml_backend_dev_t device = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
    if (!device)
        return Error{QStringLiteral("Murmelo.CpuBackend"), 1,
                     QStringLiteral("no module libggml-cpu-*.so that this processor runs in %1")
                         .arg(CpuBackend::moduleFolder())};
    // The module is named by the file that holds one of its functions.
    const void* function =
        ggml_backend_reg_get_proc_address(ggml_backend_dev_backend_reg(device), "ggml_backend_get_features");
    Dl_info info{};
    const QString file = function && dladdr(function, &info) != 0 && info.dli_fname
                             ? QFile::decodeName(info.dli_fname)
                             : QString();
    if (!linkedIn)
        std::fprintf(stderr, "whisper.cpp: CPU code from %s\n", qPrintable(file));
    return file;
}

} // namespace

Result<QString> CpuBackend::load() {
    static const Result<QString> loaded = loadOnce();
    return loaded;
}

QString CpuBackend::moduleFolder() {
    // ggml would also search the current folder; the program's own path pins the package's files.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QDir::cleanPath(QFileInfo(program).absolutePath() + QLatin1Char('/') +
                           QStringLiteral(MURMELO_PRIVATE_LIBDIR_FROM_BINDIR));
}

} // namespace murmelo
