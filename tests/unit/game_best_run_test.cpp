// tests/unit/game_best_run_test.cpp -- the personal best file, runs recorded and compared, splits and the ghost
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "game/best_run.h"
#include "game/best_segments.h"
#include "game/camera.h"
#include "game/levels.h"
#include "game/loop.h"
#include "game/transitions.h"
#include "tests/support/replay_runs.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint32_t checkpoints = 5;
constexpr uint64_t tick = 16666; // game time of a frame, microseconds
constexpr size_t header_bytes = 32;

// ---- an oracle for the checksum: the standard CRC-32 bit by bit ---------------------------------

uint32_t crc32_bitwise(const std::string& bytes, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; i++) {
        crc ^= static_cast<uint8_t>(bytes[i]);
        for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

uint32_t load_u32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; i++) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    return v;
}

void store_u32(std::string* bytes, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; i++) (*bytes)[at + i] = static_cast<char>(v >> (8 * i));
}

void store_u64(std::string* bytes, size_t at, uint64_t v) {
    for (size_t i = 0; i < 8; i++) (*bytes)[at + i] = static_cast<char>(v >> (8 * i));
}

// After an edit, a checksum that matches again: only the edited field is wrong.
void reseal(std::string* bytes) { store_u32(bytes, bytes->size() - 4, crc32_bitwise(*bytes, bytes->size() - 4)); }

// ---- runs as the game plays them ----------------------------------------------------------------

// A best of course 0 with five checkpoints over `frames` frames, every pose different.
best_run sample_run(uint32_t frames) {
    return test_straight_run(frames, checkpoints, {{-3.5f, 2.0f, -12.0f}, -1.25f}, {0.125f, 0.001f, -0.3f}, 0.01f);
}

bool same_run(const best_run& a, const best_run& b) {
    if (a.course != b.course || a.checkpoint_count != b.checkpoint_count || a.finish_micros != b.finish_micros ||
        a.checkpoint_micros != b.checkpoint_micros || a.frames.size() != b.frames.size())
        return false;
    for (size_t k = 0; k < a.frames.size(); k++) {
        const best_run_pose& p = a.frames[k];
        const best_run_pose& q = b.frames[k];
        if (p.position.x != q.position.x || p.position.y != q.position.y || p.position.z != q.position.z ||
            p.yaw != q.yaw)
            return false;
    }
    return true;
}

// The feet a scripted run is at in frame k, shifted by `lag` frames (standing at the start meanwhile).
vector3 route(uint32_t k, uint32_t lag) {
    const float f = static_cast<float>(k < lag ? 0 : k - lag);
    return {0.5f * f, 2.0f, -12.0f + 0.25f * f};
}

class best_run_test : public ::testing::Test {
protected:
    void SetUp() override {
        tree = test_tree_create(false);
        test_tree_enter(&tree);
        best_file = tree.res + "/best-0.dat";
        segments_file = tree.res + "/segments-0.dat";
        levels_create();
        current_level = &levels[level_index_tutorial];
        level_next = current_level;
        level_in_transition = 0;
        best_run_clear();
    }
    void TearDown() override {
        best_run_clear();
        for (level& l : levels) {
            std::free(l.checkpoints);
            l.checkpoints = nullptr;
        }
        test_tree_leave();
        test_tree_destroy(&tree);
    }

    // One run of the tutorial as the frame loop drives this module: the clock starts at 0 (the end
    // of the fade), then every frame ticks, records, and collects a checkpoint at its frame. The
    // last checkpoint, at frame `frames`, finishes the run. `each` sees every frame after it ran.
    static void play(uint32_t frames, uint32_t lag = 0, const std::function<void(uint32_t)>& each = {},
                     uint32_t course = 0) {
        const uint32_t count = levels[level_index_tutorial + course].checkpoint_count;
        std::vector<uint32_t> at;
        for (uint32_t i = 0; i < count; i++) at.push_back(checkpoint_frame(frames, lag, i, count));
        play_at(at, lag, each, course);
    }
    // The same with checkpoint i collected at frame at[i]. With fewer than all checkpoints the run
    // is given up after the last one listed (the next run's start abandons it) and does not finish.
    static void play_at(const std::vector<uint32_t>& at, uint32_t lag = 0,
                        const std::function<void(uint32_t)>& each = {}, uint32_t course = 0) {
        current_level = &levels[level_index_tutorial + course];
        level_next = current_level;
        level_time = 0;
        for (uint32_t k = 0; k <= at.back(); k++) {
            if (k > 0) level_tick();
            gcamera.position = route(k, lag);
            gcamera.yaw = 0.01f * static_cast<float>(k);
            best_run_frame_update();
            for (uint32_t i = 0; i < at.size(); i++) {
                if (k == at[i]) best_run_checkpoint(course, i, level_time);
            }
            if (each) each(k);
        }
        if (at.size() == current_level->checkpoint_count) best_run_finish(course, level_time);
    }
    // Checkpoints evenly along the route (fifths of the tutorial's), reached `lag` frames later when
    // the run started late.
    static uint32_t checkpoint_frame(uint32_t frames, uint32_t lag, uint32_t i, uint32_t count = checkpoints) {
        return lag + (frames - lag) * (i + 1) / count;
    }

