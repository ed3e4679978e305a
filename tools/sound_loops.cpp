// tools/sound_loops.cpp -- the two loops: footsteps and wind, built so that the end runs into the start
#include "tools/sound_designs.h"
#include "tools/sound_dsp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// ---- constants ----

constexpr double two_pi = 2.0 * std::numbers::pi;

// Footsteps
constexpr double step_interval = 0.345;    // seconds between footfalls, about 174 steps a minute
constexpr double footfall_length = 0.25;   // seconds rendered per footfall
constexpr double first_footfall = 0.01;    // seconds into the loop
constexpr float run_peak = 0.125f;         // the loop plays at up to 2 x master 4.0
constexpr float thump_base_hz = 70.0f;     // where the thump's pitch settles
constexpr float thump_drop_hz = 110.0f;    // extra pitch at the footfall's start
constexpr double thump_drop_tau = 0.025;   // seconds
constexpr double thump_tau = 0.035;        // seconds of the thump's decay
constexpr float body_q = 0.7f;
constexpr float body_hz = 400.0f;          // low-passed noise under the thump
constexpr double body_tau = 0.03;
constexpr float body_gain = 1.5f;
constexpr float grit_hz = 2200.0f;         // gravel crunch band
constexpr float grit_q = 0.9f;
constexpr double grit_tau = 0.028;
constexpr float grit_gain = 2.5f;
constexpr double grain_mean = 0.004;       // seconds between crunch grains on average
constexpr double grain_jitter = 0.5;       // the gap varies by up to this fraction either way
constexpr float grain_smooth_hz = 400.0f;  // softens grain edges
constexpr float footfall_tone_hz = 3000.0f; // final low-pass of a footfall
constexpr double fall_attack = 0.003;      // seconds
constexpr double footfall_fade = 0.02;     // seconds faded to 0 at the end of a footfall
constexpr float second_pitch = 0.94f;      // the other foot lands a little lower and softer
constexpr float second_gain = 0.85f;
constexpr uint32_t first_foot_seed = 0x2545f491u; // noise seeds: each foot has its own texture
constexpr uint32_t second_foot_seed = 0x9e3779b9u;

// Wind
constexpr double wind_length = 6.0;        // seconds; the swells repeat a whole number of times in it
constexpr float wind_peak = 0.9f;          // the loop plays at 0.1 r^2 x master 4.0
constexpr float roar_hz = 300.0f;          // centre of the broad roar, swept by the swell
constexpr float roar_q = 0.7f;
constexpr float rumble_hz = 120.0f;
constexpr float rumble_q = 0.5f;
constexpr float rumble_gain = 0.6f;
constexpr float whistle_hz = 650.0f;       // centre of the gusts' whistle, swept over +-0.9 octave
constexpr float whistle_q = 4.0f;
constexpr float whistle_gain = 0.5f;
constexpr float wind_tone_hz = 2500.0f;    // final low-pass: no hiss
constexpr double swell_mean = 0.55;        // the swell's level moves around this...
constexpr double swell_slow_depth = 0.25;  // ...once per loop by this much
constexpr double swell_slow_offset = 0.3;  // radians
constexpr double swell_fast_depth = 0.2;   // ...and three times per loop by this much
constexpr double swell_fast_offset = 1.7;  // radians
constexpr double swell_fast_cycles = 3.0;
constexpr double gust_cycles = 2.0;        // gusts of whistle per loop
constexpr double gust_offset = 0.8;        // radians
constexpr double sweep_offset = 2.1;       // radians; the whistle's pitch sweeps once per loop
constexpr float roar_sweep_octaves = 0.6f; // the roar's centre follows the swell
constexpr float whistle_sweep_octaves = 0.9f;
constexpr int render_passes = 2;           // the first pass only settles the filters
constexpr uint32_t wind_seed = 0x6d2b79f5u;

// ---- types ----

struct wind_filters {
    sound_filter roar;
    sound_filter rumble;
    sound_filter whistle;
    sound_smooth tone;
};

// ---- helpers (declared) ----

static std::vector<float> footfall(uint32_t seed, float pitch);
static float wind_sample(wind_filters* filters, sound_noise* noise, double phase);

// ---- public functions ----

