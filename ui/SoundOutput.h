#pragma once

#include <QObject>
#include <filesystem>
#include <memory>

class QSoundEffect;

namespace velmora {

// Where the cues sound. A seam, so that tests can hear what the operator would hear.
class SoundOutput {
  public:
    virtual ~SoundOutput() = default;
    // Silences the cue still playing and lets go of its file.
    virtual void Stop() = 0;
    // Starts a checked WAV file playing and returns at once.
    virtual void Play(const std::filesystem::path& wavFile) = 0;
};

// Plays through the system's audio output with Qt Multimedia. A machine without an audio output
// is no failure: the cue is skipped with one line on standard error.
class QtSoundOutput final : public SoundOutput {
  public:
    QtSoundOutput();
    ~QtSoundOutput() override;
    void Stop() override;
    void Play(const std::filesystem::path& wavFile) override;

  private:
    std::unique_ptr<QSoundEffect> effect_;
};

// Checks that the file opens as WAV audio; throws velmora::Error with a descriptive text when not.
void CheckWavFile(const std::filesystem::path& wavFile);

}  // namespace velmora
