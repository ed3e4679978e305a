// audio/audio.cpp -- placeholder until audio lands
#include "audio/audio.h"
audio_settings asettings;
void audio_init() {}
void audio_play_checkpoint() {}
void audio_play_thud() {}
void audio_play_blink_fail() {}
void audio_adjust_volume_effects(float, float) {}
uint32_t audio_speech(const char*, float) { return 0; }
void audio_destroy() {}
