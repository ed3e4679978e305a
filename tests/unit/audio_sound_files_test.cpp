// tests/unit/audio_sound_files_test.cpp -- the generated sound files: readable, sensible levels, seamless loops
#include "tests/support/test_support.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <string>
#include <vector>

constexpr int expected_rate = 44100;
constexpr float pcm_step = 1.0f / 32768.0f; // one step of a 16-bit sample
constexpr double seam_window = 0.05;        // seconds either side of the wind's seam compared for level
constexpr double running_step = 0.345;      // seconds between footfalls at about three steps a second
constexpr double onset_quiet = 0.1;         // seconds of quiet before a footfall's start
constexpr float onset_fraction = 0.2f;      // a footfall starts above this fraction of the peak

struct sound_file {
    const char* name;
    bool looping;
    double min_seconds;
    double max_seconds;
};

constexpr sound_file sound_files[] = {
    {"run.wav", true, 0.5, 1.0},        // two footfalls at a running cadence
    {"wind.wav", true, 3.0, 10.0},      // long enough that the swells do not sound like a loop
    {"checkpoint.wav", false, 0.3, 1.5},
    {"thud.wav", false, 0.3, 1.5},
    {"blink_fail.wav", false, 0.1, 0.6},
};

struct decoded {
    SF_INFO info;
    std::vector<float> samples;
};

static decoded decode(const std::string& path) {
    decoded d{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &d.info);
    if (file == nullptr) {
        return d;
    }
    d.samples.resize(static_cast<size_t>(d.info.frames * d.info.channels));
    d.samples.resize(static_cast<size_t>(sf_readf_float(file, d.samples.data(), d.info.frames) * d.info.channels));
    sf_close(file);
    return d;
}

static float rms(const std::vector<float>& samples, size_t first, size_t count) {
    double sum = 0.0;
    for (size_t i = first; i < first + count; i++) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return static_cast<float>(std::sqrt(sum / static_cast<double>(count)));
}

TEST(audio_sound_files, each_is_a_mono_16_bit_wav_of_sensible_length_and_level) {
    for (const sound_file& f : sound_files) {
        SCOPED_TRACE(f.name);
        const decoded d = decode(test_source_dir() + "/res/" + f.name);
        ASSERT_FALSE(d.samples.empty());
        EXPECT_EQ(d.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        EXPECT_EQ(d.info.samplerate, expected_rate);
        ASSERT_EQ(d.info.channels, 1);
        const double seconds = static_cast<double>(d.samples.size()) / expected_rate;
        EXPECT_GE(seconds, f.min_seconds);
        EXPECT_LE(seconds, f.max_seconds);
        float peak = 0.0f;
        for (float s : d.samples) {
            peak = std::max(peak, std::fabs(s));
        }
        EXPECT_GT(peak, 0.05f);  // not silent
        EXPECT_LT(peak, 0.95f);  // never at full scale in the file itself
    }
}

TEST(audio_sound_files, loops_join_end_to_start_without_a_jump) {
    for (const sound_file& f : sound_files) {
        if (!f.looping) {
            continue;
        }
        SCOPED_TRACE(f.name);
        const std::vector<float> x = decode(test_source_dir() + "/res/" + f.name).samples;
        ASSERT_GT(x.size(), 2u);
        // The step across the seam must look like any other step of the sound.
        double step_sum = 0.0;
        for (size_t i = 1; i < x.size(); i++) {
            step_sum += static_cast<double>(x[i] - x[i - 1]) * (x[i] - x[i - 1]);
        }
        const double step_rms = std::sqrt(step_sum / static_cast<double>(x.size() - 1));
        EXPECT_LE(std::fabs(x.front() - x.back()), 4.0 * step_rms + pcm_step);
    }
}

TEST(audio_sound_files, the_wind_is_as_loud_just_before_its_seam_as_just_after) {
    const std::vector<float> x = decode(test_source_dir() + "/res/wind.wav").samples;
    const auto window = static_cast<size_t>(expected_rate * seam_window);
    ASSERT_GT(x.size(), 2 * window);
    const float before = rms(x, x.size() - window, window);
    const float after = rms(x, 0, window);
    EXPECT_GT(after, 0.0f);
    EXPECT_NEAR(before / after, 1.0f, 0.25f);
}

TEST(audio_sound_files, the_footfalls_keep_an_even_cadence_across_the_seam) {
    const std::vector<float> x = decode(test_source_dir() + "/res/run.wav").samples;
    ASSERT_FALSE(x.empty());
    const float peak = std::fabs(*std::max_element(x.begin(), x.end(), [](float a, float b) {
        return std::fabs(a) < std::fabs(b);
    }));
    // A footfall starts where the sound first rises above a fifth of its peak after a quiet
    // stretch; the loop is read round, so a footfall that straddles the seam counts once.
    const float threshold = onset_fraction * peak;
    const auto quiet = static_cast<size_t>(expected_rate * onset_quiet);
    const size_t n = x.size();
    std::vector<size_t> onsets;
    for (size_t i = 0; i < n; i++) {
        if (std::fabs(x[i]) <= threshold) {
            continue;
        }
        bool after_quiet = true;
        for (size_t back = 1; back <= quiet && after_quiet; back++) {
            after_quiet = std::fabs(x[(i + n - back) % n]) <= threshold;
        }
        if (after_quiet) {
            onsets.push_back(i);
        }
    }
    ASSERT_EQ(onsets.size(), 2u); // two footfalls a loop
    const double across = static_cast<double>(onsets[0] + n - onsets[1]) / expected_rate;
    const double within = static_cast<double>(onsets[1] - onsets[0]) / expected_rate;
    EXPECT_NEAR(across, within, 0.005); // seconds
    EXPECT_NEAR(within, running_step, 0.1);
}

TEST(audio_sound_files, one_shots_start_and_end_at_rest) {
    for (const sound_file& f : sound_files) {
        if (f.looping) {
            continue;
        }
        SCOPED_TRACE(f.name);
        const std::vector<float> x = decode(test_source_dir() + "/res/" + f.name).samples;
        ASSERT_FALSE(x.empty());
        EXPECT_LE(std::fabs(x.front()), 2.0f * pcm_step);
        EXPECT_LE(std::fabs(x.back()), 2.0f * pcm_step);
    }
}

TEST(audio_sound_files, the_generator_writes_the_same_files_again_and_refuses_a_missing_directory) {
    const test_tree tree = test_tree_create(false);
    const std::string generator = test_binary_dir() + "/tools/vantor_sounds";
    const test_process_result fresh = test_run_process({generator, tree.res}, tree.work, 60.0);
    ASSERT_EQ(fresh.exit_status, 0) << fresh.err;
    for (const sound_file& f : sound_files) {
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(test_read_file(tree.res + "/" + f.name) == test_read_file(test_source_dir() + "/res/" + f.name));
    }
    const test_process_result refused = test_run_process({generator, tree.root + "/missing"}, tree.work, 60.0);
    EXPECT_NE(refused.exit_status, 0);
    EXPECT_NE(refused.err, "");
    EXPECT_FALSE(test_file_exists(tree.root + "/missing"));
    test_tree_destroy(&tree);
}
