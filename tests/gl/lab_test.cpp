// tests/gl/lab_test.cpp -- the level lab on a real window: a saved scene is seen and felt at once with
// the player where they stood, a scene that does not build keeps the last good picture and physics
// with its errors in the author's lines, the pose line reads back as the pose, markers are timed in
// order, the picture-versus-physics check tells a true level from a false one, and a scene file
// that turns into nothing, a directory or a FIFO is reported without a hang
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "courses/courses.h"
#include "game/camera.h"
#include "game/input.h"
#include "game/loop.h"
#include "lab/lab.h"
#include "lab/lab_pose.h"
#include "physics/physics.h"
#include "render/graphics.h"
#include "tests/support/gl_support.h"

namespace {

constexpr double reload_hang_guard_seconds = 20.0; // far beyond the one second a reload takes when idle
constexpr int settle_frames = 60;                  // frames for a dropped player to come to rest
constexpr float standing_tolerance = 1.0e-3f;      // world units
constexpr size_t floor_row = 20; // pixels from the bottom: the floor, looking ahead and a little down

// A floor at `height` and a pillar to look at, in a colour of its own.
std::string floor_scene(float height, const char* colour) {
    return std::string("// a test level: a floor and a pillar\n"
                       "#define SCENE_HAS_ALBEDO\n"
                       "vec3 scene_albedo(vec3 p, vec3 n) {\n"
                       "    return ") +
           colour +
           ";\n"
           "}\n"
           "float scene(vec3 p) {\n"
           "    return op_union(sd_floor(p, " +
           std::to_string(height) +
           "), sd_box_span(p, vec3(-1.0, -5.0, 0.0), vec3(1.0, 6.0, 2.0)));\n"
           "}\n";
}

// The same level with an unknown name on line 7.
constexpr const char* broken_scene = R"(// a test level that does not build
// (the error is on line 7)
#define SCENE_HAS_ALBEDO
vec3 scene_albedo(vec3 p, vec3 n) { return vec3(0.5); }

float scene(vec3 p) {
    return op_union(sd_floor(p, 0.0), no_such_shape(p));
}
)";

// The picture draws a box the distance function does not have: the physics walks through it.
constexpr const char* false_box_scene = R"(// a test level whose picture and physics differ
float scene(vec3 p) {
    return sd_floor(p, 0.0);
}

#define SCENE_HAS_TRACE
vec4 scene_trace(vec3 origin, vec3 direction) {
    float t = sdf_infinity;
    vec3 faces = vec3(0.0);
    sdf_trace_box(origin, 1.0 / direction, vec3(-20.0, -1.0, -2.0), vec3(20.0, 30.0, 30.0), t, faces);
    return vec4(t, sdf_entry_normal(direction, t, faces));
}
)";

class lab : public testing::Test {
  protected:
    void SetUp() override {
        tree = gl_support_start();
        scene_path = tree.root + "/levels/scene.glsl";
        ASSERT_EQ(mkdir((tree.root + "/levels").c_str(), 0755), 0);
        player_running = player_breaking = player_strafing_left = player_strafing_right = 0;
        player_jumping = player_reset = player_awaiting_anykey = 0;
    }
    void TearDown() override {
        lab_close();
        gl_support_stop(&tree);
    }

    void open(const std::string& path, int32_t course) {
        lab_open({path, course});
        ASSERT_TRUE(lab_errors.empty()) << lab_errors.front();
    }

    // Writes the scene file in place, as an editor saving over it does.
    void save(const std::string& text) const { test_write_file(scene_path, text); }

    void frames(int count) const {
        for (int i = 0; i < count; i++)
            lab_frame();
    }

    // The scene texture's red and blue at the bottom centre of the frame, where the floor shows.
    static std::pair<float, float> floor_red_blue() {
        const int w = static_cast<int>(gsettings.framebuffer_size.x);
        const std::vector<float> pixels =
            gl_support_read_texture(fbo_texture, w, static_cast<int>(gsettings.framebuffer_size.y));
        const float* texel = &pixels[(static_cast<size_t>(w) * floor_row + static_cast<size_t>(w / 2)) * 4];
        return {texel[0], texel[2]};
    }

    // Frames until `done` holds; the seconds it took, or a failure past the hang guard.
    double seconds_until(const std::function<bool()>& done) const {
        const double start = test_seconds_now();
        while (!done()) {
            lab_frame();
            if (test_seconds_now() - start > reload_hang_guard_seconds) {
                ADD_FAILURE() << "nothing happened within " << reload_hang_guard_seconds << " s";
                break;
            }
        }
        return test_seconds_now() - start;
    }

