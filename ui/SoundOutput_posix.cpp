#include "SoundOutput.h"

#include <sndfile.h>

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>
#include <cstdio>

#include "Errors.h"

namespace velmora {

void CheckWavFile(const std::filesystem::path& wavFile) {
    SF_INFO info{};
    SNDFILE* file = sf_open(wavFile.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        throw Error("Cannot open sound file " + wavFile.string() + ": " + sf_strerror(nullptr));
    }
    sf_close(file);
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) {
        throw Error("Cannot play sound file " + wavFile.string() + ": not a WAV file.");
    }
}

struct SystemSoundOutput::Player {
    QSoundEffect effect;
};

SystemSoundOutput::SystemSoundOutput() : player_(std::make_unique<Player>()) {}

SystemSoundOutput::~SystemSoundOutput() = default;

void SystemSoundOutput::Stop() {
    player_->effect.stop();
}

void SystemSoundOutput::Play(const std::filesystem::path& wavFile) {
    if (QMediaDevices::defaultAudioOutput().isNull()) {
        std::fprintf(stderr, "velmora: no audio output, cue %s skipped\n",
                     wavFile.filename().c_str());
        return;
    }
    const auto source = QUrl::fromLocalFile(QString::fromStdString(wavFile.string()));
    if (player_->effect.source() != source) {
        player_->effect.setSource(source);
    }
    player_->effect.play();
}

}  // namespace velmora
