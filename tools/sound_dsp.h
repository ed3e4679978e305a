// tools/sound_dsp.h -- building blocks of the sound generator: noise, filters, envelopes, loop placement
#pragma once
#include <cstdint>
#include <vector>

constexpr int sound_rate = 44100; // samples per second of every generated file

// Deterministic white noise, so every build writes the same files.
struct sound_noise {
    uint32_t state; // xorshift state, never 0
};

float sound_noise_next(sound_noise* noise); // uniform in [-1, 1)

// State-variable filter (trapezoidal); the cutoff may change every sample.
struct sound_filter {
    float ic1; // integrator states
    float ic2;
};

struct sound_filter_out {
    float low;
    float band;
    float high;
};

sound_filter_out sound_filter_step(sound_filter* filter, float in, float cutoff_hz, float q);

// One-pole low-pass, for gentle smoothing.
struct sound_smooth {
    float value;
};

float sound_smooth_step(sound_smooth* smooth, float in, float cutoff_hz);

// A raised-cosine rise from 0 to 1 over `attack` seconds; 0 before t = 0.
float sound_attack_envelope(double t, double attack);
// The same rise, times exp(-t / tau).
float sound_decay_envelope(double t, double attack, double tau);

// Adds `part` into `out` starting at sample `at`, wrapping past the end: the tail of a sound placed
// near the end of a loop continues at its start, so the loop has no seam.
void sound_add_wrapped(std::vector<float>* out, const std::vector<float>& part, int at);

// Scales so the largest magnitude is `peak`.
void sound_normalise(std::vector<float>* samples, float peak);

// Fades the last `seconds` to exactly 0 with a raised cosine.
void sound_fade_out(std::vector<float>* samples, double seconds);

int sound_samples_for(double seconds);
double sound_time_of(int sample); // seconds
