// tools/sound_generator.cpp -- writes the game's five sound files into the directory it is given
// Usage: vantor_sounds <directory>. Each file is written beside its final name and then renamed,
// so a reader (or a second build running at the same time) never sees half a file.
#include "tools/sound_designs.h"
#include "tools/sound_dsp.h"

#include <cstdio>
#include <sndfile.h>
#include <string>
#include <unistd.h>

// ---- types ----

struct sound_file {
    const char* name;
    std::vector<float> (*design)();
};

// ---- constants ----

constexpr sound_file sound_files[] = {
    {"run.wav", sound_design_run},
    {"wind.wav", sound_design_wind},
    {"checkpoint.wav", sound_design_checkpoint},
    {"thud.wav", sound_design_thud},
    {"blink_fail.wav", sound_design_blink_fail},
};
constexpr int mono = 1;

// ---- helpers (declared) ----

static bool write_wav(const std::string& path, const std::vector<float>& samples);

// ---- public functions ----

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 1;
    }
    const std::string directory = argv[1];
    for (const sound_file& file : sound_files) {
        const std::string path = directory + "/" + file.name;
        const std::string partial = path + ".part" + std::to_string(getpid());
        if (!write_wav(partial, file.design())) {
            std::remove(partial.c_str());
            return 1;
        }
        if (std::rename(partial.c_str(), path.c_str()) != 0) {
            std::perror(path.c_str());
            std::remove(partial.c_str());
            return 1;
        }
    }
    return 0;
}

// ---- helpers ----

static bool write_wav(const std::string& path, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = sound_rate;
    info.channels = mono;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const auto frames = static_cast<sf_count_t>(samples.size());
    const bool written = sf_writef_float(file, samples.data(), frames) == frames;
    if (!written) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), sf_strerror(file));
    }
    return sf_close(file) == 0 && written;
}
