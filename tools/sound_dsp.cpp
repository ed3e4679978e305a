// tools/sound_dsp.cpp -- building blocks of the sound generator: noise, filters, envelopes, loop placement
#include "tools/sound_dsp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// ---- constants ----

constexpr double pi = std::numbers::pi;
constexpr float max_cutoff_fraction = 0.45f; // cutoffs stay below this fraction of the sample rate

// ---- public functions ----

float sound_noise_next(sound_noise* noise) {
    // Shifts and xors of zero give zero, so a zero state would stay zero and every call would
    // return -1.
    uint32_t x = noise->state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    noise->state = x;
    return static_cast<float>(x) * (2.0f / 4294967296.0f) - 1.0f;
}

sound_filter_out sound_filter_step(sound_filter* filter, float in, float cutoff_hz, float q) {
    // At 44100 samples a second the cap is 19845 Hz; the tangent below grows without bound as the
    // cutoff nears half the rate.
    const float cutoff = std::min(cutoff_hz, max_cutoff_fraction * sound_rate);
    const float g = std::tan(static_cast<float>(pi) * cutoff / sound_rate);
    // Damping is the inverse of q, so q must not be zero; a larger q rings longer around the
    // cutoff.
    const float k = 1.0f / q;
    const float a1 = 1.0f / (1.0f + g * (g + k));
    const float a2 = g * a1;
    const float a3 = g * a2;
    const float v3 = in - filter->ic2;
    const float v1 = a1 * filter->ic1 + a2 * v3;
    const float v2 = filter->ic2 + a2 * filter->ic1 + a3 * v3;
    // Both states change after v1 and v2 are computed, since each of those needs the old pair.
    filter->ic1 = 2.0f * v1 - filter->ic1;
    filter->ic2 = 2.0f * v2 - filter->ic2;
    return sound_filter_out{v2, v1, in - k * v1 - v2};
}

float sound_smooth_step(sound_smooth* smooth, float in, float cutoff_hz) {
    // The exponential keeps the step between 0 and 1 for a positive cutoff; 400 Hz gives about
    // 0.055.
    const float a = 1.0f - std::exp(-2.0f * static_cast<float>(pi) * cutoff_hz / sound_rate);
    smooth->value += a * (in - smooth->value);
    return smooth->value;
}

float sound_attack_envelope(double t, double attack) {
    if (t < 0.0) {
        return 0.0f;
    }
    // With a zero attack the comparison fails before the division, so the level is 1 at once.
    return t < attack ? static_cast<float>(0.5 - 0.5 * std::cos(pi * t / attack)) : 1.0f;
}

float sound_decay_envelope(double t, double attack, double tau) {
    return sound_attack_envelope(t, attack) * static_cast<float>(std::exp(-t / tau));
}

void sound_add_wrapped(std::vector<float>* out, const std::vector<float>& part, int at) {
    // The modulo needs a non-empty loop. With length 10 and start 8, four samples land at 8, 9, 0
    // and 1.
    const size_t length = out->size();
    for (size_t i = 0; i < part.size(); i++) {
        (*out)[(static_cast<size_t>(at) + i) % length] += part[i];
    }
}

void sound_normalise(std::vector<float>* samples, float peak) {
    float largest = 0.0f;
    for (float s : *samples) {
        largest = std::max(largest, std::fabs(s));
    }
    // A silent or empty buffer stays as it is instead of dividing by zero.
    if (largest > 0.0f) {
        for (float& s : *samples) {
            s *= peak / largest;
        }
    }
}

void sound_fade_out(std::vector<float>* samples, double seconds) {
    // A buffer shorter than the fade is faded over its whole length.
    const int count = std::min(sound_samples_for(seconds), static_cast<int>(samples->size()));
    const int first = static_cast<int>(samples->size()) - count;
    for (int i = 0; i < count; i++) {
        const double left = static_cast<double>(count - 1 - i) / count; // 1 down to 0
        (*samples)[first + i] *= static_cast<float>(0.5 - 0.5 * std::cos(pi * left));
    }
}

// Rounds to the nearest sample: 0.004 s is 176.4 samples and gives 176.
int sound_samples_for(double seconds) { return static_cast<int>(std::lround(seconds * sound_rate)); }

double sound_time_of(int sample) { return static_cast<double>(sample) / sound_rate; }
