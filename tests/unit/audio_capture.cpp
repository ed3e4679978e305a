// tests/unit/audio_capture.cpp -- runs audio scenarios in a child process whose mix OpenAL Soft writes to a WAV file
#include "tests/unit/audio_capture.h"

#include "tests/support/test_support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <complex>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <numbers>
#include <sndfile.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs a scenario in a forked child whose audio library mixes into a WAV file, then loads that
// file and measures it; it also writes the tones and noise that scenarios play. A run writes the
// configuration, forks, waits for the child with a time limit, and reads back its printed output
// and the mix. The measurements share one rule for turning seconds into frame numbers, which
// clamps to the capture, so an empty capture measures as zero. Files inside the tree carry
// everything but the exit status from child to parent, and runs on the same tree reuse those
// names, so they must not overlap.
constexpr double scenario_timeout = 30.0; // seconds before a hung scenario is killed
constexpr double poll_interval = 0.01;    // seconds between looks at the child
constexpr int capture_channels = 2;

static std::string write_config(const test_tree* tree, capture_device device);
static void read_capture(const std::string& path, audio_capture* capture);
static int wait_child(pid_t child);
static size_t frame_at(const audio_capture* capture, double seconds);
static void write_mono(const std::string& path, const std::vector<float>& samples);

audio_capture audio_capture_run(const test_tree* tree, capture_device device, const std::function<int()>& scenario,
                                const std::vector<std::string>& environment) {
    const std::string config = write_config(tree, device);
    const std::string wave = tree->root + "/capture.wav";
    const std::string out_path = tree->root + "/capture.out";
    const std::string err_path = tree->root + "/capture.err";
    // Without this, a run that writes no file would read back the mix of an earlier run on the
    // same tree.
    std::remove(wave.c_str());
    // Text still buffered at the fork would be copied into the child and printed a second time by
    // its own flush.
    std::fflush(stdout);
    std::fflush(stderr);

    const pid_t child = fork();
    if (child == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
            chdir(tree->work.c_str()) != 0) {
            _exit(126);
        }
        // Set before the scenario runs, because the library reads its configuration once per
        // process.
        setenv("ALSOFT_CONF", config.c_str(), 1);
        for (const std::string& entry : environment) {
            // putenv keeps the pointer itself, so each "NAME=value" string gets a copy that is
            // never freed in the child.
            putenv(strdup(entry.c_str()));
        }
        const int status = scenario();
        std::fflush(stdout);
        std::fflush(stderr);
        // Leaves without running the exit handlers and static destructors inherited from the test
        // program, hence the flushes by hand. Only the low 8 bits of the status reach the parent.
        _exit(status);
    }

    audio_capture capture{};
    capture.exit_status = child < 0 ? -1 : wait_child(child);
    capture.out = test_read_file(out_path);
    capture.err = test_read_file(err_path);
    read_capture(wave, &capture);
    return capture;
}

void audio_capture_wait(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

double audio_capture_seconds(const audio_capture* capture) {
    return capture->rate == 0 ? 0.0 : static_cast<double>(capture->left.size()) / capture->rate;
}

// Covers the left channel only; an empty or reversed range gives 0.
float audio_capture_rms(const audio_capture* capture, double from, double to) {
    const size_t first = frame_at(capture, from);
    const size_t last = frame_at(capture, to);
    if (last <= first) {
        return 0.0f;
    }
    double sum = 0.0;
    for (size_t i = first; i < last; i++) {
        sum += static_cast<double>(capture->left[i]) * capture->left[i];
    }
    return static_cast<float>(std::sqrt(sum / static_cast<double>(last - first)));
}

float audio_capture_peak(const audio_capture* capture, double from, double to) {
    float peak = 0.0f;
    for (size_t i = frame_at(capture, from); i < frame_at(capture, to); i++) {
        peak = std::max({peak, std::fabs(capture->left[i]), std::fabs(capture->right[i])});
    }
    return peak;
}

// Correlates the samples with a rotating phasor at hz, so other frequencies largely cancel out.
// The window fades both ends of the range, which keeps a strong neighbouring tone from leaking
// into the result when the range holds no whole number of periods.
float audio_capture_tone(const audio_capture* capture, double hz, double from, double to) {
    const size_t first = frame_at(capture, from);
    const size_t last = frame_at(capture, to);
    if (last <= first + 1) {
        return 0.0f;
    }
    const double count = static_cast<double>(last - first);
    std::complex<double> sum = 0.0;
    double weights = 0.0;
    for (size_t i = first; i < last; i++) {
        const double n = static_cast<double>(i - first);
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / (count - 1.0));
        const double angle = -2.0 * std::numbers::pi * hz * static_cast<double>(i) / capture->rate;
        sum += hann * capture->left[i] * std::polar(1.0, angle);
        weights += hann;
    }
    // A real sine splits evenly between hz and -hz, so the sum comes to about half its amplitude
    // times the weights: amplitude 0.05 gives 0.025 * weights, which doubling and dividing brings
    // back to 0.05.
    return static_cast<float>(2.0 * std::abs(sum) / weights);
}

