// tests/unit/audio_capture.h -- runs audio scenarios in a child process whose mix OpenAL Soft writes to a WAV file
// OpenAL Soft reads its configuration once per process, so every scenario runs in a fresh child
// that points ALSOFT_CONF at a wave-writer configuration inside the test tree. The wave writer
// works in real time: a scenario lasts as long as it waits.
#pragma once
#include "tests/support/test_support.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class capture_device {
    wave_file, // the mix goes to <tree root>/capture.wav
    none,      // the configured back end cannot open: no device at all
};

struct audio_capture {
    int exit_status;         // the scenario's return value, 128 + signal when it crashed or hung
    std::string out;         // what the child printed on standard output
    std::string err;         // and on standard error
    int rate;                // frames per second of the capture, 0 when no file was written
    std::vector<float> left; // the two channels of the mix
    std::vector<float> right;
};

constexpr float master_gain = 4.0f;     // the game's global volume
constexpr float capture_silence = 1e-5f; // peak below which a capture counts as silent

// Runs `scenario` in a child whose working directory is the tree's work/ (so "../res/" is the
// tree's res/). The scenario's return value becomes the child's exit status.
audio_capture audio_capture_run(const test_tree* tree, capture_device device, const std::function<int()>& scenario,
                                const std::vector<std::string>& environment = {});

void audio_capture_wait(double seconds);

// Measurements over [from, to) seconds of the capture; `to` < 0 counts back from the end.
double audio_capture_seconds(const audio_capture* capture);
float audio_capture_rms(const audio_capture* capture, double from, double to);
float audio_capture_peak(const audio_capture* capture, double from, double to); // both channels
// Amplitude of a sine at `hz` in the left channel (Hann-windowed single-bin transform).
float audio_capture_tone(const audio_capture* capture, double hz, double from, double to);
double audio_capture_energy(const audio_capture* capture); // sum of squares of the left channel
// Seconds from the first to the last sample whose magnitude exceeds `threshold`.
double audio_capture_sounding_span(const audio_capture* capture, float threshold);

// Sound files for test trees, 16-bit PCM mono at 44100 Hz.
constexpr int test_sound_rate = 44100;
void audio_write_tone(const std::string& path, double hz, float amplitude, double seconds);
void audio_write_noise(const std::string& path, float amplitude, double seconds, uint32_t seed);
