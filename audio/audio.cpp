// audio/audio.cpp -- start and stop of the sound engine, the two loops and the event sounds
#include "audio/audio.h"
#include "audio/audio_local.h"

// ---- constants ----

constexpr float master_volume = 4.0f;     // global volume over every voice
constexpr float loop_start_volume = 1.0f; // the loops start at full volume; the first frame sets theirs
constexpr float checkpoint_volume = 0.1f;
constexpr float thud_volume = 2.0f;
constexpr float blink_fail_volume = 0.5f;

// ---- types ----

struct wav_source {
    const char* path; // relative to the working directory
    bool looping;
    ALuint buffer;    // decoded samples, 0 when not loaded
};

// ---- state ----

audio_settings asettings; // owner: audio; master_volume set by audio_init
uint32_t run_id;          // owner: audio; set by audio_init, 0 after audio_destroy
uint32_t wind_id;         // owner: audio; set by audio_init, 0 after audio_destroy

// The five sources; owner: audio; buffers loaded by audio_init, released by audio_destroy.
static wav_source run{"../res/run.wav", true, 0};
static wav_source wind{"../res/wind.wav", true, 0};
static wav_source checkpoint{"../res/checkpoint.wav", false, 0};
static wav_source thud{"../res/thud.wav", false, 0};
static wav_source fail{"../res/blink_fail.wav", false, 0};
static wav_source* const sources[] = {&run, &wind, &checkpoint, &thud, &fail}; // load and release order

// ---- helpers (declared) ----

static uint32_t play(const wav_source* source, float volume);

// ---- public functions ----

void audio_init() {
    audio_destroy(); // a second start begins from nothing
    asettings.master_volume = master_volume;
    audio_engine_open();
    audio_engine_set_master_volume(asettings.master_volume);
    for (wav_source* source : sources) {
        source->buffer = audio_wav_load(source->path);
    }
    run_id = play(&run, loop_start_volume);
    wind_id = play(&wind, loop_start_volume);
}

void audio_play_checkpoint() { play(&checkpoint, checkpoint_volume); }

void audio_play_thud() { play(&thud, thud_volume); }

void audio_play_blink_fail() { play(&fail, blink_fail_volume); }

void audio_adjust_volume_effects(float run_volume, float wind_volume) {
    audio_engine_set_volume(run_id, run_volume);
    audio_engine_set_volume(wind_id, wind_volume);
}

void audio_destroy() {
    for (wav_source* source : sources) {
        audio_engine_release_buffer(&source->buffer);
    }
    audio_speech_release();
    audio_engine_close();
    run_id = 0;
    wind_id = 0;
}

// ---- helpers ----

static uint32_t play(const wav_source* source, float volume) {
    return audio_engine_play(source->buffer, source->looping, volume);
}