double audio_capture_energy(const audio_capture* capture) {
    double sum = 0.0;
    for (float s : capture->left) {
        sum += static_cast<double>(s) * s;
    }
    return sum;
}

double audio_capture_sounding_span(const audio_capture* capture, float threshold) {
    const auto loud = [threshold](float s) { return std::fabs(s) > threshold; };
    const auto first = std::find_if(capture->left.begin(), capture->left.end(), loud);
    const auto last = std::find_if(capture->left.rbegin(), capture->left.rend(), loud);
    // A silent capture returns here, before the division by a rate that may be 0.
    if (first == capture->left.end()) {
        return 0.0;
    }
    // base() points one past the last loud sample, so both ends count: loud from frame 10 to frame
    // 19 gives 20 - 10 = 10 frames.
    const auto frames = std::distance(first, last.base());
    return static_cast<double>(frames) / capture->rate;
}

void audio_write_tone(const std::string& path, double hz, float amplitude, double seconds) {
    std::vector<float> samples(static_cast<size_t>(std::lround(seconds * test_sound_rate)));
    for (size_t i = 0; i < samples.size(); i++) {
        const double t = static_cast<double>(i) / test_sound_rate;
        samples[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * t));
    }
    write_mono(path, samples);
}

void audio_write_noise(const std::string& path, float amplitude, double seconds, uint32_t seed) {
    std::vector<float> samples(static_cast<size_t>(std::lround(seconds * test_sound_rate)));
    // A xorshift generator: the same seed gives the same noise on each run. The seed must not be
    // 0, since shifts and xors keep 0 at 0.
    uint32_t x = seed;
    for (float& s : samples) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Maps 0..2^32 onto -1..1 before scaling: x = 2^31 gives 0, x = 3 * 2^30 gives 0.5.
        s = amplitude * (static_cast<float>(x) * (2.0f / 4294967296.0f) - 1.0f);
    }
    write_mono(path, samples);
}

static std::string write_config(const test_tree* tree, capture_device device) {
    const std::string path = tree->root + "/alsoft.conf";
    // Naming wave as the only driver rules out a fall back to real sound hardware; without a file
    // entry that driver has nowhere to write and does not open.
    std::string text = "[general]\ndrivers = wave\nchannels = stereo\nfrequency = 44100\nsample-type = float32\n";
    if (device == capture_device::wave_file) {
        text += "[wave]\nfile = " + tree->root + "/capture.wav\n";
    }
    test_write_file(path, text);
    return path;
}

// Splits the interleaved frames into two channels. A file that is missing, holds no frames or is
// not stereo leaves the rate at 0 and both channels empty.
static void read_capture(const std::string& path, audio_capture* capture) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        return;
    }
    if (info.channels == capture_channels && info.frames > 0) {
        std::vector<float> frames(static_cast<size_t>(info.frames * capture_channels));
        const sf_count_t read = sf_readf_float(file, frames.data(), info.frames);
        capture->rate = info.samplerate;
        // Goes by the count actually read, which may be below the count in the header.
        for (sf_count_t i = 0; i < read; i++) {
            capture->left.push_back(frames[static_cast<size_t>(i * capture_channels)]);
            capture->right.push_back(frames[static_cast<size_t>(i * capture_channels + 1)]);
        }
    }
    sf_close(file);
}

static int wait_child(pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(scenario_timeout);
    int status = 0;
    for (;;) {
        // With WNOHANG the call returns 0 while the child still runs, which leads on to the
        // deadline check and the short sleep.
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            return -1;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // Waits for the killed child, so no zombie stays behind and status holds the signal: a
            // hung scenario reports 128 + 9 = 137.
            waitpid(child, &status, 0);
            break;
        }
        audio_capture_wait(poll_interval);
    }
    return test_exit_status(status);
}

static size_t frame_at(const audio_capture* capture, double seconds) {
    // Negative times count from the end: -0.1 in a 0.6 s capture at 44100 Hz is 0.5 s, frame
    // 22050. Times before the start clamp to frame 0, those past the end to the frame count.
    const double from_end = seconds < 0.0 ? audio_capture_seconds(capture) + seconds : seconds;
    const auto frame = static_cast<long long>(std::llround(std::max(0.0, from_end) * capture->rate));
    return std::min(static_cast<size_t>(frame), capture->left.size());
}

static void write_mono(const std::string& path, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = test_sound_rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        std::abort();
    }
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}
