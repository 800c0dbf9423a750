#pragma once

#include <sndfile.h>

#include <filesystem>
#include <vector>

namespace velmora::testing {

// A short, valid WAV file of silence.
inline bool WriteWav(const std::filesystem::path& path) {
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return false;
    }
    const std::vector<short> samples(400, 0);
    sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    return true;
}

}  // namespace velmora::testing