std::vector<float> sound_design_run() {
    const int step = sound_samples_for(step_interval);
    std::vector<float> loop(static_cast<size_t>(2 * step), 0.0f);
    const int first = sound_samples_for(first_footfall);
    sound_add_wrapped(&loop, footfall(first_foot_seed, 1.0f), first);
    std::vector<float> other = footfall(second_foot_seed, second_pitch);
    for (float& s : other) {
        s *= second_gain;
    }
    sound_add_wrapped(&loop, other, first + step);
    sound_normalise(&loop, run_peak);
    return loop;
}

std::vector<float> sound_design_wind() {
    // Every component is periodic in the loop's length: the noise sequence restarts each pass and
    // the sweeps are whole cycles. Rendering twice and keeping the second pass starts it from the
    // filter states the end leaves behind, so the end joins the start exactly.
    const int length = sound_samples_for(wind_length);
    std::vector<float> loop(static_cast<size_t>(length));
    wind_filters filters{};
    for (int pass = 0; pass < render_passes; pass++) {
        sound_noise noise{wind_seed};
        for (int i = 0; i < length; i++) {
            loop[i] = wind_sample(&filters, &noise, static_cast<double>(i) / length);
        }
    }
    sound_normalise(&loop, wind_peak);
    return loop;
}

// ---- helpers ----

static std::vector<float> footfall(uint32_t seed, float pitch) {
    const int length = sound_samples_for(footfall_length);
    std::vector<float> out(static_cast<size_t>(length));
    sound_noise noise{seed};
    sound_filter body{};
    sound_filter grit{};
    sound_smooth grain_level{};
    sound_smooth tone{};
    double phase = 0.0;
    float grain = 0.0f;
    int next_grain = 0;
    for (int i = 0; i < length; i++) {
        const double t = sound_time_of(i);
        const double hz = pitch * (thump_base_hz + thump_drop_hz * std::exp(-t / thump_drop_tau));
        phase += two_pi * hz / sound_rate;
        const float thump = static_cast<float>(std::sin(phase)) * sound_decay_envelope(t, fall_attack, thump_tau);

        const float white = sound_noise_next(&noise);
        const float low = sound_filter_step(&body, white, body_hz, body_q).low;
        const float thud = body_gain * low * sound_decay_envelope(t, fall_attack, body_tau);

        if (i >= next_grain) { // a new grain of gravel: random strength, random spacing
            const float r = 0.5f + 0.5f * sound_noise_next(&noise); // 0 to 1, mostly faint grains
            grain = r * r * r;
            const double gap = grain_mean * (1.0 + grain_jitter * sound_noise_next(&noise));
            next_grain = i + sound_samples_for(gap);
        }
        const float band = sound_filter_step(&grit, white, grit_hz, grit_q).band;
        const float crunch = grit_gain * band * sound_smooth_step(&grain_level, grain, grain_smooth_hz) *
                             sound_decay_envelope(t, fall_attack, grit_tau);

        out[i] = sound_smooth_step(&tone, thump + thud + crunch, footfall_tone_hz);
    }
    sound_fade_out(&out, footfall_fade);
    return out;
}

// One sample of wind at `phase` (0 to 1) through the loop.
static float wind_sample(wind_filters* filters, sound_noise* noise, double phase) {
    const double turn = two_pi * phase;
    // Slow swells: one and three cycles per loop; gusts: two per loop.
    const float swell = static_cast<float>(swell_mean + swell_slow_depth * std::sin(turn + swell_slow_offset) +
                                           swell_fast_depth * std::sin(swell_fast_cycles * turn + swell_fast_offset));
    const float lift = static_cast<float>(std::max(0.0, std::sin(gust_cycles * turn + gust_offset)));
    const float gust = lift * lift;
    const float sweep = static_cast<float>(std::sin(turn + sweep_offset));

    const float white = sound_noise_next(noise);
    const float roar_centre = roar_hz * std::exp2(roar_sweep_octaves * (swell - static_cast<float>(swell_mean)));
    const float roar = sound_filter_step(&filters->roar, white, roar_centre, roar_q).band;
    const float rumble = sound_filter_step(&filters->rumble, white, rumble_hz, rumble_q).low;
    const float whistle_centre = whistle_hz * std::exp2(whistle_sweep_octaves * sweep);
    const float whistle = sound_filter_step(&filters->whistle, white, whistle_centre, whistle_q).band;
    const float mix = swell * (roar + rumble_gain * rumble + whistle_gain * gust * whistle);
    return sound_smooth_step(&filters->tone, mix, wind_tone_hz);
}
