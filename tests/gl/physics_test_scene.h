// tests/gl/physics_test_scene.h -- a real GL context with a level whose query program marches a known scene
#pragma once
#include <ostream>
#include <string>
#include <gtest/gtest.h>
#include "game/camera.h"
#include "game/input.h"
#include "game/levels.h"
#include "physics/physics.h"
#include "tests/support/gl_support.h"

// Floor at y = 0; wall A across +z (its face at z = 10, x from -8 to 8); wall B along z (its face at
// x = 20, z from -40 to 40). Both walls are 6 high.
constexpr const char* physics_scene_text = R"(// physics test scene: a floor and two walls
#define SCENE_HAS_BOUNDS
const vec3 scene_bounds_min = vec3(-30.0, -1.0, -50.0);
const vec3 scene_bounds_max = vec3(30.0, 8.0, 50.0);
#define SCENE_HAS_GROUND
const float scene_ground = 0.0;
const vec3 wall_a_min = vec3(-8.0, -1.0, 10.0);
const vec3 wall_a_max = vec3(8.0, 6.0, 11.0);
const vec3 wall_b_min = vec3(20.0, -1.0, -40.0);
const vec3 wall_b_max = vec3(21.0, 6.0, 40.0);

float scene(vec3 p) {
    return min(sd_box_span(p, wall_a_min, wall_a_max), sd_box_span(p, wall_b_min, wall_b_max));
}
)";
// Parameterised cases print as their name in test listings.
template <typename test_case>
    requires requires(const test_case& c) { c.name; }
void PrintTo(const test_case& c, std::ostream* os)
{
    *os << c.name;
}

constexpr const char* physics_scene_path = "../src_gl3/scenes/physics_test.glsl";
constexpr float wall_a_face_z = 10.0f;
constexpr float wall_b_face_x = 20.0f;

// Fixture: a window and context in a temporary tree, the test scene's query program in the tutorial's
// slot of the level table, the query objects made by physics_init and every input flag released.
class physics_scene_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree = gl_support_start();
        test_write_file(tree.src_gl3 + "/scenes/physics_test.glsl", physics_scene_text);
        levels[level_index_tutorial] = level{};
        levels[level_index_tutorial].index = level_index_tutorial;
        levels[level_index_tutorial].query_program = gl_support_query_program(physics_scene_path);
        current_level = &levels[level_index_tutorial];
        level_next = current_level;
        player_running = player_breaking = player_strafing_left = player_strafing_right = 0;
        player_jumping = player_reset = player_awaiting_anykey = 0;
        mouse = mouse_old = {0.0f, 0.0f};
        player_blink_state = 0;
        physics_init();
    }

    void TearDown() override { gl_support_stop(&tree); }

    // Puts the player at a start pose of the test level, as a level start does.
    static void start_at(vector3 position, float yaw)
    {
        levels[level_index_tutorial].start_position = position;
        levels[level_index_tutorial].start_yaw = yaw;
        physics_reset();
    }

    test_tree tree;
};
