// tests/unit/audio_loops_test.cpp -- the footstep and wind loops: they start with the game and follow their volumes
#include "audio/audio.h"
#include "tests/unit/audio_capture.h"

#include <gtest/gtest.h>

// Each loop file holds a tone of its own, a whole number of cycles long, so both can be measured
// in one mix and the files loop without a seam of their own.
constexpr double run_hz = 320.0;
constexpr double wind_hz = 520.0;
constexpr double tone_loop_seconds = 0.25; // short, so a capture spans several passes of each loop
constexpr float tone_level = 0.05f;        // low enough that no mix below reaches the limiter
constexpr double capture_seconds = 0.6;
constexpr double settle = 0.2;             // seconds skipped after start-up before measuring
constexpr double tail = -0.1;              // and before the end
constexpr float relative_tolerance = 0.05f;
constexpr float level_floor = 1e-3f;       // absolute slack of a level comparison
constexpr double footstep_loop = 0.69;     // seconds: the generated footstep loop, two footfalls
constexpr float audible_steps = 0.01f;     // RMS of the footsteps at a full run's volume must exceed this
constexpr float audible_wind = 0.002f;     // and of the wind at a full run's 0.1

static test_tree tone_tree() {
    test_tree tree = test_tree_create(false);
    audio_write_tone(tree.res + "/run.wav", run_hz, tone_level, tone_loop_seconds);
    audio_write_tone(tree.res + "/wind.wav", wind_hz, tone_level, tone_loop_seconds);
    return tree;
}

// Starts the audio, sets the loop volumes (unless told not to) and lets it play.
static audio_capture capture_loops(const test_tree* tree, bool adjust, float run_volume, float wind_volume,
                                   double seconds = capture_seconds) {
    return audio_capture_run(tree, capture_device::wave_file, [=] {
        audio_init();
        if (adjust) {
            audio_adjust_volume_effects(run_volume, wind_volume);
        }
        audio_capture_wait(seconds);
        audio_destroy();
        return 0;
    });
}

TEST(audio_loops, both_play_from_start_up_at_full_volume_under_the_master_volume) {
    const test_tree tree = tone_tree();
    const audio_capture capture = capture_loops(&tree, false, 0.0f, 0.0f);
    ASSERT_EQ(capture.exit_status, 0) << capture.err;
    ASSERT_GT(audio_capture_seconds(&capture), capture_seconds - 0.1);

    const float run = audio_capture_tone(&capture, run_hz, settle, tail);
    const float wind = audio_capture_tone(&capture, wind_hz, settle, tail);
    // A centred mono voice reaches each channel at between 0.5 and 1 of its gain, whatever the
    // panning law; the gain itself is the voice's 1.0 times the master volume.
    EXPECT_GT(run, tone_level * master_gain * 0.5f);
    EXPECT_LT(run, tone_level * master_gain * 1.0f);
    EXPECT_NEAR(wind, run, run * relative_tolerance);
    EXPECT_EQ(capture.out, "");
    test_tree_destroy(&tree);
}

TEST(audio_loops, each_level_follows_its_volume_and_zero_is_silence) {
    const test_tree tree = tone_tree();
    const audio_capture full = capture_loops(&tree, false, 0.0f, 0.0f);
    ASSERT_EQ(full.exit_status, 0) << full.err;
    const float run_full = audio_capture_tone(&full, run_hz, settle, tail);
    const float wind_full = audio_capture_tone(&full, wind_hz, settle, tail);

    struct volumes {
        float run;
        float wind;
    };
    const volumes cases[] = {{0.0f, 0.0f}, {1.0f, 0.1f}, {0.5f, 0.25f}, {2.0f, 0.0f}, {0.0f, 1.0f}};
    for (const volumes& v : cases) {
        SCOPED_TRACE(testing::Message() << "run " << v.run << ", wind " << v.wind);
        const audio_capture capture = capture_loops(&tree, true, v.run, v.wind);
        ASSERT_EQ(capture.exit_status, 0) << capture.err;
        const float run = audio_capture_tone(&capture, run_hz, settle, tail);
        const float wind = audio_capture_tone(&capture, wind_hz, settle, tail);
        EXPECT_NEAR(run, v.run * run_full, v.run * run_full * relative_tolerance + level_floor);
        EXPECT_NEAR(wind, v.wind * wind_full, v.wind * wind_full * relative_tolerance + level_floor);
        if (v.run == 0.0f && v.wind == 0.0f) {
            EXPECT_LT(audio_capture_peak(&capture, settle, tail), capture_silence);
        }
    }
    test_tree_destroy(&tree);
}

TEST(audio_loops, the_game_footsteps_are_audible_follow_their_volume_and_fall_silent) {
    const test_tree tree = test_tree_create(true);
    constexpr double long_capture = settle + footstep_loop + 0.3;
    const double window_end = settle + footstep_loop; // exactly one pass of the loop

    const audio_capture silent = capture_loops(&tree, true, 0.0f, 0.0f, long_capture);
    const audio_capture running = capture_loops(&tree, true, 1.0f, 0.0f, long_capture);
    const audio_capture landing = capture_loops(&tree, true, 2.0f, 0.0f, long_capture);
    const audio_capture windy = capture_loops(&tree, true, 0.0f, 0.1f, long_capture);
    for (const audio_capture* c : {&silent, &running, &landing, &windy}) {
        ASSERT_EQ(c->exit_status, 0) << c->err;
        ASSERT_GT(audio_capture_seconds(c), window_end);
    }
    EXPECT_LT(audio_capture_peak(&silent, settle, window_end), capture_silence);
    const float steps = audio_capture_rms(&running, settle, window_end);
    EXPECT_GT(steps, audible_steps);
    EXPECT_NEAR(audio_capture_rms(&landing, settle, window_end), 2.0f * steps, 0.1f * steps);
    EXPECT_GT(audio_capture_rms(&windy, settle, window_end), audible_wind);
    test_tree_destroy(&tree);
}
