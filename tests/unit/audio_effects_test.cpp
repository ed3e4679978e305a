// tests/unit/audio_effects_test.cpp -- checkpoint, thud and failed-blink sounds: volumes, overlapping voices, the limiter
#include "audio/audio.h"
#include "tests/unit/audio_capture.h"

#include <gtest/gtest.h>

constexpr double reference_hz = 320.0; // the footstep loop at volume 1 is the level every effect is held to
constexpr double effect_hz = 700.0;
constexpr double reference_loop_seconds = 0.25;
constexpr double effect_seconds = 1.0; // longer than the capture: the effect sounds all through it
constexpr float tone_level = 0.05f;    // with a thud at 2.0 the mix stays well below the limiter
constexpr double capture_seconds = 0.6;
constexpr double settle = 0.2;
constexpr double tail = -0.1;
constexpr double whole_effect = 1.2; // seconds: longer than any of the game's event sounds

struct effect {
    const char* name;
    const char* file;
    void (*play)();
    float volume; // the level each call must play at
};

constexpr effect effects[] = {
    {"checkpoint", "checkpoint.wav", audio_play_checkpoint, 0.1f},
    {"thud", "thud.wav", audio_play_thud, 2.0f},
    {"blink fail", "blink_fail.wav", audio_play_blink_fail, 0.5f},
};

TEST(audio_effects, each_plays_at_its_volume_against_a_loop_at_full_volume) {
    for (const effect& e : effects) {
        SCOPED_TRACE(e.name);
        const test_tree tree = test_tree_create(false);
        audio_write_tone(tree.res + "/run.wav", reference_hz, tone_level, reference_loop_seconds);
        audio_write_tone(tree.res + "/" + e.file, effect_hz, tone_level, effect_seconds);
        const audio_capture capture = audio_capture_run(&tree, capture_device::wave_file, [&] {
            audio_init();
            audio_adjust_volume_effects(1.0f, 0.0f);
            e.play();
            audio_capture_wait(capture_seconds);
            audio_destroy();
            return 0;
        });
        ASSERT_EQ(capture.exit_status, 0) << capture.err;
        const float reference = audio_capture_tone(&capture, reference_hz, settle, tail);
        const float level = audio_capture_tone(&capture, effect_hz, settle, tail);
        ASSERT_GT(reference, tone_level);
        // The thud at 2.0 must come out at twice the loop, not capped at the loop's level.
        EXPECT_NEAR(level / reference, e.volume, e.volume * 0.05f);
        EXPECT_EQ(capture.out, "");
        test_tree_destroy(&tree);
    }
}

TEST(audio_effects, two_checkpoints_in_quick_succession_sound_together) {
    constexpr double noise_seconds = 0.4;
    constexpr double gap = 0.06; // seconds between the two checkpoints
    const test_tree tree = test_tree_create(false);
    // Noise does not interfere with a shifted copy of itself, so two voices add their energies.
    audio_write_noise(tree.res + "/checkpoint.wav", 0.3f, noise_seconds, 0x1234567u);
    const auto checkpoints = [&](int count) {
        return audio_capture_run(&tree, capture_device::wave_file, [=] {
            audio_init();
            for (int i = 0; i < count; i++) {
                audio_play_checkpoint();
                audio_capture_wait(gap);
            }
            audio_capture_wait(capture_seconds);
            audio_destroy();
            return 0;
        });
    };
    const audio_capture one = checkpoints(1);
    const audio_capture two = checkpoints(2);
    ASSERT_EQ(one.exit_status, 0) << one.err;
    ASSERT_EQ(two.exit_status, 0) << two.err;

    const double single = audio_capture_energy(&one);
    ASSERT_GT(single, 0.0);
    // Both voices play to their end: twice the energy of one (a restarted voice would give less)...
    EXPECT_NEAR(audio_capture_energy(&two) / single, 2.0, 0.2);
    // ...at the same time: the pair sounds for little longer than one (one after the other would double it).
    const double one_span = audio_capture_sounding_span(&one, capture_silence);
    EXPECT_NEAR(one_span, noise_seconds, 0.05);
    EXPECT_LT(audio_capture_sounding_span(&two, capture_silence), one_span + 3.0 * gap);
    test_tree_destroy(&tree);
}

TEST(audio_effects, an_overloud_mix_is_limited_to_full_scale) {
    const test_tree tree = test_tree_create(false);
    // 0.5 at the thud's 2.0 under the master 4.0 asks for several times full scale.
    audio_write_tone(tree.res + "/thud.wav", effect_hz, 0.5f, effect_seconds);
    const audio_capture capture = audio_capture_run(&tree, capture_device::wave_file, [] {
        audio_init();
        audio_adjust_volume_effects(0.0f, 0.0f);
        audio_play_thud();
        audio_capture_wait(capture_seconds);
        audio_destroy();
        return 0;
    });
    ASSERT_EQ(capture.exit_status, 0) << capture.err;
    EXPECT_LE(audio_capture_peak(&capture, 0.0, tail), 1.0f);
    EXPECT_GT(audio_capture_rms(&capture, settle, tail), 0.5f); // still loud, not muted
    test_tree_destroy(&tree);
}

TEST(audio_effects, the_game_sounds_at_the_game_volumes_are_clear_but_not_overloud) {
    struct expectation {
        const char* name;
        void (*play)();
        float min_peak; // full scale is 1
        float max_peak;
    };
    const expectation cases[] = {
        {"checkpoint", audio_play_checkpoint, 0.1f, 0.5f},
        {"thud", audio_play_thud, 0.2f, 0.8f},
        {"blink fail", audio_play_blink_fail, 0.1f, 0.5f},
    };
    const test_tree tree = test_tree_create(true);
    for (const expectation& e : cases) {
        SCOPED_TRACE(e.name);
        const audio_capture capture = audio_capture_run(&tree, capture_device::wave_file, [&] {
            audio_init();
            audio_adjust_volume_effects(0.0f, 0.0f);
            e.play();
            audio_capture_wait(whole_effect);
            audio_destroy();
            return 0;
        });
        ASSERT_EQ(capture.exit_status, 0) << capture.err;
        const float peak = audio_capture_peak(&capture, 0.0, audio_capture_seconds(&capture));
        EXPECT_GT(peak, e.min_peak);
        EXPECT_LT(peak, e.max_peak);
    }
    test_tree_destroy(&tree);
}