    test_tree tree;
    std::string scene_path;
};

TEST_F(lab, a_saved_scene_is_seen_and_stood_on_at_once_with_the_player_where_they_stood) {
    save(floor_scene(0.0f, "vec3(0.8, 0.2, 0.2)"));
    open(scene_path, -1);
    frames(settle_frames);
    const vector3 before = gcamera.position;
    EXPECT_NEAR(before.y, 0.0f, standing_tolerance) << "standing on the first floor";
    gcamera.yaw = 0.4f; // a view of its own, which the reload must keep
    gcamera.pitch = -0.2f;
    frames(1);
    const auto [red_before, blue_before] = floor_red_blue();
    EXPECT_GT(red_before, blue_before) << "the first floor is red";
    const uint32_t old_program = lab_level.render_program;

    save(floor_scene(-1.0f, "vec3(0.2, 0.2, 0.8)"));
    const double took = seconds_until([&] { return lab_level.render_program != old_program; });
    std::printf("The saved scene was on screen %.3f s after the save (one frame includes the rebuild).\n",
                took);
    const auto [red_after, blue_after] = floor_red_blue();
    EXPECT_GT(blue_after, red_after) << "the new floor is blue";
    EXPECT_EQ(gcamera.position.x, before.x);
    EXPECT_EQ(gcamera.position.z, before.z);
    EXPECT_FLOAT_EQ(gcamera.yaw, 0.4f);
    EXPECT_FLOAT_EQ(gcamera.pitch, -0.2f);
    frames(settle_frames);
    EXPECT_NEAR(gcamera.position.y, -1.0f, standing_tolerance) << "standing on the new floor";
    EXPECT_EQ(gcamera.position.x, before.x);
    EXPECT_EQ(gcamera.position.z, before.z);
}

TEST_F(lab, a_scene_that_does_not_build_keeps_the_last_good_world_and_names_the_authors_line) {
    save(floor_scene(0.0f, "vec3(0.5)"));
    open(scene_path, -1);
    frames(settle_frames);
    const uint32_t good_render = lab_level.render_program;
    const uint32_t good_query = lab_level.query_program;

    save(broken_scene);
    seconds_until([] { return !lab_errors.empty(); });
    bool names_line_7 = false;
    for (const std::string& e : lab_errors) {
        names_line_7 = names_line_7 || e.rfind(scene_path + ":7:", 0) == 0;
    }
    EXPECT_TRUE(names_line_7) << lab_errors.front();
    EXPECT_EQ(lab_level.render_program, good_render);
    EXPECT_EQ(lab_level.query_program, good_query);
    EXPECT_EQ(program_query, good_query);
    player_running = 1; // the old floor still carries a running player
    frames(settle_frames);
    player_running = 0;
    EXPECT_NEAR(gcamera.position.y, 0.0f, standing_tolerance);
    EXPECT_GT(gcamera.position.z, lab_default_start.z + 1.0f) << "the run went on";

    save(floor_scene(0.0f, "vec3(0.5)"));
    seconds_until([] { return lab_errors.empty(); });
    EXPECT_NE(lab_level.render_program, good_render);
}

TEST_F(lab, the_printed_pose_reads_back_as_the_pose_and_adds_a_marker_there) {
    save(floor_scene(0.0f, "vec3(0.5)"));
    open(scene_path, -1);
    const std::vector<lab_pose> poses = {
        {{0.0f, 2.0f, -12.0f}, 0.0f, 0.0f},
        {{-33.125f, 7.2f, 25.0001f}, 3.0f, -0.2f},
        {{1.0e-7f, -49.99f, 123456.7f}, -6.2831f, 1.5707964f},
    };
    for (const lab_pose& p : poses) {
        gcamera.position = p.position;
        gcamera.yaw = p.yaw;
        gcamera.pitch = p.pitch;
        lab_print_pose();
        lab_pose read = {};
        ASSERT_TRUE(lab_pose_parse(lab_last_pose_line.c_str(), &read)) << lab_last_pose_line;
        EXPECT_EQ(read.position.x, p.position.x) << lab_last_pose_line;
        EXPECT_EQ(read.position.y, p.position.y) << lab_last_pose_line;
        EXPECT_EQ(read.position.z, p.position.z) << lab_last_pose_line;
        EXPECT_EQ(read.yaw, p.yaw) << lab_last_pose_line;
        EXPECT_EQ(read.pitch, p.pitch) << lab_last_pose_line;
        EXPECT_EQ(lab_markers.back().x, p.position.x);
        EXPECT_EQ(lab_markers.back().y, p.position.y);
        EXPECT_EQ(lab_markers.back().z, p.position.z);
    }
    EXPECT_EQ(lab_markers.size(), poses.size());
    EXPECT_EQ(lab_level.checkpoint_count, poses.size()) << "the markers are the level's checkpoints";
    lab_clear_markers();
    EXPECT_TRUE(lab_markers.empty());
    EXPECT_EQ(lab_level.checkpoint_count, 0u);
}

