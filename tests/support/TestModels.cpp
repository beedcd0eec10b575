#include "TestModels.h"

#include "ModelWriter.h"

#include <QDir>
#include <QFile>

namespace murmelo {

QString TestModels::tinyModelPath() {
    return QStringLiteral(MURMELO_TINY_TEST_MODEL);
}

QString TestModels::speechModelPath() {
    return QStringLiteral(MURMELO_SPEECH_TEST_MODEL);
}

bool TestModels::placeAsApplicationModel(const QString& model, const QString& folder) {
    const QDir target(folder);
    const QString path = target.filePath(QStringLiteral("ggml-base.en.bin"));
    QFile::remove(path);
    return target.mkpath(QStringLiteral(".")) && QFile::link(model, path);
}

bool TestModels::useAsApplicationModel(const QString& model, const QString& folder) {
    if (!placeAsApplicationModel(model, folder))
        return false;
    qputenv("MURMELO_RESOURCES_DIR", QFile::encodeName(folder));
    return true;
}

Result<Success> TestModels::generate(const ModelShape& shape, const QString& path, quint64 seed) {
    return ModelWriter::write(shape, seed, path);
}

} // namespace murmelo
