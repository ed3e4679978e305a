// tests/gl/course_record_race_test.cpp -- the course record raced in the real game with a real
// vantor-scores: one player sets it, another starts the course and sees its ghost and its holder; and
// the frame loop never waits for the server
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "game/best_run.h"
#include "game/camera.h"
#include "game/course_record.h"
#include "game/input.h"
#include "game/levels.h"
#include "game/loop.h"
#include "game/transitions.h"
#include "net/network.h"
#include "render/canvas.h"
#include "render/graphics.h"
#include "render/overlays.h"
#include "tests/support/course_script.h"
#include "render/frame_timing.h"
#include "tests/support/gl_support.h"
#include "tests/support/net_test_socket.h"

namespace {

constexpr const char* holder_name = "alice";  // player A, who sets the record
constexpr const char* racer_name = "bob";     // player B, who races it
constexpr uint64_t tick_micros = 16666;
constexpr uint64_t stand_frames = 120;        // B stands at the start while A's ghost runs ahead
constexpr uint64_t answer_frames = 3;         // frames from the answer's arrival to its ghost on screen
constexpr float ghost_middle = 0.9f;          // half the ghost's height above its feet
constexpr double visible = 0.05;              // least added brightness (summed over r, g, b) that shows
constexpr double allowed_difference_ms = 2.0; // frame time the record's fetch may add, median and p99
constexpr int settle_limit_ms = 10000;

int fb_width() { return static_cast<int>(gsettings.framebuffer_size.x); }
int fb_height() { return static_cast<int>(gsettings.framebuffer_size.y); }

std::vector<float> render_scene() {
    graphics_start_frame();
    graphics_render();
    return gl_support_read_texture(fbo_texture, fb_width(), fb_height());
}

double added_at(const std::vector<float>& with, const std::vector<float>& without, gl_support_point at) {
    const size_t i = (static_cast<size_t>(at.y) * fb_width() + at.x) * 4;
    return (with[i] - without[i]) + (with[i + 1] - without[i + 1]) + (with[i + 2] - without[i + 2]);
}

// The HUD's texts of one frame, drawn through the recording canvas.
std::vector<std::string> hud_texts() {
    canvas_shutdown();
    canvas_init_recording(canvas_font_path);
    graphics_overlays();
    std::vector<std::string> texts;
    for (const canvas_item& item : canvas_recorded())
        if (item.kind == canvas_item_text) texts.push_back(item.text);
    canvas_shutdown();
    canvas_init(canvas_font_path);
    return texts;
}

std::string time_text(uint64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%03llu", static_cast<unsigned long long>(ms / 60000),
                  static_cast<unsigned long long>(ms / 1000 % 60), static_cast<unsigned long long>(ms % 1000));
    return text;
}

