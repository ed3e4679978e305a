// audio/audio_wav.cpp -- decodes a sound file with libsndfile into an OpenAL buffer
#include "audio/audio_local.h"

#include <AL/alext.h>
#include <sndfile.h>
#include <vector>

// ---- constants ----

constexpr int max_channels = 2;                     // mono or stereo files
constexpr sf_count_t max_frames = 48000 * 60 * 10;  // frames; ten minutes at 48 kHz bounds a lying header

// ---- public functions ----

ALuint audio_wav_load(const char* path) {
    if (!audio_engine_is_open()) {
        return 0;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (file == nullptr) {
        return 0;
    }
    std::vector<float> samples;
    sf_count_t frames = 0;
    const bool usable = info.channels >= 1 && info.channels <= max_channels && info.frames > 0 &&
                        info.frames <= max_frames && info.samplerate > 0;
    if (usable) {
        samples.resize(static_cast<size_t>(info.frames * info.channels));
        frames = sf_readf_float(file, samples.data(), info.frames); // a short read keeps what was read
    }
    sf_close(file);
    if (frames <= 0) {
        return 0;
    }

    const ALenum format = info.channels == 1 ? AL_FORMAT_MONO_FLOAT32 : AL_FORMAT_STEREO_FLOAT32;
    const auto bytes = static_cast<ALsizei>(frames * info.channels * static_cast<sf_count_t>(sizeof(float)));
    return audio_engine_make_buffer(format, samples.data(), bytes, info.samplerate);
}
