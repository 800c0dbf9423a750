#pragma once

#include <filesystem>
#include <memory>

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

// Plays through the system's audio output: Qt Multimedia on Linux, Windows' own waveform audio
// there. A machine without an audio output is no failure: the cue is skipped with one line on
// standard error.
class SystemSoundOutput final : public SoundOutput {
  public:
    SystemSoundOutput();
    ~SystemSoundOutput() override;
    void Stop() override;
    void Play(const std::filesystem::path& wavFile) override;

  private:
    struct Player;
    std::unique_ptr<Player> player_;
};

// Checks that the file opens as WAV audio; throws velmora::Error with a descriptive text when not.
// The text is the same on every system, libsndfile's words for what is wrong with the file.
void CheckWavFile(const std::filesystem::path& wavFile);

}  // namespace velmora
