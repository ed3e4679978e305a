// tests/gl/render_ghost_test.cpp -- the personal best's ghost in a real context: drawn where its feet
// project, hidden behind a wall, and invisible to the physics rays
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/best_run.h"
#include "game/camera.h"
#include "game/levels.h"
#include "game/loop.h"
#include "game/transitions.h"
#include "physics/physics.h"
#include "render/graphics.h"
#include "tests/gl/physics_test_scene.h"
#include "tests/support/gl_support.h"

namespace {

constexpr float eye_height = 1.7f;         // eyes above the feet
constexpr float ghost_middle = 0.9f;       // half the ghost's height above its feet
constexpr float ghost_half_width = 0.3f;   // the ghost's radius, world units
constexpr float checkpoint_far_away = 500.0f; // the course's beacon, behind the eye: out of the picture
constexpr double visible = 0.05;           // least added brightness (summed over r, g, b) that shows

// The physics test scene (a floor, wall A across the view with its face at z = 10, wall B to the
// right at x = 20), its walls also met in closed form by the picture, as the shipped courses are.
constexpr const char* scene_trace_text = R"(
#define SCENE_HAS_TRACE
vec4 scene_trace(vec3 origin, vec3 direction) {
    vec3 inverse = 1.0 / direction;
    float t = sdf_infinity;
    vec3 faces = vec3(0.0);
    sdf_trace_box(origin, inverse, wall_a_min, wall_a_max, t, faces);
    sdf_trace_box(origin, inverse, wall_b_min, wall_b_max, t, faces);
    return vec4(t, sdf_entry_normal(direction, t, faces));
}
)";
constexpr const char* scene_path = "../src_gl3/scenes/ghost_test.glsl";

int fb_width() { return static_cast<int>(gsettings.framebuffer_size.x); }
int fb_height() { return static_cast<int>(gsettings.framebuffer_size.y); }

using pixel = gl_support_point; // from the bottom-left corner

pixel project(vector3 p) { return gl_support_project(p); }

// Summed r, g, b difference of two pictures at one pixel.
double added_at(const std::vector<float>& with, const std::vector<float>& without, pixel at) {
    const size_t i = (static_cast<size_t>(at.y) * fb_width() + at.x) * 4;
    return (with[i] - without[i]) + (with[i + 1] - without[i + 1]) + (with[i + 2] - without[i + 2]);
}

class render_ghost : public ::testing::Test {
protected:
    void SetUp() override {
        tree = gl_support_start();
        test_write_file(tree.src_gl3 + "/scenes/ghost_test.glsl", std::string(physics_scene_text) + scene_trace_text);
        level& course = levels[level_index_tutorial];
        course = level{};
        course.index = level_index_tutorial;
        course.checkpoint_count = 1;
        course.checkpoints = &checkpoint;
        course.render_program = gl_support_render_program(scene_path);
        course.passes = graphics_pass_programs(course.render_program, scene_path); // the ghost's among them
        course.query_program = gl_support_query_program(scene_path);
        current_level = &course;
        level_next = current_level;
        level_in_transition = 0;
        level_time = 0;
        player_blink_state = 0;
        physics_init();
        program_query = course.query_program;
        // Feet at the origin on the floor, looking along +z at wall A (its face at z = 10).
        gcamera = {{0.0f, 0.0f, 0.0f}, 0.0f, 0.0f, 0.0f, 0.0f};
        best_run_clear();
    }
    void TearDown() override {
        best_run_clear();
        levels[level_index_tutorial].checkpoints = nullptr;
        graphics_pass_programs_delete(levels[level_index_tutorial].passes);
        gl_support_stop(&tree);
    }

    // The best run of this course: one frame, its feet at `feet`.
    static void ghost_at(vector3 feet) {
        best_run_best = {};
        best_run_best.course = 0;
        best_run_best.checkpoint_count = 1;
        best_run_best.frames = {{feet, 0.0f}};
        best_run_best_valid = true;
    }
    static void no_ghost() { best_run_best_valid = false; }

    static std::vector<float> render() {
        graphics_start_frame();
        graphics_render();
        return gl_support_read_texture(fbo_texture, fb_width(), fb_height());
    }

    test_tree tree;
    vector3 checkpoint = {0.0f, 0.0f, -checkpoint_far_away};
};

TEST_F(render_ghost, the_ghost_shows_where_its_position_projects_and_nowhere_else) {
    no_ghost();
    const std::vector<float> without = render();
    const vector3 feet = {1.0f, 0.0f, 5.0f};
    ghost_at(feet);
    EXPECT_EQ(graphics_uniforms().ghost_enabled, 1.0f);
    const std::vector<float> with = render();

    // Its middle, its head and its feet are drawn over the floor and the wall behind it ...
    const vector3 middle = {feet.x, feet.y + ghost_middle, feet.z};
    for (float height : {0.1f, ghost_middle, 1.7f}) {
        SCOPED_TRACE(height);
        EXPECT_GT(added_at(with, without, project({feet.x, feet.y + height, feet.z})), visible);
    }
    // ... while beside it, above its head and below its feet the picture is the same to the bit.
    const pixel centre = project(middle);
    const int half_width = std::abs(project({middle.x + ghost_half_width, middle.y, middle.z}).x - centre.x);
    const pixel top = project({feet.x, feet.y + 1.8f, feet.z});
    const pixel bottom = project(feet);
    for (pixel p : {pixel{centre.x - 2 * half_width - 2, centre.y}, pixel{centre.x + 2 * half_width + 2, centre.y},
                    pixel{centre.x, top.y + 3}, pixel{centre.x, bottom.y - 3}}) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        EXPECT_EQ(added_at(with, without, p), 0.0);
    }
    // Nothing outside the capsule's screen box changed.
    size_t changed_outside = 0;
    for (int y = 0; y < fb_height(); y++) {
        for (int x = 0; x < fb_width(); x++) {
            const bool in_box = std::abs(x - centre.x) <= half_width + 1 && y >= bottom.y - 1 && y <= top.y + 1;
            if (!in_box && added_at(with, without, {x, y}) != 0.0) changed_outside++;
        }
    }
    EXPECT_EQ(changed_outside, 0u);
}