    test_tree tree;
    std::string best_file;
    std::string segments_file;
};

// ---- the file -------------------------------------------------------------------------------------

TEST_F(best_run_test, a_best_written_reads_back_the_same) {
    const best_run run = sample_run(545);
    ASSERT_TRUE(best_run_file_write(best_file.c_str(), &run));
    best_run back{};
    EXPECT_TRUE(best_run_file_read(best_file.c_str(), 0, checkpoints, &back));
    EXPECT_TRUE(same_run(run, back));

    // The layout: magic, version 1, course, checkpoint count, finish, frame count, reserved zero;
    // 8 bytes a checkpoint, 16 a frame, and the standard CRC-32 of all before it at the end.
    const std::string bytes = test_read_file(best_file);
    ASSERT_EQ(bytes.size(), header_bytes + 8 * checkpoints + 16 * run.frames.size() + 4);
    EXPECT_EQ(bytes.substr(0, 4), "VBST");
    EXPECT_EQ(load_u32(bytes, 4), 1u);
    EXPECT_EQ(load_u32(bytes, 8), 0u);
    EXPECT_EQ(load_u32(bytes, 12), checkpoints);
    EXPECT_EQ(load_u32(bytes, 16) | uint64_t{load_u32(bytes, 20)} << 32, 545 * tick);
    EXPECT_EQ(load_u32(bytes, 24), 546u);
    EXPECT_EQ(load_u32(bytes, 28), 0u);
    EXPECT_EQ(load_u32(bytes, header_bytes + 8 * (checkpoints - 1)), 545 * tick);
    float x = 0.0f;
    const uint32_t x_bits = load_u32(bytes, header_bytes + 8 * checkpoints);
    std::memcpy(&x, &x_bits, sizeof x);
    EXPECT_EQ(x, -3.5f);
    EXPECT_EQ(crc32_bitwise("123456789", 9), 0xCBF43926u); // the oracle is the standard CRC-32
    EXPECT_EQ(load_u32(bytes, bytes.size() - 4), crc32_bitwise(bytes, bytes.size() - 4));
}

struct bad_file_case {
    const char* name;
    std::function<void(const std::string& path, const std::string& good)> make;
};

// A case that writes the good file's bytes after an edit.
bad_file_case edited(const char* name, std::function<void(std::string*)> edit) {
    return {name, [edit](const std::string& path, const std::string& good) {
                std::string b = good;
                edit(&b);
                test_write_file(path, b);
            }};
}

// The cases every file the game reads must survive, whatever its format: nothing there, or something
// there that is not a regular file of a sane size.
std::vector<bad_file_case> special_files() {
    return {
        {"missing", [](const std::string&, const std::string&) {}},
        edited("empty", [](std::string* b) { b->clear(); }),
        {"a directory", [](const std::string& path, const std::string&) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }},
        {"a FIFO nobody writes to",
         [](const std::string& path, const std::string&) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }},
        {"a link to a device", [](const std::string& path, const std::string&) {
             ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
         }},
        {"a huge sparse file", [](const std::string& path, const std::string& good) {
             test_write_file(path, good);
             ASSERT_EQ(truncate(path.c_str(), off_t{1} << 32), 0);
         }},
    };
}

