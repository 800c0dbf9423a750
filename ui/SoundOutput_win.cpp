#include <windows.h>
// The waveform audio and multimedia file functions, after windows.h.
#include <mmsystem.h>

#include <cstdio>
#include <string>

#include "Errors.h"
#include "ProgramPath.h"
#include "SoundOutput.h"

namespace velmora {
namespace {

class MultimediaFile {
  public:
    explicit MultimediaFile(const std::filesystem::path& path) {
        auto name = path.wstring();
        file_ = ::mmioOpenW(name.data(), nullptr, MMIO_READ | MMIO_ALLOCBUF | MMIO_DENYNONE);
    }
    MultimediaFile(const MultimediaFile&) = delete;
    MultimediaFile& operator=(const MultimediaFile&) = delete;
    ~MultimediaFile() {
        if (file_ != nullptr) {
            ::mmioClose(file_, 0);
        }
    }
    HMMIO get() const { return file_; }

  private:
    HMMIO file_ = nullptr;
};

// What libsndfile says of the same file, so that the operator reads one text on every system.
std::string WhatIsWrong(const std::filesystem::path& wavFile) {
    if (::GetFileAttributesW(wavFile.wstring().c_str()) == INVALID_FILE_ATTRIBUTES) {
        return "System error : No such file or directory.";
    }
    const MultimediaFile file(wavFile);
    if (file.get() == nullptr) {
        return "System error : Permission denied.";
    }
    MMCKINFO riff{};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    if (::mmioDescend(file.get(), &riff, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR) {
        return "Format not recognised.";
    }
    MMCKINFO chunk{};
    chunk.ckid = mmioFOURCC('f', 'm', 't', ' ');
    if (::mmioDescend(file.get(), &chunk, &riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR) {
        return "Error in WAV file. No 'fmt ' chunk marker.";
    }
    // The samples are looked for after the format only, as libsndfile does.
    ::mmioAscend(file.get(), &chunk, 0);
    chunk = MMCKINFO{};
    chunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
    if (::mmioDescend(file.get(), &chunk, &riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR) {
        return "Error in WAV file. No 'data' chunk marker.";
    }
    return {};
}

}  // namespace

void CheckWavFile(const std::filesystem::path& wavFile) {
    const auto wrong = WhatIsWrong(wavFile);
    if (!wrong.empty()) {
        throw Error("Cannot open sound file " + Utf8Path(wavFile) + ": " + wrong);
    }
}

struct SystemSoundOutput::Player {};

SystemSoundOutput::SystemSoundOutput() = default;

SystemSoundOutput::~SystemSoundOutput() {
    Stop();
}

void SystemSoundOutput::Stop() {
    ::PlaySoundW(nullptr, nullptr, 0);
}

void SystemSoundOutput::Play(const std::filesystem::path& wavFile) {
    if (::waveOutGetNumDevs() == 0) {
        std::fprintf(stderr, "velmora: no audio output, cue %s skipped\n",
                     Utf8Path(wavFile.filename()).c_str());
        return;
    }
    // Asynchronous, so the window goes on at once; no default sound in place of a missing file.
    ::PlaySoundW(wavFile.wstring().c_str(), nullptr, SND_FILENAME | SND_ASYNC | SND_NODEFAULT);
}

}  // namespace velmora
