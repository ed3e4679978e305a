// audio/audio_engine.cpp -- the output device, its context and the pool of voices every sound plays on
#include "audio/audio_local.h"

#include <AL/alc.h>
#include <AL/alext.h>
#include <array>
#include <limits>

// ---- constants ----

constexpr int voice_count = 16;            // voices that can sound at once, the two loops included
constexpr uint32_t handle_slot_bits = 8;   // low bits of a voice handle: slot index + 1
constexpr uint32_t handle_slot_mask = 0xffu;
constexpr uint32_t serial_mask = 0xffffffu; // the serial fills the remaining 24 bits of a handle
// Volumes are not clamped per voice (a thud plays at 2.0); the mixer's own ceiling still applies.
constexpr float voice_max_gain = std::numeric_limits<float>::max();
constexpr float voice_front_z = -1.0f; // every voice sits straight ahead of the listener (units)

// ---- types ----

struct voice {
    ALuint source;   // OpenAL source, 0 when the slot could not be made
    uint32_t serial; // plays started on this slot; a handle names one of them
    uint64_t order;  // engine-wide play order when this slot last started, to find the oldest one-shot
    bool looping;    // a loop is never taken over by another play
};

// ---- state ----

static ALCdevice* device;   // owner: engine; set by audio_engine_open, null when closed or no device
static ALCcontext* context; // owner: engine; made current while open, null when closed
static std::array<voice, voice_count> voices; // owner: engine; cleared by audio_engine_close
static uint64_t plays_started; // owner: engine; counts every play while open, reset on close

// ---- helpers (declared) ----

static int find_slot();
static bool is_playing(ALuint source);
static void configure_source(ALuint source);

// ---- public functions ----

void audio_engine_open() {
    device = alcOpenDevice(nullptr);
    if (device == nullptr) {
        return;
    }
    // The limiter keeps a loud mix from wrapping; plain stereo panning, no HRTF.
    const ALCint attributes[] = {ALC_OUTPUT_LIMITER_SOFT, ALC_TRUE, ALC_HRTF_SOFT, ALC_FALSE, 0};
    context = alcCreateContext(device, attributes);
    if (context == nullptr || alcMakeContextCurrent(context) == ALC_FALSE) {
        audio_engine_close();
        return;
    }
    alDistanceModel(AL_NONE);
    for (voice& v : voices) {
        alGetError();
        ALuint source = 0;
        alGenSources(1, &source);
        if (alGetError() != AL_NO_ERROR) {
            break; // the slots left stay empty
        }
        configure_source(source);
        v = voice{source, 0, 0, false};
    }
}

void audio_engine_close() {
    if (context != nullptr) {
        for (voice& v : voices) {
            if (v.source != 0) {
                alSourceStop(v.source);
                alDeleteSources(1, &v.source);
            }
        }
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
    }
    if (device != nullptr) {
        alcCloseDevice(device);
    }
    device = nullptr;
    context = nullptr;
    voices = {};
    plays_started = 0;
}

bool audio_engine_is_open() { return context != nullptr; }

void audio_engine_set_master_volume(float volume) {
    if (audio_engine_is_open()) {
        alListenerf(AL_GAIN, volume);
    }
}

uint32_t audio_engine_play(ALuint buffer, bool looping, float volume) {
    if (!audio_engine_is_open() || buffer == 0) {
        return 0;
    }
    const int slot = find_slot();
    if (slot < 0) {
        return 0;
    }
    voice& v = voices[slot];
    alSourceStop(v.source);
    alSourcei(v.source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcei(v.source, AL_LOOPING, looping ? AL_TRUE : AL_FALSE);
    alSourcef(v.source, AL_GAIN, volume); // before the start, so no block mixes at another volume
    alSourcePlay(v.source);
    v.serial = (v.serial + 1) & serial_mask;
    v.order = ++plays_started;
    v.looping = looping;
    return (v.serial << handle_slot_bits) | static_cast<uint32_t>(slot + 1);
}

void audio_engine_set_volume(uint32_t handle, float volume) {
    const uint32_t slot = (handle & handle_slot_mask) - 1; // 0 wraps to a value past the pool
    if (!audio_engine_is_open() || slot >= voices.size()) {
        return;
    }
    const voice& v = voices[slot];
    if (v.source != 0 && v.serial == (handle >> handle_slot_bits)) {
        alSourcef(v.source, AL_GAIN, volume);
    }
}

void audio_engine_release_buffer(ALuint* buffer) {
    if (*buffer == 0) {
        return;
    }
    if (audio_engine_is_open()) {
        for (voice& v : voices) {
            if (v.source == 0) {
                continue;
            }
            ALint attached = 0;
            alGetSourcei(v.source, AL_BUFFER, &attached);
            if (static_cast<ALuint>(attached) == *buffer) {
                alSourceStop(v.source);
                alSourcei(v.source, AL_BUFFER, 0); // a buffer still attached cannot be deleted
                v.looping = false;
            }
        }
        alDeleteBuffers(1, buffer);
    }
    *buffer = 0;
}

ALuint audio_engine_make_buffer(ALenum format, const void* samples, ALsizei bytes, ALsizei rate) {
    if (!audio_engine_is_open()) {
        return 0;
    }
    alGetError();
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (alGetError() != AL_NO_ERROR) {
        return 0;
    }
    alBufferData(buffer, format, samples, bytes, rate);
    if (alGetError() != AL_NO_ERROR) {
        alDeleteBuffers(1, &buffer);
        return 0;
    }
    return buffer;
}

// ---- helpers ----

// A slot that is not sounding, else the oldest one-shot (its sound is cut), else none (-1).
static int find_slot() {
    int oldest = -1;
    for (int i = 0; i < voice_count; i++) {
        const voice& v = voices[i];
        if (v.source == 0) {
            continue;
        }
        if (!is_playing(v.source)) {
            return i;
        }
        if (!v.looping && (oldest < 0 || v.order < voices[oldest].order)) {
            oldest = i;
        }
    }
    return oldest;
}

static bool is_playing(ALuint source) {
    ALint state = AL_STOPPED;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING;
}

static void configure_source(ALuint source) {
    alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(source, AL_POSITION, 0.0f, 0.0f, voice_front_z);
    alSourcef(source, AL_MAX_GAIN, voice_max_gain);
}