TEST_F(best_run_test, every_kind_of_bad_file_is_ignored_and_replaced_by_the_next_run) {
    const best_run good_run = sample_run(120);
    ASSERT_TRUE(best_run_file_write(best_file.c_str(), &good_run));
    const std::string good = test_read_file(best_file);
    const size_t first_frame = header_bytes + 8 * checkpoints;
    std::vector<bad_file_case> cases = {
        edited("shorter than a header", [](std::string* b) { b->resize(20); }),
        edited("cut inside the frames", [](std::string* b) { b->resize(b->size() - 10); }),
        edited("a byte more at the end", [](std::string* b) { b->push_back('\0'); }),
        edited("another magic", [](std::string* b) { (*b)[0] = 'X'; reseal(b); }),
        edited("a foreign version", [](std::string* b) { store_u32(b, 4, 2); reseal(b); }),
        edited("another course", [](std::string* b) { store_u32(b, 8, 1); reseal(b); }),
        edited("another number of checkpoints", [](std::string* b) { store_u32(b, 12, 4); reseal(b); }),
        edited("a frame count far past the data", [](std::string* b) { store_u32(b, 24, 0xFFFFFFF0u); reseal(b); }),
        edited("a frame count a little past the data", [](std::string* b) { store_u32(b, 24, 122); reseal(b); }),
        edited("reserved bytes set", [](std::string* b) { store_u32(b, 28, 7); reseal(b); }),
        edited("a flipped bit in a frame", [&](std::string* b) { (*b)[first_frame + 37] ^= 0x10; }),
        edited("a finish that is not the last checkpoint", [](std::string* b) { store_u64(b, 16, 119 * tick); reseal(b); }),
        edited("checkpoints out of order", [](std::string* b) { store_u64(b, header_bytes + 8, 1); reseal(b); }),
        edited("a position that is not a number",
               [&](std::string* b) { store_u32(b, first_frame + 16 * 7 + 4, 0x7FC00000u); reseal(b); }),
    };
    for (const bad_file_case& c : special_files()) cases.push_back(c);
    for (const bad_file_case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(best_file.c_str());
        rmdir(best_file.c_str());
        best_run_clear();
        ASSERT_NO_FATAL_FAILURE(c.make(best_file, good));

        testing::internal::CaptureStdout();
        best_run ignored = sample_run(3);
        EXPECT_FALSE(best_run_file_read(best_file.c_str(), 0, checkpoints, &ignored));
        EXPECT_TRUE(same_run(ignored, sample_run(3))) << "a rejected file changed the record";

        // The game treats it as no best: no split, no ghost, and the next run becomes the best.
        bool split_or_ghost = false;
        best_run_pose pose;
        play(90, 0, [&](uint32_t) { split_or_ghost = split_or_ghost || best_run_shown.frames_left > 0 || best_run_ghost(&pose); });
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(split_or_ghost);
        EXPECT_TRUE(best_run_last_result.new_best);
        EXPECT_EQ(best_run_last_result.best_millis, 90 * tick / 1000);
        if (std::string(c.name) == "a directory") {
            EXPECT_NE(out.find("Could not save the personal best file"), std::string::npos) << out;
            continue;
        }
        best_run saved{};
        EXPECT_TRUE(best_run_file_read(best_file.c_str(), 0, checkpoints, &saved)) << out;
        EXPECT_TRUE(same_run(saved, best_run_best));
        // A missing file is the usual first start and says nothing; any other is named with its reason.
        const bool told = out.find("Ignoring the personal best file") != std::string::npos;
        EXPECT_EQ(told, std::string(c.name) != "missing") << out;
    }
}

