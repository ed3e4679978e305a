// audio/audio_local.h -- what the audio module's own files share: the engine's voices and sound buffers
#pragma once
#include <AL/al.h>
#include <cstdint>

// The engine: one output device and context, and a fixed pool of voices (OpenAL sources).
// Every call is safe while no device is open: plays return 0, the rest do nothing.
void audio_engine_open();
void audio_engine_close();
bool audio_engine_is_open();
void audio_engine_set_master_volume(float volume);
uint32_t audio_engine_play(ALuint buffer, bool looping, float volume); // voice handle, 0 when nothing plays
void audio_engine_set_volume(uint32_t voice, float volume);            // stale or 0 handles are ignored
void audio_engine_release_buffer(ALuint* buffer); // ends the voices playing it, deletes it, sets it to 0
// A new buffer holding the samples; 0 when no device is open or OpenAL refuses them.
ALuint audio_engine_make_buffer(ALenum format, const void* samples, ALsizei bytes, ALsizei rate);

// Decodes a sound file into a new buffer; 0 when it is missing, unreadable or no device is open.
ALuint audio_wav_load(const char* path);

// Forgets the speech buffer; called before the engine closes.
void audio_speech_release();
