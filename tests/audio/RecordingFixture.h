#pragma once

#include "PulseAudioDaemon.h"

#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <memory>
#include <optional>
#include <sndfile.h>

namespace murmelo {

struct WavFormat {
    int sampleRate = 0;
    int channels = 0;
    int format = 0;
    qint64 frames = -1;
};

inline std::optional<WavFormat> readWavFormat(const QString& path) {
    SF_INFO info{};
    const std::unique_ptr<SNDFILE, decltype(&sf_close)> file(
        sf_open(QFile::encodeName(path).constData(), SFM_READ, &info), &sf_close);
    if (!file)
        return std::nullopt;
    return WavFormat{info.samplerate, info.channels, info.format, info.frames};
}

// What the RIFF header itself announces. libsndfile repairs a header that was never completed when it
// reads a file, so its frame count cannot show whether the header was kept up to date; other readers
// trust the header.
struct WavHeader {
    qint64 riffSize = -1;
    qint64 dataOffset = -1;
    qint64 dataSize = -1;
    qint64 fileSize = -1;
};

inline std::optional<WavHeader> readWavHeader(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    const auto le32 = [&bytes](qint64 at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return std::nullopt;
    WavHeader header;
    header.riffSize = le32(4);
    header.fileSize = bytes.size();
    for (qint64 at = 12; at + 8 <= bytes.size(); at += 8 + le32(at + 4) + (le32(at + 4) & 1)) {
        if (bytes.mid(at, 4) == "data") {
            header.dataOffset = at + 8;
            header.dataSize = le32(at + 4);
            return header;
        }
    }
    return std::nullopt;
}

constexpr int kSampleRate = 16000;

// Fails the calling test unless the header announces the audio that the file holds, give or take the
// last write of a recording that is still running or was cut off.
#define VERIFY_HEADER_ANNOUNCES_THE_DATA(path, allowedLagBytes)                                              \
    do {                                                                                                     \
        const auto header = readWavHeader(path);                                                             \
        QVERIFY2(header.has_value(), "no RIFF WAVE header with a data chunk");                               \
        const qint64 unannounced = header->fileSize - header->dataOffset - header->dataSize;                 \
        QVERIFY2(unannounced >= 0 && unannounced <= (allowedLagBytes),                                       \
                 qPrintable(QStringLiteral("the header announces %1 data bytes, the file holds %2")          \
                                .arg(header->dataSize)                                                       \
                                .arg(header->fileSize - header->dataOffset)));                               \
        QCOMPARE(header->riffSize, header->dataOffset + header->dataSize - 8);                               \
    } while (false)

// Fails the calling test unless the file is a WAV of 16 kHz, mono, 16-bit integer PCM.
#define VERIFY_RECORDING_FORMAT(path)                                                                        \
    do {                                                                                                     \
        const auto format = readWavFormat(path);                                                             \
        QVERIFY2(format.has_value(), qPrintable(QStringLiteral("not a readable WAV: ") + (path)));           \
        QCOMPARE(format->format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);                                          \
        QCOMPARE(format->sampleRate, kSampleRate);                                                           \
        QCOMPARE(format->channels, 1);                                                                       \
    } while (false)

// The recorder tests' common ground: a home of their own, so that the default recording location is
// not the real one, a running test sound server, and a fresh folder for each test's files.
class RecordingFixture : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        // Keep the default recording location out of the real home.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(QStringLiteral(".local/share"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral(".config"))));
        QVERIFY2(m_daemon.start(), qPrintable(m_daemon.errorString()));
    }

    void init() {
        m_daemon.resume();
        QVERIFY2(m_daemon.start(), qPrintable(m_daemon.errorString()));
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
    }

protected:
    QString recordingPath() const { return m_folder->filePath(QStringLiteral("recording.wav")); }

    QTemporaryDir m_home;
    PulseAudioDaemon m_daemon;
    std::unique_ptr<QTemporaryDir> m_folder;
};

} // namespace murmelo
