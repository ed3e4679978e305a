// audio/audio.h -- footstep and wind loops, event sounds and speech
#pragma once
#include <cstdint>

struct audio_settings {
    float master_volume; // global volume, 4.0
};

extern audio_settings asettings;

// Voice handles of the two loops; 0 when a loop could not start (no device, file missing).
extern uint32_t run_id;
extern uint32_t wind_id;

void audio_init();
void audio_play_checkpoint();
void audio_play_thud();
void audio_play_blink_fail();
void audio_adjust_volume_effects(float run_volume, float wind_volume);
uint32_t audio_speech(const char* text, float volume);
void audio_destroy();
