// tests/unit/game_levels_test.cpp -- the level table, level changes and the progress file
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "courses/courses.h"
#include "game/levels.h"
#include "game/loop.h"
#include "game/transitions.h"
#include "tests/support/test_support.h"

namespace {

// Each test runs in a fresh game tree, so levels_create finds (or misses) its own progress file.
class game_levels : public ::testing::Test {
protected:
    // Also called by hand inside tests that need a new tree for each case; each such call must be
    // paired with a TearDown before it, or the old tree and arrays would be lost.
    void SetUp() override {
        tree = test_tree_create(false);
        test_tree_enter(&tree);
    }
    void TearDown() override {
        // The arrays levels_create allocated; the programs are never built without a GL context.
        for (level& l : levels) {
            // Levels without checkpoints hold a null pointer, which free accepts. Clearing the
            // pointer afterwards keeps a second TearDown from freeing the same array twice.
            std::free(l.checkpoints);
            l.checkpoints = nullptr;
        }
        // Leave the tree before it is removed.
        test_tree_leave();
        test_tree_destroy(&tree);
    }
    // Built from the current tree on each call, because SetUp may have replaced the tree since the
    // last one.
    std::string progress_path() const { return tree.res + "/progress.dat"; }
    test_tree tree;
};

// What one entry of the table must hold. The checkpoints are a vector here, so their number and
// values travel together.
struct level_expectation {
    uint32_t index;
    const char* scene_path;
    vector3 color;
    std::vector<vector3> checkpoints;
    vector3 start_position;
    float start_yaw;
    float start_pitch;
};

// Compares exactly, since the table values are stored constants and not results of arithmetic.
void expect_vector(vector3 actual, vector3 expected) {
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.z, expected.z);
}

TEST_F(game_levels, table_holds_the_seven_levels) {
    const char* menu = "../src_gl3/scenes/menu.glsl";
    const char* tutorial = "../src_gl3/scenes/tutorial.glsl";
    // The menu, the results screen and the tutorial are spelled out. The menu and the results
    // screen share a scene and a view and differ in colour.
    std::vector<level_expectation> expected = {
        {0, menu, {1, 0, 0}, {}, {0, 2.5f, -8}, -0.3f, -0.2f},
        {1, menu, {1, 1, 1}, {}, {0, 2.5f, -8}, -0.3f, -0.2f},
        {2, tutorial, {1, 0, 0},
         {{0, 2.5f, 22}, {-9, 4, 34}, {-29, 4, 34}, {-33, 7.2f, 25}, {-30, 5.5f, -5}},
         {0, 2, -12}, 0, 0},
    };
    // The further courses are their entries of the course table, wire number = index - 2.
    for (uint32_t number = 1; number < course_count; number++) {
        const course* c = course_find(number);
        // Stops the test here, as the next statement reads through the pointer.
        ASSERT_NE(c, nullptr);
        // Course 1 therefore lands at index 3. Only the first checkpoint_count elements of the
        // course's array are taken, as the rest are not part of the route.
        expected.push_back({number + 2, c->scene_path, {1, 0, 0},
                            std::vector<vector3>(c->checkpoints.begin(), c->checkpoints.begin() + c->checkpoint_count),
                            c->start_position, c->start_yaw, c->start_pitch});
    }
    // A value other than zero, so that the zero checked at the end proves levels_create reset the
    // clock.
    level_time = 777;
    levels_create();

    // Must hold before the loop, which indexes both lists with the same i.
    ASSERT_EQ(levels.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE("level " + std::to_string(i));
        const level& l = levels[i];
        const level_expectation& e = expected[i];
        EXPECT_EQ(l.index, e.index);
        EXPECT_STREQ(l.scene_path, e.scene_path);
        expect_vector(l.color, e.color);
        EXPECT_EQ(l.current_checkpoint, 0u);
        // Stops on a mismatch, because the loop below reads l.checkpoints up to the expected
        // count.
        ASSERT_EQ(l.checkpoint_count, e.checkpoints.size());
        // A level without checkpoints must have a null pointer, not an empty allocation.
        if (e.checkpoints.empty()) {
            EXPECT_EQ(l.checkpoints, nullptr);
        }
        for (size_t c = 0; c < e.checkpoints.size(); c++) {
            expect_vector(l.checkpoints[c], e.checkpoints[c]);
        }
        expect_vector(l.start_position, e.start_position);
        EXPECT_EQ(l.start_yaw, e.start_yaw);
        EXPECT_EQ(l.start_pitch, e.start_pitch);
    }
    // Every course owns its array, so freeing one never frees another's.
    for (uint32_t i = 2; i < level_count; i++) {
        // Starting at i + 1 checks each pair of courses once and never compares a course with
        // itself.
        for (uint32_t j = i + 1; j < level_count; j++) {
            EXPECT_NE(levels[i].checkpoints, levels[j].checkpoints) << i << " and " << j;
        }
    }
    EXPECT_EQ(current_level, &levels[0]);
    EXPECT_EQ(level_next, &levels[0]);
    EXPECT_EQ(level_time, 0u);
}

// Expected and given contents are whole files, so a change in length shows as well as a change in
// bytes.
struct progress_case {
    const char* name;
    bool present;         // the file exists before start-up
    std::string before;   // its bytes
    std::string after;    // its bytes after start-up
};