TEST_F(best_run_test, a_slower_or_equal_run_leaves_the_file_unchanged) {
    play(100);
    ASSERT_TRUE(best_run_last_result.new_best);
    const std::string first = test_read_file(best_file);
    struct stat before;
    ASSERT_EQ(stat(best_file.c_str(), &before), 0);
    for (uint32_t frames : {130u, 100u}) {
        SCOPED_TRACE(frames);
        play(frames);
        EXPECT_TRUE(best_run_last_result.has_best);
        EXPECT_FALSE(best_run_last_result.new_best);
        EXPECT_EQ(best_run_last_result.best_millis, 100 * tick / 1000);
        EXPECT_EQ(test_read_file(best_file), first);
        struct stat after;
        ASSERT_EQ(stat(best_file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
}

// The new best goes to a temporary file renamed over the old one: a reader that opened the old
// file still reads all of it, never a half-written mix, and nothing is left at the temporary name.
TEST_F(best_run_test, a_faster_run_replaces_the_file_atomically) {
    play(100);
    const std::string old_bytes = test_read_file(best_file);
    const int old_fd = open(best_file.c_str(), O_RDONLY);
    ASSERT_GE(old_fd, 0);
    // A FIFO left at the temporary name must neither block the save nor survive it.
    ASSERT_EQ(mkfifo((best_file + ".tmp").c_str(), 0644), 0);

    play(80);
    EXPECT_TRUE(best_run_last_result.new_best);
    EXPECT_EQ(best_run_last_result.best_millis, 80 * tick / 1000);
    std::string through_old(old_bytes.size() + 1, '\0');
    EXPECT_EQ(pread(old_fd, through_old.data(), through_old.size(), 0), static_cast<ssize_t>(old_bytes.size()));
    through_old.resize(old_bytes.size());
    EXPECT_EQ(through_old, old_bytes);
    close(old_fd);
    EXPECT_FALSE(test_file_exists(best_file + ".tmp"));

    best_run saved{};
    ASSERT_TRUE(best_run_file_read(best_file.c_str(), 0, checkpoints, &saved));
    EXPECT_EQ(saved.finish_micros, 80 * tick);
    ASSERT_EQ(saved.frames.size(), 81u);
    for (uint32_t k = 0; k <= 80; k++) EXPECT_EQ(saved.frames[k].position.x, route(k, 0).x) << k;
    EXPECT_EQ(saved.checkpoint_micros[0], checkpoint_frame(80, 0, 0) * tick);
}

// A best is read when a run of its course starts, also in a fresh game (the file is all there is).
TEST_F(best_run_test, a_stored_best_is_raced_in_the_next_session) {
    play(100);
    best_run_clear();
    bool ghost_seen = false;
    best_run_pose pose;
    play(110, 10, [&](uint32_t) { ghost_seen = ghost_seen || best_run_ghost(&pose); });
    EXPECT_TRUE(ghost_seen);
    EXPECT_FALSE(best_run_last_result.new_best);
    EXPECT_EQ(best_run_last_result.best_millis, 100 * tick / 1000);
}

// Each course keeps its best in a file of its own: a course's run neither reads nor replaces another
// course's best, and a file is taken only for its own course and checkpoint count.
TEST_F(best_run_test, each_course_keeps_its_own_best_file) {
    constexpr uint32_t other = 3;
    const std::string other_file = tree.res + "/best-3.dat";
    const uint32_t other_count = levels[level_index_tutorial + other].checkpoint_count;
    play(100);
    const std::string tutorial_bytes = test_read_file(best_file);

    play(140, 0, {}, other); // slower than the tutorial's best, yet the first of its course
    EXPECT_TRUE(best_run_last_result.new_best);
    EXPECT_EQ(best_run_last_result.best_millis, 140 * tick / 1000);
    EXPECT_EQ(test_read_file(best_file), tutorial_bytes);
    best_run read{};
    ASSERT_TRUE(best_run_file_read(other_file.c_str(), other, other_count, &read));
    EXPECT_EQ(read.course, other);
    EXPECT_EQ(read.finish_micros, 140 * tick);
    EXPECT_FALSE(best_run_file_read(other_file.c_str(), other - 1, other_count, &read)) << "another course";
    EXPECT_FALSE(best_run_file_read(other_file.c_str(), other, other_count + 1, &read)) << "another layout";

    // Back on the tutorial, its own best is raced, not the other course's.
    play(120);
    EXPECT_FALSE(best_run_last_result.new_best);
    EXPECT_EQ(best_run_last_result.best_millis, 100 * tick / 1000);
    EXPECT_EQ(test_read_file(best_file), tutorial_bytes);
}

// A practice finish keeps nothing, even when faster than the best; the result names the best held.
TEST_F(best_run_test, a_practice_finish_writes_no_best) {
    play(100);
    const std::string bytes = test_read_file(best_file);
    current_level = &levels[level_index_tutorial];
    level_time = 0;
    for (uint32_t k = 0; k <= 50; k++) {
        if (k > 0) level_tick();
        gcamera.position = route(k, 0);
        best_run_frame_update();
    }
    best_run_finish_practice(0);
    EXPECT_TRUE(best_run_last_result.has_best);
    EXPECT_FALSE(best_run_last_result.new_best);
    EXPECT_EQ(best_run_last_result.best_millis, 100 * tick / 1000);
    EXPECT_EQ(test_read_file(best_file), bytes);
    best_run_clear();
    best_run_finish_practice(0);
    EXPECT_FALSE(best_run_last_result.has_best) << "nothing held, nothing read";
}

TEST_F(best_run_test, a_run_longer_than_ten_minutes_is_not_recorded) {
    play(static_cast<uint32_t>(600000000 / tick) + 1);
    EXPECT_FALSE(best_run_last_result.has_best);
    EXPECT_FALSE(best_run_last_result.new_best);
    EXPECT_FALSE(test_file_exists(best_file));
}

// ---- splits and the ghost ---------------------------------------------------------------------------

TEST_F(best_run_test, each_checkpoint_shows_the_difference_to_the_best_for_two_seconds) {
    play(300);
    // Behind by 7 frames at every checkpoint: the best's and this run's times in whole milliseconds.
    std::vector<int64_t> shown_at;
    std::vector<uint32_t> visible_frames(checkpoints, 0);
    play(307, 7, [&](uint32_t k) {
        for (uint32_t i = 0; i < checkpoints; i++) {
            if (k == checkpoint_frame(307, 7, i)) shown_at.push_back(best_run_shown.delta_millis);
        }
        if (best_run_shown.frames_left > 0) {
            for (uint32_t i = checkpoints; i-- > 0;) {
                if (k >= checkpoint_frame(307, 7, i)) {
                    visible_frames[i]++;
                    break;
                }
            }
        }
    });
    ASSERT_EQ(shown_at.size(), checkpoints);
    for (uint32_t i = 0; i < checkpoints; i++) {
        SCOPED_TRACE(i);
        const int64_t mine = checkpoint_frame(307, 7, i) * tick / 1000;
        const int64_t best = checkpoint_frame(300, 0, i) * tick / 1000;
        EXPECT_EQ(shown_at[i], mine - best);
        EXPECT_GT(shown_at[i], 0);
    }
    // 2 s is 120 frames; checkpoints 60 frames apart cut the earlier ones short.
    EXPECT_EQ(visible_frames[0], checkpoint_frame(307, 7, 1) - checkpoint_frame(307, 7, 0));
    EXPECT_EQ(visible_frames[4], 1u) << "the last one shows in the frame that ends the run";

    // Ahead: negative. A restart (the clock back at 0) hides the split at once.
    play(290, 0, [&](uint32_t k) {
        if (k == checkpoint_frame(290, 0, 0)) {
            EXPECT_EQ(best_run_shown.delta_millis,
                      static_cast<int64_t>(checkpoint_frame(290, 0, 0) * tick / 1000) -
                          static_cast<int64_t>(checkpoint_frame(300, 0, 0) * tick / 1000));
            EXPECT_LT(best_run_shown.delta_millis, 0);
        }
    });
    level_time = 0;
    best_run_frame_update();
    EXPECT_EQ(best_run_shown.frames_left, 0u);
}

TEST_F(best_run_test, the_ghost_runs_the_best_in_step_with_the_clock_and_stops_at_the_finish) {
    best_run_pose pose;
    play(50, 0, [&](uint32_t) { EXPECT_FALSE(best_run_ghost(&pose)) << "no best yet"; });
    const best_run best = best_run_best;
    play(70, 12, [&](uint32_t k) {
        ASSERT_TRUE(best_run_ghost(&pose));
        const best_run_pose& want = best.frames[std::min<size_t>(k, 50)];
        EXPECT_EQ(pose.position.x, want.position.x) << k;
        EXPECT_EQ(pose.position.z, want.position.z) << k;
        EXPECT_EQ(pose.yaw, want.yaw) << k;
    });

    level_in_transition = 1;
    EXPECT_FALSE(best_run_ghost(&pose)) << "not during a fade";
    level_in_transition = 0;
    current_level = &levels[level_index_menu];
    EXPECT_FALSE(best_run_ghost(&pose)) << "not outside a course";
    current_level = &levels[level_index_tutorial + 1];
    EXPECT_FALSE(best_run_ghost(&pose)) << "not in another course";
}

// ---- the best segments ------------------------------------------------------------------------------

// Checkpoint frames from the frames each segment took.
std::vector<uint32_t> cumulative(const std::vector<uint32_t>& segments) {
    std::vector<uint32_t> at;
    uint32_t sum = 0;
    for (uint32_t s : segments) at.push_back(sum += s);
    return at;
}

struct segment_run {
    const char* name;
    std::vector<uint32_t> segments; // frames of each segment run; fewer than all: given up after them
    std::vector<bool> gold;         // the split at each checkpoint (a split shows once a best exists)
    uint32_t sum_of_best_frames;    // after the run, when it finished
};

// A hand-made sequence of runs, finished or given up, best or not: each segment keeps its fastest
// time over all of them, a split is gold exactly when its segment beat every earlier run's, and the
// results give the sum of the best segments.
TEST_F(best_run_test, the_sum_of_best_adds_the_fastest_segment_of_every_run) {
    const std::vector<segment_run> runs = {
        {"the first run: no split, its segments are the best", {100, 80, 90, 70, 60}, {}, 400},
        {"slower, with two faster segments", {90, 85, 95, 60, 75}, {true, false, false, true, false}, 380},
        {"given up after two faster segments", {70, 75}, {true, true}, 0},
        {"as fast as the best segments is not faster", {70, 75, 90, 60, 60}, {false, false, false, false, false}, 355},
        {"a faster best, one segment faster", {71, 75, 89, 60, 60}, {false, false, true, false, false}, 354},
        {"slow everywhere", {100, 100, 100, 100, 100}, {false, false, false, false, false}, 354},
    };
    for (const segment_run& r : runs) {
        SCOPED_TRACE(r.name);
        const std::vector<uint32_t> at = cumulative(r.segments);
        std::vector<bool> gold;
        play_at(at, 0, [&](uint32_t k) {
            for (uint32_t i = 0; i < at.size(); i++) {
                if (k == at[i] && best_run_shown.frames_left > 0) gold.push_back(best_run_shown.gold);
            }
        });
        EXPECT_EQ(gold, r.gold);
        if (r.segments.size() < checkpoints) continue;
        EXPECT_TRUE(best_run_last_result.has_sum_of_best);
        EXPECT_EQ(best_run_last_result.sum_of_best_millis, r.sum_of_best_frames * tick / 1000);
    }

    // The segments are in their file: a new session's first finished run still sums them.
    best_run_clear();
    play_at(cumulative({100, 100, 100, 100, 100}));
    EXPECT_EQ(best_run_last_result.sum_of_best_millis, 354 * tick / 1000);
    best_segments saved{};
    ASSERT_TRUE(best_segments_file_read(segments_file.c_str(), 0, checkpoints, &saved));
    const std::vector<uint32_t> frames = {70, 75, 89, 60, 60};
    for (uint32_t i = 0; i < checkpoints; i++) EXPECT_EQ(saved.micros[i], frames[i] * tick) << i;

    // A run given up with no faster segment leaves the file as it was.
    const std::string before = test_read_file(segments_file);
    best_run_clear();
    play_at({80, 160});
    level_time = 0;
    best_run_frame_update();
    EXPECT_EQ(test_read_file(segments_file), before);
}

// A practice run (back to a checkpoint with Q) may be as fast as it likes: no segment of it counts,
// no split turns gold, and the sum of best stays that of the ranked runs.
TEST_F(best_run_test, a_practice_run_feeds_no_best_segment) {
    play_at(cumulative({100, 100, 100, 100, 100}));
    const std::string before = test_read_file(segments_file);
    level_practice_run = true;
    bool gold = false;
    const std::vector<uint32_t> at = cumulative({50, 50, 50, 50, 50});
    play_at({at.begin(), at.end() - 1}, 0, [&](uint32_t) { gold = gold || best_run_shown.gold; });
    level_tick();
    best_run_checkpoint(0, checkpoints - 1, level_time);
    best_run_finish_practice(0);
    level_practice_run = false;
    EXPECT_FALSE(gold);
    EXPECT_TRUE(best_run_last_result.has_sum_of_best);
    EXPECT_EQ(best_run_last_result.sum_of_best_millis, 500 * tick / 1000);
    EXPECT_EQ(test_read_file(segments_file), before);
}

// Segments of a run given up are saved when the next run starts, so a game closed after it keeps them.
TEST_F(best_run_test, a_given_up_run_saves_its_segments_at_the_next_start) {
    play_at(cumulative({40, 40, 40, 40, 40}));
    play_at(cumulative({30, 35}));
    best_segments saved{};
    ASSERT_TRUE(best_segments_file_read(segments_file.c_str(), 0, checkpoints, &saved));
    EXPECT_EQ(saved.micros[0], 40 * tick) << "not before the run ends";
    level_time = 0;
    best_run_frame_update();
    ASSERT_TRUE(best_segments_file_read(segments_file.c_str(), 0, checkpoints, &saved));
    EXPECT_EQ(saved.micros[0], 30 * tick);
    EXPECT_EQ(saved.micros[1], 35 * tick);
    EXPECT_EQ(saved.micros[2], 40 * tick);
}

TEST_F(best_run_test, a_segments_file_has_its_layout_and_every_bad_one_is_ignored) {
    play_at(cumulative({100, 80, 90, 70, 60}));
    const std::string good = test_read_file(segments_file);
    // Magic, version 1, course, checkpoint count, 8 bytes a segment, the standard CRC-32 at the end.
    ASSERT_EQ(good.size(), 16 + 8 * checkpoints + 4);
    EXPECT_EQ(good.substr(0, 4), "VSEG");
    EXPECT_EQ(load_u32(good, 4), 1u);
    EXPECT_EQ(load_u32(good, 8), 0u);
    EXPECT_EQ(load_u32(good, 12), checkpoints);
    EXPECT_EQ(load_u32(good, 16 + 8), 80 * tick);
    EXPECT_EQ(load_u32(good, good.size() - 4), crc32_bitwise(good, good.size() - 4));

    std::vector<bad_file_case> cases = {
        edited("cut short", [](std::string* b) { b->resize(b->size() - 3); }),
        edited("a byte more at the end", [](std::string* b) { b->push_back('\0'); }),
        edited("another magic", [](std::string* b) { (*b)[1] = 'X'; reseal(b); }),
        edited("a foreign version", [](std::string* b) { store_u32(b, 4, 2); reseal(b); }),
        edited("another course", [](std::string* b) { store_u32(b, 8, 3); reseal(b); }),
        edited("another number of checkpoints", [](std::string* b) { store_u32(b, 12, 4); reseal(b); }),
        edited("a checkpoint count past the largest", [](std::string* b) { store_u32(b, 12, 0xFFFFFFFFu); reseal(b); }),
        edited("a flipped bit in a segment", [](std::string* b) { (*b)[16 + 8 * 2 + 1] ^= 0x04; }),
        edited("a segment longer than a run", [](std::string* b) { store_u64(b, 16, 600000001); reseal(b); }),
    };
    for (const bad_file_case& c : special_files()) cases.push_back(c);
    for (const bad_file_case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(segments_file.c_str());
        rmdir(segments_file.c_str());
        unlink(best_file.c_str());
        best_run_clear();
        ASSERT_NO_FATAL_FAILURE(c.make(segments_file, good));

        testing::internal::CaptureStdout();
        best_segments ignored{};
        ignored.course = 9;
        EXPECT_FALSE(best_segments_file_read(segments_file.c_str(), 0, checkpoints, &ignored));
        EXPECT_EQ(ignored.course, 9u) << "a rejected file changed the record";

        // The game treats it as no segments: the next run's are the best, and its sum is the run's time.
        play_at(cumulative({50, 50, 50, 50, 50}));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(best_run_last_result.has_sum_of_best);
        EXPECT_EQ(best_run_last_result.sum_of_best_millis, 250 * tick / 1000);
        if (std::string(c.name) == "a directory") {
            EXPECT_NE(out.find("Could not save the best segments file"), std::string::npos) << out;
            continue;
        }
        best_segments saved{};
        EXPECT_TRUE(best_segments_file_read(segments_file.c_str(), 0, checkpoints, &saved)) << out;
        EXPECT_EQ(saved.micros[4], 50 * tick);
        const bool told = out.find("Ignoring the best segments file") != std::string::npos;
        EXPECT_EQ(told, std::string(c.name) != "missing") << out;
    }
}

} // namespace
