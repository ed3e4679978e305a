// audio/audio_speech.cpp -- speaks a text: espeak-ng synthesises it into a buffer that plays as one voice
#include "audio/audio.h"
#include "audio/audio_local.h"

#include <cstring>
#include <espeak-ng/speak_lib.h>
#include <vector>

// ---- constants ----

constexpr int synth_buffer_ms = 0;      // espeak-ng's default block length per callback
constexpr int max_speech_seconds = 60;  // longer texts are cut here
constexpr int synth_continue = 0;       // callback answers to espeak-ng
constexpr int synth_abort = 1;

// ---- state ----

// The last text's samples, 0 when none; owner: speech; released by audio_speech_release (audio_destroy).
static ALuint speech_buffer;
// Samples of the synthesis in progress; owner: speech; cleared before each text.
static std::vector<int16_t> speech_samples;
// Sample rate espeak-ng produces: 0 before the first use, -1 when it could not start. espeak-ng is
// started once per process and kept: its terminate call hangs in synchronous mode.
static int speech_rate;

// ---- helpers (declared) ----

static bool start_synthesiser();
static int collect_samples(short* samples, int count, espeak_EVENT* events);

// ---- public functions ----

uint32_t audio_speech(const char* text, float volume) {
    if (!audio_engine_is_open() || text == nullptr) {
        return 0;
    }
    audio_engine_release_buffer(&speech_buffer); // a new text ends the old one
    if (!start_synthesiser()) {
        return 0;
    }
    speech_samples.clear();
    const espeak_ERROR result = espeak_Synth(text, std::strlen(text) + 1, 0, POS_CHARACTER, 0,
                                             espeakCHARS_UTF8, nullptr, nullptr);
    if (result != EE_OK || speech_samples.empty()) {
        return 0;
    }
    const auto bytes = static_cast<ALsizei>(speech_samples.size() * sizeof(int16_t));
    speech_buffer = audio_engine_make_buffer(AL_FORMAT_MONO16, speech_samples.data(), bytes, speech_rate);
    speech_samples = {};
    return audio_engine_play(speech_buffer, false, volume);
}

void audio_speech_release() { audio_engine_release_buffer(&speech_buffer); }

// ---- helpers ----

static bool start_synthesiser() {
    if (speech_rate == 0) {
        // Without DONT_EXIT espeak-ng ends the program when its data is missing.
        speech_rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, synth_buffer_ms, nullptr,
                                        espeakINITIALIZE_DONT_EXIT);
        if (speech_rate <= 0) {
            speech_rate = -1;
        } else {
            espeak_SetSynthCallback(collect_samples);
        }
    }
    return speech_rate > 0;
}

static int collect_samples(short* samples, int count, espeak_EVENT*) {
    if (samples == nullptr) {
        return synth_continue; // the end of the text
    }
    if (speech_samples.size() + static_cast<size_t>(count) >
        static_cast<size_t>(speech_rate) * max_speech_seconds) {
        return synth_abort;
    }
    speech_samples.insert(speech_samples.end(), samples, samples + count);
    return synth_continue;
}
