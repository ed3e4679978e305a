// tests/unit/audio_failure_test.cpp -- without a device or its sound files the game goes on, silent and quiet
#include "audio/audio.h"
#include "tests/unit/audio_capture.h"

#include <gtest/gtest.h>
#include <sndfile.h>

constexpr double capture_seconds = 0.4;
constexpr double tone_hz = 320.0;
constexpr float tone_level = 0.05f;
constexpr int scenario_ran = 0;
constexpr int wrong_handle = 3; // a scenario's exit status when a call returned what it must not

// Everything the game ever asks of the audio module, in the order a short session asks it.
static int every_call() {
    audio_init();
    audio_adjust_volume_effects(1.0f, 1.0f);
    audio_play_checkpoint();
    audio_play_checkpoint();
    audio_play_thud();
    audio_play_blink_fail();
    audio_capture_wait(capture_seconds);
    audio_adjust_volume_effects(0.0f, 0.0f);
    audio_destroy();
    return scenario_ran;
}

static void write_bytes(const std::string& path, const std::string& bytes) { test_write_file(path, bytes); }

// A WAV of six channels: more than a voice plays.
static void write_six_channels(const std::string& path) {
    SF_INFO info{};
    info.samplerate = test_sound_rate;
    info.channels = 6;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const std::vector<float> frames(static_cast<size_t>(test_sound_rate) * 6, 0.5f);
    sf_writef_float(file, frames.data(), test_sound_rate);
    sf_close(file);
}

static const char* const sound_files[] = {"run.wav", "wind.wav", "checkpoint.wav", "thud.wav", "blink_fail.wav"};

TEST(audio_failures, the_game_goes_on_silently_when_its_sound_files_are_missing_or_broken) {
    struct broken {
        const char* name;
        void (*make)(const std::string& path); // writes one broken file at path; null leaves it missing
    };
    const broken cases[] = {
        {"missing", nullptr},
        {"empty", [](const std::string& path) { write_bytes(path, ""); }},
        {"not a sound", [](const std::string& path) { write_bytes(path, "run faster\n"); }},
        {"header without samples",
         [](const std::string& path) {
             audio_write_tone(path, tone_hz, tone_level, 0.5);
             write_bytes(path, test_read_file(path).substr(0, 44));
         }},
        {"six channels", write_six_channels},
    };
    for (const broken& b : cases) {
        SCOPED_TRACE(b.name);
        const test_tree tree = test_tree_create(false);
        if (b.make != nullptr) {
            for (const char* file : sound_files) {
                b.make(tree.res + "/" + file);
            }
        }
        const audio_capture capture = audio_capture_run(&tree, capture_device::wave_file, every_call);
        EXPECT_EQ(capture.exit_status, scenario_ran) << capture.err;
        EXPECT_EQ(capture.out, "");
        ASSERT_GT(audio_capture_seconds(&capture), capture_seconds - 0.1); // the device did run
        EXPECT_LT(audio_capture_peak(&capture, 0.0, audio_capture_seconds(&capture)), capture_silence);
        test_tree_destroy(&tree);
    }
}

TEST(audio_failures, a_file_cut_short_plays_what_it_has) {
    const test_tree tree = test_tree_create(false);
    const std::string path = tree.res + "/run.wav";
    audio_write_tone(path, tone_hz, tone_level, 1.0);
    const std::string whole = test_read_file(path);
    write_bytes(path, whole.substr(0, whole.size() / 2));
    const audio_capture capture = audio_capture_run(&tree, capture_device::wave_file, every_call);
    EXPECT_EQ(capture.exit_status, scenario_ran) << capture.err;
    EXPECT_EQ(capture.out, "");
    EXPECT_GT(audio_capture_tone(&capture, tone_hz, 0.1, capture_seconds - 0.1), tone_level);
    test_tree_destroy(&tree);
}

TEST(audio_failures, the_game_goes_on_silently_without_an_audio_device) {
    const test_tree tree = test_tree_create(true);
    const audio_capture capture = audio_capture_run(&tree, capture_device::none, [] {
        every_call();
        return audio_speech("no device", 1.0f) == 0 ? scenario_ran : wrong_handle;
    });
    EXPECT_EQ(capture.exit_status, scenario_ran) << capture.err;
    EXPECT_EQ(capture.out, "");
    EXPECT_EQ(capture.rate, 0); // nothing was opened
    test_tree_destroy(&tree);
}

TEST(audio_failures, calls_outside_a_session_do_nothing_and_a_second_session_plays) {
    const test_tree tree = test_tree_create(false);
    audio_write_tone(tree.res + "/run.wav", tone_hz, tone_level, 0.25);
    const audio_capture capture = audio_capture_run(&tree, capture_device::wave_file, [] {
        // Before any start, after a shutdown, and a shutdown twice over.
        for (int round = 0; round < 2; round++) {
            audio_adjust_volume_effects(1.0f, 1.0f);
            audio_play_checkpoint();
            audio_play_thud();
            audio_play_blink_fail();
            if (audio_speech("nobody listens", 1.0f) != 0 || run_id != 0 || wind_id != 0) {
                return wrong_handle;
            }
            audio_destroy();
            audio_init();
            audio_destroy();
        }
        // The wave writer starts its file again with each start: the capture is this last session.
        audio_init();
        audio_capture_wait(capture_seconds);
        audio_destroy();
        return scenario_ran;
    });
    EXPECT_EQ(capture.exit_status, scenario_ran) << capture.err;
    EXPECT_EQ(capture.out, "");
    EXPECT_GT(audio_capture_tone(&capture, tone_hz, 0.1, -0.1), tone_level); // the footstep loop at full volume
    test_tree_destroy(&tree);
}