// Four bytes is the limit. A file with fewer, or none at all, becomes four zero bytes; one with
// four or more keeps its contents, even when it is longer or not in any known form.
TEST_F(game_levels, progress_file_is_created_or_rewritten_only_when_short) {
    // Built from a count, since a string made from a literal would end at the first zero byte.
    const std::string zeros(4, '\0');
    const std::vector<progress_case> cases = {
        {"missing", false, "", zeros},
        {"empty", true, "", zeros},
        {"one byte", true, std::string("\x07", 1), zeros},
        {"two bytes", true, std::string("\x07\x08", 2), zeros},
        {"three bytes", true, std::string("\x07\x08\x09", 3), zeros},
        {"four bytes", true, std::string("\x01\x02\x03\x04", 4), std::string("\x01\x02\x03\x04", 4)},
        {"four zero bytes", true, zeros, zeros},
        {"longer", true, "progress and more", "progress and more"},
    };
    for (const progress_case& c : cases) {
        SCOPED_TRACE(c.name);
        // On a path that does not exist, remove just returns false, so this needs no check.
        std::filesystem::remove(progress_path());
        if (c.present) {
            test_write_file(progress_path(), c.before);
        }
        testing::internal::CaptureStdout();
        levels_create();
        // Making or rewriting the file is normal start-up and must print nothing.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(test_read_file(progress_path()), c.after);
        TearDown(); // frees this round's arrays and the tree
        // Gives the next round a new tree. After the last round it also leaves one for the
        // TearDown that the framework runs itself.
        SetUp();
    }
}

TEST_F(game_levels, progress_file_that_cannot_be_made_prints_one_line_and_start_up_goes_on) {
    struct unwritable_case {
        const char* name;
        // The tree is passed in because a lambda without captures, stored as a plain function
        // pointer, cannot reach the fixture's member.
        void (*prepare)(const test_tree& tree);
    };
    const std::vector<unwritable_case> cases = {
        {"res folder missing", [](const test_tree& t) { std::filesystem::remove_all(t.res); }},
        {"progress path is a folder",
         [](const test_tree& t) { std::filesystem::create_directories(t.res + "/progress.dat"); }},
        // Opening a FIFO without a writer would wait for one for good; it is neither read nor written.
        {"progress path is a FIFO", [](const test_tree& t) { ASSERT_EQ(mkfifo((t.res + "/progress.dat").c_str(), 0644), 0); }},
        {"progress path is a device",
         [](const test_tree& t) { std::filesystem::create_symlink("/dev/null", t.res + "/progress.dat"); }},
    };
    for (const unwritable_case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare(tree);
        testing::internal::CaptureStdout();
        // Returning at all is part of the test: with the FIFO, a blocking open would hang here.
        levels_create();
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_FALSE(out.empty());
        // The first line break must be the last character, which rules out both a second line and
        // a missing break.
        EXPECT_EQ(out.find('\n'), out.size() - 1) << out; // exactly one line
        EXPECT_NE(out.find("../res/progress.dat"), std::string::npos) << out;
        // Shows that start-up went on after the message: the table is filled and the menu is
        // current.
        EXPECT_EQ(levels[2].checkpoint_count, 5u);
        EXPECT_EQ(current_level, &levels[0]);
        TearDown();
        SetUp();
    }
}

// level_load sets the course being left back to its first checkpoint, chooses the next level and
// restarts the clock, but does not touch current_level. The clock has to restart because the fade
// is timed by it.
TEST_F(game_levels, level_load_starts_a_fade_and_resets_the_level_left) {
    levels_create();
    current_level = &levels[2];
    level_next = &levels[2];
    levels[2].current_checkpoint = 3;
    levels[1].current_checkpoint = 1; // the destination keeps what it had
    level_in_transition = 0;
    level_time = 123456;

    level_load(1);

    EXPECT_EQ(levels[2].current_checkpoint, 0u);
    EXPECT_EQ(levels[1].current_checkpoint, 1u);
    EXPECT_EQ(current_level, &levels[2]); // switched only half-way through the fade
    EXPECT_EQ(level_next, &levels[1]);
    EXPECT_EQ(level_in_transition, 1);
    EXPECT_EQ(level_time, 0u);
    // This fixture's SetUp does not clear the fade flag, so the test puts it back itself.
    level_in_transition = 0;
}

// Unlike level_load, a reset stays on the same level: progress goes from 4 to 0 and the clock to
// 0, while level_next and the fade flag keep their values.
TEST_F(game_levels, level_reset_clears_progress_and_clock_without_a_fade) {
    levels_create();
    current_level = &levels[2];
    level_next = &levels[2];
    levels[2].current_checkpoint = 4;
    level_in_transition = 0;
    level_time = 5000000;

    level_reset();

    EXPECT_EQ(levels[2].current_checkpoint, 0u);
    EXPECT_EQ(level_time, 0u);
    EXPECT_EQ(level_next, &levels[2]);
    EXPECT_EQ(level_in_transition, 0);
}

// Needs no game tree or level table, so it runs without the fixture.
TEST(game_levels_messages, unlock_prints_that_every_course_is_open) {
    testing::internal::CaptureStdout();
    level_unlock();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Every course is open: choose one from the course list.\n");
}

} // namespace
