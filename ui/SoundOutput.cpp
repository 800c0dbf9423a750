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

QtSoundOutput::QtSoundOutput() : effect_(std::make_unique<QSoundEffect>()) {}

QtSoundOutput::~QtSoundOutput() = default;

void QtSoundOutput::Stop() {
    effect_->stop();
}

void QtSoundOutput::Play(const std::filesystem::path& wavFile) {
    if (QMediaDevices::defaultAudioOutput().isNull()) {
        std::fprintf(stderr, "velmora: no audio output, cue %s skipped\n",
                     wavFile.filename().c_str());
        return;
    }
    const auto source = QUrl::fromLocalFile(QString::fromStdString(wavFile.string()));
    if (effect_->source() != source) {
        effect_->setSource(source);
    }
    effect_->play();
}

}  // namespace velmora