TEST_F(lab, markers_are_collected_in_order_and_the_lap_is_timed_to_the_last) {
    save(floor_scene(0.0f, "vec3(0.5)"));
    open(scene_path, -1);
    lab_toggle_flying(); // no gravity: the player is put where the test says
    const std::vector<vector3> route = {{0.0f, 3.0f, 0.0f}, {10.0f, 3.0f, 0.0f}, {10.0f, 3.0f, 10.0f}};
    for (const vector3 m : route) {
        gcamera.position = m;
        lab_print_pose();
    }
    player_reset = 1; // back to the start: a new lap
    frames(1);
    EXPECT_EQ(level_time, 0u);
    EXPECT_TRUE(lab_lap_running);
    struct step {
        vector3 at;
        uint32_t next_after; // the marker to reach next after this frame
    };
    const std::vector<step> steps = {
        {{0.0f, 3.0f, -5.0f}, 0}, // nowhere near any
        {route[1], 0},            // the second before the first does not count
        {route[2], 0},
        {{0.3f, 3.2f, 0.1f}, 1}, // within reach of the first
        {route[2], 1},           // the third before the second does not count
        {route[1], 2},
        {{0.0f, 3.0f, -5.0f}, 2},
        {{10.5f, 3.0f, 9.5f}, 0}, // the last ends the lap; the first is next again
    };
    for (size_t i = 0; i < steps.size(); i++) {
        SCOPED_TRACE(i);
        gcamera.position = steps[i].at;
        frames(1);
        EXPECT_EQ(lab_level.current_checkpoint, steps[i].next_after);
    }
    EXPECT_FALSE(lab_lap_running);
    EXPECT_EQ(lab_last_lap_micros, steps.size() * level_tick_micros);
    frames(3);
    EXPECT_EQ(level_time, steps.size() * level_tick_micros) << "the clock stops at the last marker";
}

TEST_F(lab, flying_has_no_gravity_and_no_walls_and_moves_along_the_view) {
    save(floor_scene(0.0f, "vec3(0.5)"));
    open(scene_path, -1);
    lab_toggle_flying();
    ASSERT_TRUE(lab_flying);
    // Looking along +z and 30 degrees down, from in front of the pillar (x -1..1, z 0..2).
    const vector3 start = {0.0f, 4.0f, -3.0f};
    const float pitch = -0.5235988f;
    const float step =
        12.0f * static_cast<float>(level_tick_micros) / 1.0e6f; // units a frame at flying speed
    struct move {
        const char* name;
        int32_t* key; // held for the frames, or null for none
        vector3 per_frame;
    };
    const std::vector<move> moves = {
        {"nothing held: no fall", nullptr, {0.0f, 0.0f, 0.0f}},
        {"forward along the view", &player_running, {0.0f, -0.5f * step, 0.8660254f * step}},
        {"back along the view", &player_breaking, {0.0f, 0.5f * step, -0.8660254f * step}},
        {"right", &player_strafing_right, {-step, 0.0f, 0.0f}},
        {"left", &player_strafing_left, {step, 0.0f, 0.0f}},
        {"Space: up", &player_jumping, {0.0f, step, 0.0f}},
    };
    constexpr int flight_frames = 10;
    for (const move& m : moves) {
        SCOPED_TRACE(m.name);
        gcamera = {start, pitch, 0.0f, 0.0f, 0.0f};
        if (m.key != nullptr)
            *m.key = 1;
        frames(flight_frames);
        if (m.key != nullptr)
            *m.key = 0;
        EXPECT_NEAR(gcamera.position.x, start.x + m.per_frame.x * flight_frames, 1.0e-3f);
        EXPECT_NEAR(gcamera.position.y, start.y + m.per_frame.y * flight_frames, 1.0e-3f);
        EXPECT_NEAR(gcamera.position.z, start.z + m.per_frame.z * flight_frames, 1.0e-3f);
    }
    // Straight through the pillar and down through the floor: nothing stops a flight.
    gcamera = {{0.0f, 1.0f, -3.0f}, 0.0f, 0.0f, 0.0f, 0.0f};
    player_running = 1;
    frames(40);
    player_running = 0;
    EXPECT_GT(gcamera.position.z, 2.5f) << "through the pillar";
    lab_toggle_flying();
    EXPECT_FALSE(lab_flying);
    frames(settle_frames);
    EXPECT_NEAR(gcamera.position.y, 0.0f, standing_tolerance) << "gravity again once flying ends";
}

