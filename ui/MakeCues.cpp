// Writes the program's four default sound cues into the given folder: short sine tones, so that a
// new installation sounds without any file from elsewhere.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 22050;
constexpr double kPi = 3.14159265358979323846;

struct Tone {
    double hertz;  // 0: silence
    int ms;
};

std::vector<short> Render(const std::vector<Tone>& tones) {
    std::vector<short> samples;
    for (const auto& tone : tones) {
        const int count = kRate * tone.ms / 1000;
        const int fade = kRate * 5 / 1000;  // no clicks at the edges
        for (int i = 0; i < count; ++i) {
            const double envelope = std::min({1.0, i / double(fade), (count - i) / double(fade)});
            const double value =
                tone.hertz > 0 ? std::sin(2 * kPi * tone.hertz * i / kRate) * envelope : 0.0;
            samples.push_back(static_cast<short>(value * 0.6 * 32767));
        }
    }
    return samples;
}

bool Write(const std::string& path, const std::vector<Tone>& tones) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    const auto samples = Render(tones);
    const auto written =
        sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    return written == static_cast<sf_count_t>(samples.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmora-make-cues FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    const bool ok = Write(folder + "/READ.WAV", {{1320, 70}}) &&
                    Write(folder + "/WRITE.WAV", {{880, 80}, {1320, 120}}) &&
                    Write(folder + "/ERROR.WAV", {{330, 150}, {220, 300}}) &&
                    Write(folder + "/ATTENTION.WAV", {{988, 100}, {0, 60}, {988, 100}});
    return ok ? 0 : 1;
}