// Frames are run until the fetch and the upload under way are taken over.
void settle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(settle_limit_ms);
    while (course_record_busy() && std::chrono::steady_clock::now() < until) {
        loop_frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A second player on the same machine: a fresh player tree of its own (no personal best, no
// segments, its own name), and a game that remembers nothing of the first player's runs.
test_tree switch_player(const char* name) {
    test_tree tree = test_tree_create(true);
    test_write_file(tree.res + "/username.txt", name);
    test_tree_enter(&tree);
    network_read_name(username_file_path);
    best_run_clear();
    course_record_clear();
    return tree;
}

class course_record_race : public ::testing::Test {
protected:
    void SetUp() override {
        session = course_session_start(holder_name);
        ASSERT_GT(session.server.pid, 0) << "vantor-scores did not start";
    }
    void TearDown() override {
        course_session_stop(&session);
        if (!second_tree.root.empty()) test_tree_destroy(&second_tree);
    }

    course_session session;
    test_tree second_tree;
};

TEST_F(course_record_race, a_second_player_races_the_ghost_of_the_first_players_record) {
    // Player A finishes the scripted run; it is the course's record.
    course_log first;
    ASSERT_TRUE(course_play_to_results(&first, loop_frame)) << course_phase_summary(first);
    settle();
    const uint64_t record_ms = last_time.millis_total;
    best_run record{};
    ASSERT_TRUE(best_run_file_read((session.tree.res + "/best-0.dat").c_str(), 0,
                                   levels[level_index_tutorial].checkpoint_count, &record));
    ASSERT_EQ(record.finish_micros / 1000, record_ms);
    ASSERT_TRUE(course_play_back_to_menu(&first, loop_frame));

    // The run's recording went to the same real vantor-scores in the background; B asks it.
    // Player B starts the course and stands at the start while the record's ghost runs ahead.
    second_tree = switch_player(racer_name);
    int64_t answer_frame = -1; // the frame in which the answer was taken over
    std::vector<render_uniform_data> uniforms;
    std::vector<uint64_t> clocks;
    std::vector<bool> in_run;
    auto frame = [&] {
        loop_frame();
        if (answer_frame < 0 && course_record_valid) answer_frame = static_cast<int64_t>(uniforms.size());
        uniforms.push_back(graphics_uniforms());
        clocks.push_back(level_time);
        in_run.push_back(current_level->index == level_index_tutorial && level_in_transition == 0);
    };
    course_log second;
    ASSERT_TRUE(course_play_through(&second, frame, "click Play tutorial"));
    for (uint64_t k = 0; k < stand_frames; k++) frame();
    ASSERT_GE(answer_frame, 0) << "the record never arrived";
    EXPECT_STREQ(course_record_shown.entry.name, holder_name);
    EXPECT_EQ(course_record_shown.rank, 1u);
    EXPECT_EQ(course_record_shown.entry.time_ms, record_ms);

    // Within a few frames of the answer, and from then on, the record's ghost is drawn at A's
    // recorded feet for the run's clock (no personal best: B has none).
    size_t first_drawn = uniforms.size();
    for (size_t i = static_cast<size_t>(answer_frame); i < uniforms.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(uniforms[i].ghost_enabled, 0.0f);
        if (!in_run[i]) continue;
        first_drawn = std::min(first_drawn, i);
        ASSERT_EQ(uniforms[i].record_enabled, 1.0f);
        const best_run_pose& want = record.frames[std::min<size_t>(clocks[i] / tick_micros, record.frames.size() - 1)];
        ASSERT_TRUE(uniforms[i].record_position.x == want.position.x && uniforms[i].record_position.y == want.position.y &&
                    uniforms[i].record_position.z == want.position.z);
    }
    const size_t run_start = std::find(in_run.begin(), in_run.end(), true) - in_run.begin();
    EXPECT_LE(first_drawn, std::max(run_start, static_cast<size_t>(answer_frame)) + answer_frames);

    // Where A's feet are now, the picture shows the gold ghost: brighter than the same frame without it.
    const vector3 feet = record.frames[std::min<size_t>(level_time / tick_micros, record.frames.size() - 1)].position;
    const std::vector<float> with = render_scene();
    course_record_valid = false;
    const std::vector<float> without = render_scene();
    course_record_valid = true;
    const gl_support_point middle = gl_support_project({feet.x, feet.y + ghost_middle, feet.z});
    ASSERT_TRUE(middle.x >= 0 && middle.x < fb_width() && middle.y >= 0 && middle.y < fb_height())
        << "A's ghost is out of B's view at " << middle.x << "," << middle.y;
    EXPECT_GT(added_at(with, without, middle), visible);

    // The HUD's corner names A and A's time.
    const std::vector<std::string> texts = hud_texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Record " + time_text(record_ms)), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), holder_name), texts.end());
}

// ---- the frame loop never waits on the network ----------------------------------------------------

struct run_timing {
    std::vector<double> frame_ms; // wall time of every frame of the run, the finishing one excepted
    bool record_drawn = false;
};

// One scripted run from the menu, timing its frames from the course's load to the last before the
// finish (whose submit and list exchanges block by design).
run_timing timed_run() {
    run_timing timing;
    auto frame = [&] {
        const double ms = frame_timing_ms(loop_frame);
        if (level_next == &levels[level_index_tutorial] && player_awaiting_anykey == 0) timing.frame_ms.push_back(ms);
        timing.record_drawn = timing.record_drawn || graphics_uniforms().record_enabled != 0.0f;
    };
    course_log log;
    EXPECT_TRUE(course_play_to_results(&log, frame)) << course_phase_summary(log);
    EXPECT_TRUE(course_play_back_to_menu(&log, loop_frame));
    return timing;
}

TEST_F(course_record_race, a_server_that_never_answers_costs_no_frame_time) {
    // A first run, not timed, has the shaders compiled on their first use and leaves a personal best
    // for every timed run to race.
    const uint16_t no_server = test_unused_port();
    high_score_server_port = no_server;
    timed_run();

    // Runs with no server at all and runs with a server that takes every connection and never
    // answers a byte, in the order none, silent, silent, none, so that a load on the machine that
    // grows or shrinks meanwhile weighs the same on both.
    const test_listener silent = test_listen(64);
    run_timing none;
    run_timing mute;
    for (const bool answering_nothing : {false, true, true, false}) {
        high_score_server_port = answering_nothing ? silent.port : no_server;
        run_timing run = timed_run();
        std::vector<double> own = run.frame_ms;
        std::printf("%s: median %.3f ms p99 %.3f ms over %zu frames\n", answering_nothing ? "silent server" : "no server",
                    frame_timing_quantile(&own, 0.5), frame_timing_quantile(&own, 0.99), own.size());
        run_timing& pooled = answering_nothing ? mute : none;
        pooled.frame_ms.insert(pooled.frame_ms.end(), run.frame_ms.begin(), run.frame_ms.end());
        pooled.record_drawn = pooled.record_drawn || run.record_drawn;
    }
    close(silent.fd);
    EXPECT_FALSE(none.record_drawn) << "no server, no ghost";
    EXPECT_FALSE(mute.record_drawn);

    const double none_median = frame_timing_quantile(&none.frame_ms, 0.5);
    const double none_p99 = frame_timing_quantile(&none.frame_ms, 0.99);
    const double mute_median = frame_timing_quantile(&mute.frame_ms, 0.5);
    const double mute_p99 = frame_timing_quantile(&mute.frame_ms, 0.99);
    std::printf("frame times over %zu and %zu frames (ms): no server median %.3f p99 %.3f; silent server median "
                "%.3f p99 %.3f\n",
                none.frame_ms.size(), mute.frame_ms.size(), none_median, none_p99, mute_median, mute_p99);
    EXPECT_NEAR(mute_median, none_median, allowed_difference_ms);
    EXPECT_NEAR(mute_p99, none_p99, allowed_difference_ms);
}

} // namespace