TEST_F(render_ghost, a_wall_between_the_eye_and_the_ghost_hides_it) {
    no_ghost();
    const std::vector<float> without = render();

    // Just in front of the wall it shows ...
    ghost_at({0.0f, 0.0f, wall_a_face_z - 1.0f});
    const std::vector<float> in_front = render();
    EXPECT_GT(added_at(in_front, without, project({0.0f, ghost_middle, wall_a_face_z - 1.0f})), visible);

    // ... just behind it, whole and in view, nothing of it does.
    ghost_at({0.0f, 0.0f, wall_a_face_z + 3.0f});
    const std::vector<float> behind = render();
    EXPECT_EQ(behind, without);
}

// The marker pass draws the ghost over the screen rectangle of its capsule only: from in front, half
// out of the view, close by, partly behind the eye and above, the picture is the one drawn over the
// whole screen, to the bit.
TEST_F(render_ghost, drawn_over_its_rectangle_it_is_drawn_as_over_the_whole_screen) {
    struct ghost_case {
        const char* name;
        vector3 feet;
        bool partial; // the rectangle is a part of the screen
    };
    const ghost_case cases[] = {
        {"in front", {1.0f, 0.0f, 5.0f}, true},
        {"half out of the view", {-4.2f, 0.0f, 4.0f}, true},
        {"close by", {0.9f, 0.0f, 1.2f}, true},
        {"across the eye's plane", {0.7f, 0.0f, 0.1f}, true},
        {"on a ledge above", {-1.0f, 3.0f, 6.0f}, true},
        {"behind the eye", {0.0f, 0.0f, -4.0f}, false},
        {"where the player stands, faded out", {0.3f, 0.0f, 0.4f}, false},
    };
    for (const ghost_case& c : cases) {
        SCOPED_TRACE(c.name);
        ghost_at(c.feet);
        const gl_support_marker_check check = gl_support_check_marker_rect();
        EXPECT_EQ(check.largest_difference, 0.0f);
        EXPECT_EQ(check.partial, c.partial);
    }
}

TEST_F(render_ghost, the_physics_rays_do_not_meet_the_ghost) {
    const vector3 feet = {0.0f, 0.0f, 5.0f};
    // Rays through the ghost: along the view to the wall behind it, down onto its feet, and across it.
    const std::vector<query_ray> rays = {
        {{0.0f, eye_height, 0.0f}, 0.0f, vnormalize3({0.0f, ghost_middle - eye_height, 5.0f}), 0.0f},
        {{0.0f, 3.0f, 5.0f}, 0.0f, {0.0f, -1.0f, 0.0f}, 0.0f},
        {{-5.0f, 1.0f, 5.0f}, 0.0f, {1.0f, 0.0f, 0.0f}, 0.0f},
    };
    auto ask = [&] {
        graphics_start_frame();
        graphics_render(); // the ghost's values are in the uniform block when the rays are asked
        tov_svector* batch = tov_svector_create(sizeof(query_ray), 8, malloc, free);
        for (const query_ray& r : rays) *static_cast<query_ray*>(tov_svector_append_empty(batch)) = r;
        tov_svector* answers = physics_query_rays(batch);
        std::vector<query_result> out;
        for (size_t i = 0; i < rays.size(); i++) out.push_back(*static_cast<query_result*>(tov_svector_get(answers, i)));
        tov_svector_destroy(answers);
        tov_svector_destroy(batch);
        return out;
    };
    no_ghost();
    const std::vector<query_result> without = ask();
    ghost_at(feet);
    const std::vector<query_result> with = ask();
    ASSERT_EQ(with.size(), rays.size());
    for (size_t i = 0; i < rays.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(with[i].distance, without[i].distance);
        EXPECT_EQ(with[i].normal.x, without[i].normal.x);
        EXPECT_EQ(with[i].normal.y, without[i].normal.y);
        EXPECT_EQ(with[i].normal.z, without[i].normal.z);
    }
    // What they meet is the level: the wall behind the ghost, the floor under it, and (across) nothing
    // within wall B's reach on this side.
    EXPECT_NEAR(with[0].distance, vnorm3({0.0f, (ghost_middle - eye_height) * 2.0f, wall_a_face_z}), 0.05f);
    EXPECT_NEAR(with[1].distance, 3.0f, 0.05f);
    EXPECT_NEAR(with[2].distance, wall_b_face_x + 5.0f, 0.05f);
}

} // namespace