TEST_F(lab, the_start_is_the_courses_or_the_first_free_point_above_the_default) {
    // A block standing over the default start, from the floor up to 6.5.
    save("// a block over the start\n"
         "float scene(vec3 p) {\n"
         "    return op_union(sd_floor(p, 0.0), sd_box_span(p, vec3(-3.0, 0.0, -15.0), vec3(3.0, 6.5, "
         "-9.0)));\n"
         "}\n");
    open(scene_path, -1);
    EXPECT_EQ(lab_level.start_position.x, lab_default_start.x);
    EXPECT_EQ(lab_level.start_position.y, 6.5f) << "the first free point above the default, on the block";
    EXPECT_EQ(lab_level.start_position.z, lab_default_start.z);
    EXPECT_TRUE(lab_markers.empty());
    lab_close();

    save(floor_scene(0.0f, "vec3(0.5)"));
    open(scene_path, -1);
    EXPECT_EQ(lab_level.start_position.y, lab_default_start.y) << "a free default is kept";
    lab_close();

    open(tree.src_gl3 + "/scenes/tutorial.glsl", 0);
    const course* tutorial = course_find(0);
    EXPECT_EQ(gcamera.position.x, tutorial->start_position.x);
    EXPECT_EQ(gcamera.position.y, tutorial->start_position.y);
    EXPECT_EQ(gcamera.position.z, tutorial->start_position.z);
    ASSERT_EQ(lab_markers.size(), tutorial->checkpoint_count) << "the course's checkpoints are the markers";
    for (size_t i = 0; i < lab_markers.size(); i++) {
        EXPECT_EQ(lab_markers[i].z, tutorial->checkpoints[i].z);
    }
}

TEST_F(lab, the_agreement_check_passes_a_shipped_course_and_fails_a_picture_the_physics_lacks) {
    open(tree.src_gl3 + "/scenes/tutorial.glsl", 0);
    frames(1);
    lab_check_agreement();
    ASSERT_TRUE(lab_check.done);
    std::printf("tutorial from its start: %.2f %%\n", lab_check.share * 100.0);
    EXPECT_GE(lab_check.share, agreement_needed);
    lab_close();

    save(false_box_scene);
    open(scene_path, -1);
    frames(1);
    lab_check_agreement();
    ASSERT_TRUE(lab_check.done);
    std::printf("a box only the picture has: %.2f %%\n", lab_check.share * 100.0);
    EXPECT_LT(lab_check.share, 0.5);
    EXPECT_FALSE(lab_check.off.empty()) << "the disagreeing pixels are there to be marked";
    EXPECT_GT(lab_check.marked_until, tov_timer_get_micros(&timer));
}

TEST_F(lab, a_scene_file_gone_or_turned_into_a_directory_or_fifo_is_reported_and_the_lab_runs_on) {
    save(floor_scene(0.0f, "vec3(0.5)"));
    open(scene_path, -1);
    frames(settle_frames);
    uint32_t good_render = lab_level.render_program;
    struct replacement {
        const char* name;
        std::function<void(const std::string&)> make; // puts it where the scene was
        const char* reason;                           // as the message gives it
    };
    const std::vector<replacement> cases = {
        {"deleted", [](const std::string&) {}, "the file is missing"},
        {"a directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); },
         "it is a directory, not a file"},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
         "it is not a regular file (a FIFO or a device)"},
    };
    for (const replacement& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(unlink(scene_path.c_str()), 0);
        c.make(scene_path);
        seconds_until([] { return !lab_errors.empty(); });
        ASSERT_FALSE(lab_errors.empty());
        EXPECT_EQ(lab_errors.front(), "Cannot read " + scene_path + ": " + c.reason);
        frames(5);
        EXPECT_EQ(lab_level.render_program, good_render);
        EXPECT_NEAR(gcamera.position.y, 0.0f, standing_tolerance)
            << "the last good world still carries the player";
        rmdir(scene_path.c_str());
        unlink(scene_path.c_str());
        save(floor_scene(0.0f, "vec3(0.5)"));
        seconds_until([] { return lab_errors.empty(); });
        good_render = lab_level.render_program;
    }
}

} // namespace
