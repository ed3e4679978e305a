// tests/unit/audio_speech_test.cpp -- a text spoken through espeak-ng comes out of the mix
#include "audio/audio.h"
#include "tests/unit/audio_capture.h"

#include <gtest/gtest.h>

// Speaks short texts through the audio module inside a captured run and measures the mix that
// comes out. The callback given to audio_capture_run starts the audio, requests speech, waits
// while it plays and shuts down, then returns a code that the test reads back as exit_status.
// Level, span and energy are then taken from the captured samples. The cases cover a phrase being
// heard, its loudness, two texts at once, and speech data that cannot be found.
constexpr const char* phrase = "Checkpoint reached";
constexpr double speaking_time = 2.0; // seconds; the phrase takes about one, synthesis a little more
constexpr int spoken = 0;
constexpr int no_handle = 2;
constexpr int same_handle = 3;
constexpr float audible = 0.01f;        // RMS of the whole capture
constexpr double shortest_phrase = 0.5; // seconds the phrase must sound at least
constexpr double tone_hz = 320.0;
constexpr float tone_level = 0.05f;

// Returns no_handle when audio_speech gives 0, so callers learn from exit_status alone whether a
// voice was made. The wait must come before audio_destroy, since it is the time the phrase has to
// be synthesised and heard.
static audio_capture speak(const test_tree* tree, float volume, const std::vector<std::string>& environment = {}) {
    return audio_capture_run(
        tree, capture_device::wave_file,
        [=] {
            audio_init();
            const uint32_t voice = audio_speech(phrase, volume);
            audio_capture_wait(speaking_time);
            audio_destroy();
            return voice != 0 ? spoken : no_handle;
        },
        environment);
}

TEST(audio_speech, a_text_is_heard_for_as_long_as_it_takes_to_say) {
    const test_tree tree = test_tree_create(false); // no sound files: the speech is all there is
    const audio_capture capture = speak(&tree, 0.2f);
    ASSERT_EQ(capture.exit_status, spoken) << capture.err;
    EXPECT_EQ(capture.out, "");
    EXPECT_GT(audio_capture_rms(&capture, 0.0, audio_capture_seconds(&capture)), audible);
    const double span = audio_capture_sounding_span(&capture, audible);
    // The span must lie between 0.5 and 2.0 seconds, so neither a brief click nor sound filling
    // the whole wait passes.
    EXPECT_GT(span, shortest_phrase);
    EXPECT_LT(span, speaking_time);
    test_tree_destroy(&tree);
}

TEST(audio_speech, the_level_follows_the_volume) {
    const test_tree tree = test_tree_create(false);
    const audio_capture quiet = speak(&tree, 0.1f);
    const audio_capture louder = speak(&tree, 0.2f);
    ASSERT_EQ(quiet.exit_status, spoken) << quiet.err;
    ASSERT_EQ(louder.exit_status, spoken) << louder.err;
    const double quiet_energy = audio_capture_energy(&quiet);
    ASSERT_GT(quiet_energy, 0.0);
    // Energy grows with the square of amplitude: 0.2 / 0.1 = 2, and 2 * 2 = 4, with a tenth of
    // that as slack.
    EXPECT_NEAR(audio_capture_energy(&louder) / quiet_energy, 4.0, 0.4); // twice the amplitude
    test_tree_destroy(&tree);
}

TEST(audio_speech, each_text_gets_a_voice_of_its_own) {
    const test_tree tree = test_tree_create(false);
    const audio_capture capture = audio_capture_run(&tree, capture_device::wave_file, [] {
        audio_init();
        const uint32_t first = audio_speech("one", 0.2f);
        const uint32_t second = audio_speech("two", 0.2f);
        audio_capture_wait(0.8);
        audio_destroy();
        // Zero is tested first, because two failed calls would both give 0 and be reported as
        // same_handle.
        if (first == 0 || second == 0) {
            return no_handle;
        }
        return first != second ? spoken : same_handle;
    });
    EXPECT_EQ(capture.exit_status, spoken) << capture.err;
    EXPECT_GT(audio_capture_peak(&capture, 0.0, audio_capture_seconds(&capture)), 0.05f);
    test_tree_destroy(&tree);
}

TEST(audio_speech, without_speech_data_nothing_is_said_and_the_rest_plays_on) {
    const test_tree tree = test_tree_create(false);
    audio_write_tone(tree.res + "/run.wav", tone_hz, tone_level, 0.25);
    // espeak-ng takes an existing directory named here as its data, even an empty one.
    const std::string empty = tree.root + "/no-speech-data";
    test_write_file(empty + "/espeak-ng-data/.keep", "");
    const audio_capture capture = speak(&tree, 1.0f, {"ESPEAK_DATA_PATH=" + empty});
    EXPECT_EQ(capture.exit_status, no_handle) << capture.err;
    EXPECT_EQ(capture.out, "");
    // Measured from 0.2 s after the start to 0.1 s before the end, which leaves out start-up and
    // shutdown.
    EXPECT_GT(audio_capture_tone(&capture, tone_hz, 0.2, -0.1), tone_level); // the footstep loop is unaffected
    test_tree_destroy(&tree);
}
