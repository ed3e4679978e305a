// tools/sound_effects.cpp -- the three event sounds: checkpoint chime, fall thud, failed-blink buzz
#include "tools/sound_designs.h"
#include "tools/sound_dsp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

// ---- constants ----

constexpr double two_pi = 2.0 * std::numbers::pi;

// Checkpoint: two bell-like notes a fifth apart
constexpr double chime_length = 0.9;      // seconds
constexpr double chime_fade = 0.12;       // seconds faded to 0 at the end
constexpr float chime_peak = 0.9f;        // plays at 0.1 x master 4.0
constexpr double chime_attack = 0.004;    // seconds
constexpr float first_note_hz = 1046.5f;  // C6
constexpr float second_note_hz = 1568.0f; // G6
constexpr double second_note_at = 0.085;  // seconds
constexpr float second_note_gain = 0.8f;

struct partial {
    float ratio; // frequency over the note's
    float gain;
    double tau;  // seconds of decay
};
// A few harmonics, the top one slightly stretched for a bell's shimmer.
constexpr std::array<partial, 4> chime_partials{{
    {1.0f, 1.0f, 0.30},
    {2.0f, 0.28f, 0.16},
    {3.0f, 0.12f, 0.09},
    {4.2f, 0.06f, 0.05},
}};

// Thud: a falling sub tone, a low-passed noise body and a soft smack
constexpr double thud_length = 1.0;      // seconds
constexpr double thud_fade = 0.1;        // seconds
constexpr float thud_peak = 0.11f;       // plays at 2.0 x master 4.0
constexpr float sub_base_hz = 42.0f;
constexpr float sub_drop_hz = 70.0f;     // extra pitch at the impact
constexpr double sub_drop_tau = 0.05;    // seconds
constexpr double sub_attack = 0.002;
constexpr double sub_tau = 0.2;
constexpr float thud_body_hz = 220.0f;
constexpr float thud_body_q = 0.8f;
constexpr double thud_body_tau = 0.07;
constexpr float thud_body_gain = 2.0f;   // the filtered noise is quieter than the sine
constexpr float smack_hz = 500.0f;
constexpr float smack_q = 0.7f;
constexpr double smack_tau = 0.012;
constexpr float smack_gain = 0.5f;
constexpr double impact_attack = 0.001;  // seconds
constexpr float thud_tone_hz = 3000.0f;

// Blink fail: a soft, band-limited sawtooth that sags in pitch and flutters
constexpr double buzz_length = 0.3;      // seconds
constexpr double buzz_attack = 0.01;
constexpr double buzz_fade = 0.08;
constexpr float buzz_peak = 0.15f;       // plays at 0.5 x master 4.0
constexpr float buzz_start_hz = 104.0f;
constexpr float buzz_sag_hz = 14.0f;     // pitch lost over the sound
constexpr float buzz_top_hz = 1400.0f;   // harmonics fade out below this: dull, not rasping
constexpr float buzz_taper_hz = 400.0f;  // width of that fade, so no harmonic switches on or off
constexpr int buzz_harmonics = 16;       // enough to reach buzz_top_hz from the lowest pitch
constexpr float buzz_rolloff = 1.4f;     // harmonic n has gain 1 / n^rolloff
constexpr float flutter_hz = 18.0f;
constexpr float flutter_depth = 0.25f;
constexpr uint32_t thud_seed = 0x85ebca6bu;

// ---- helpers (declared) ----

static void add_note(std::vector<float>* out, float hz, double at, float gain);

// ---- public functions ----

std::vector<float> sound_design_checkpoint() {
    std::vector<float> out(static_cast<size_t>(sound_samples_for(chime_length)), 0.0f);
    add_note(&out, first_note_hz, 0.0, 1.0f);
    add_note(&out, second_note_hz, second_note_at, second_note_gain);
    sound_fade_out(&out, chime_fade);
    sound_normalise(&out, chime_peak);
    return out;
}

std::vector<float> sound_design_thud() {
    std::vector<float> out(static_cast<size_t>(sound_samples_for(thud_length)));
    sound_noise noise{thud_seed};
    sound_filter body_a{};
    sound_filter body_b{};
    sound_filter smack{};
    sound_smooth tone{};
    double phase = 0.0;
    for (size_t i = 0; i < out.size(); i++) {
        const double t = sound_time_of(static_cast<int>(i));
        phase += two_pi * (sub_base_hz + sub_drop_hz * std::exp(-t / sub_drop_tau)) / sound_rate;
        const float sub = static_cast<float>(std::sin(phase)) * sound_decay_envelope(t, sub_attack, sub_tau);
        const float white = sound_noise_next(&noise);
        // Two low-passes in a row make the body a dull rumble rather than a hiss.
        const float low = sound_filter_step(&body_a, white, thud_body_hz, thud_body_q).low;
        const float lower = sound_filter_step(&body_b, low, thud_body_hz, thud_body_q).low;
        const float body = thud_body_gain * lower * sound_decay_envelope(t, impact_attack, thud_body_tau);
        const float hit = smack_gain * sound_filter_step(&smack, white, smack_hz, smack_q).band *
                          sound_decay_envelope(t, impact_attack, smack_tau);
        out[i] = sound_smooth_step(&tone, sub + body + hit, thud_tone_hz);
    }
    sound_fade_out(&out, thud_fade);
    sound_normalise(&out, thud_peak);
    return out;
}

std::vector<float> sound_design_blink_fail() {
    std::vector<float> out(static_cast<size_t>(sound_samples_for(buzz_length)));
    double phase = 0.0;
    for (size_t i = 0; i < out.size(); i++) {
        const double t = sound_time_of(static_cast<int>(i));
        const double hz = buzz_start_hz - buzz_sag_hz * t / buzz_length;
        phase += two_pi * hz / sound_rate;
        double saw = 0.0;
        for (int n = 1; n <= buzz_harmonics; n++) {
            const double taper = std::clamp((buzz_top_hz - n * hz) / buzz_taper_hz, 0.0, 1.0);
            saw += taper * std::sin(n * phase) / std::pow(n, buzz_rolloff);
        }
        const double flutter = 1.0 - flutter_depth * (0.5 + 0.5 * std::sin(two_pi * flutter_hz * t));
        out[i] = static_cast<float>(saw * flutter) * sound_attack_envelope(t, buzz_attack);
    }
    sound_fade_out(&out, buzz_fade);
    sound_normalise(&out, buzz_peak);
    return out;
}

// ---- helpers ----

static void add_note(std::vector<float>* out, float hz, double at, float gain) {
    const int first = sound_samples_for(at);
    for (size_t i = static_cast<size_t>(first); i < out->size(); i++) {
        const double t = sound_time_of(static_cast<int>(i) - first);
        double sum = 0.0;
        for (const partial& p : chime_partials) {
            sum += p.gain * std::sin(two_pi * hz * p.ratio * t) * std::exp(-t / p.tau);
        }
        (*out)[i] += gain * static_cast<float>(sum) * sound_attack_envelope(t, chime_attack);
    }
}
