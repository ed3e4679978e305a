// tests/gl/render_scene_trace_test.cpp -- the picture sees the world the physics walks in: for every
// shipped scene, the worked example and a scene of distances only, from several poses, the surface
// the picture's trace meets through a pixel is the one the physics' query meets along the same ray;
// the shipped scenes' closed-form traces meet every surface exactly where the physics does, ray for
// ray; a marched wall standing on the ground plane is met down to its base; the kernel marches a
// scene's detail where its trace leaves it out; walls cast the sun's shadow; a player stands on a
// marched floor and is stopped by a marched wall
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/camera.h"
#include "game/input.h"
#include "game/levels.h"
#include "physics/physics.h"
#include "render/agreement.h"
#include "render/graphics.h"
#include "render/shaders.h"
#include "tests/gl/physics_test_scene.h"
#include "tests/support/gl_support.h"

namespace {

constexpr double edges_allowed = 0.02; // share of the samples that may agree only on an edge within the pixel
constexpr float pi = 3.14159265f;
constexpr float colour_tolerance = 1.0e-4f; // linear colour: one view drawn twice gives the same values

struct pose {
    const char* name;
    vector3 eye;   // world units
    float yaw;     // radians, 0 looks along +z
    float pitch;   // radians
};

using answer = agreement_answer;

float dot3(vector3 a, vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

vector3 normalised(vector3 v) {
    const float length = std::sqrt(dot3(v, v));
    return {v.x / length, v.y / length, v.z / length};
}

// The shared header, noise and distance library, and a scene file, as a scene shader begins.
std::string scene_source(const test_tree& tree, const std::string& scene_file) {
    return test_read_file(tree.src_gl3 + "/header.glsl") + test_read_file(tree.src_gl3 + "/noise.glsl") +
           test_read_file(tree.src_gl3 + "/sdf.glsl") + test_read_file(tree.src_gl3 + "/scenes/" + scene_file);
}

// A level's render shader as the game assembles it: the scene, then the kernel.
std::string render_source(const test_tree& tree, const std::string& scene_file) {
    return scene_source(tree, scene_file) + test_read_file(tree.src_gl3 + "/kernel.glsl");
}

// The tutorial's level slot as a plain level showing `render_program` (after the cone passes of `passes`,
// if any) and querying `query_program`; nothing is allocated for it, so there is nothing to release.
void use_level(uint32_t render_program, uint32_t query_program, pass_programs passes = {}) {
    levels[level_index_tutorial] = level{};
    levels[level_index_tutorial].index = level_index_tutorial;
    levels[level_index_tutorial].render_program = render_program;
    levels[level_index_tutorial].passes = passes;
    levels[level_index_tutorial].query_program = query_program;
    current_level = &levels[level_index_tutorial];
    level_next = current_level;
    program_query = query_program;
}

void look_from(const pose& p) {
    gcamera = {{p.eye.x, p.eye.y - camera_eye_height, p.eye.z}, p.pitch, p.yaw, 0.0f, 0.0f};
}

void print_difference(const std::string& scene_file, const char* pose_name, vector3 d, const answer& a,
                      const answer& b) {
    std::printf("%s, %s: ray (%.3f, %.3f, %.3f): physics %.3f (%.2f, %.2f, %.2f), picture %.3f (%.2f, %.2f, %.2f)\n",
                scene_file.c_str(), pose_name, d.x, d.y, d.z, a.distance, a.normal.x, a.normal.y, a.normal.z,
                b.distance, b.normal.x, b.normal.y, b.normal.z);
}

// ---- closed-form traces, ray by ray ------------------------------------------------------------

constexpr float query_far = 1000.0f;      // world units: the physics reports nothing beyond this
constexpr float box_tolerance = 2.0e-3f;  // world units: both sides are exact on boxes up to float error
constexpr float ring_tolerance = 2.0e-2f; // world units: the menu's ring is met by a few tracing steps
constexpr float exact_normal_min_dot = 0.99f;

vector3 direction_to(vector3 from, vector3 to) {
    return normalised({to.x - from.x, to.y - from.y, to.z - from.z});
}

// 32 rays from `eye` on a grid of 8 headings (yaw, radians) by 4 pitches.
std::vector<query_ray> fan(vector3 eye, float yaw_centre, float yaw_spread, float pitch_low, float pitch_high) {
    std::vector<query_ray> rays;
    for (int row = 0; row < 4; row++) {
        const float pitch = pitch_low + (pitch_high - pitch_low) * static_cast<float>(row) / 3.0f;
        for (int column = 0; column < 8; column++) {
            const float yaw = yaw_centre + yaw_spread * (static_cast<float>(column) / 7.0f - 0.5f);
            const vector3 d = {std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
            rays.push_back({eye, 0.0f, d, 0.0f});
        }
    }
    return rays;
}

// The rays as constant tables, and probe_ray(), the index of the ray texel column x answers (the
// last ray for the columns beyond it).
std::string ray_table(const std::vector<query_ray>& rays) {
    std::string origins, directions;
    char item[160];
    for (size_t i = 0; i < rays.size(); i++) {
        const query_ray& r = rays[i];
        snprintf(item, sizeof item, "%svec3(%.9g, %.9g, %.9g)", i == 0 ? "" : ", ", r.origin.x, r.origin.y, r.origin.z);
        origins += item;
        snprintf(item, sizeof item, "%svec3(%.9g, %.9g, %.9g)", i == 0 ? "" : ", ", r.direction.x, r.direction.y,
                 r.direction.z);
        directions += item;
    }
    const std::string count = std::to_string(rays.size());
    return "const vec3 probe_origin[" + count + "] = vec3[](" + origins + ");\n" + "const vec3 probe_direction[" +
           count + "] = vec3[](" + directions + ");\n" + "int probe_ray() { return min(int(gl_FragCoord.x), " + count +
           " - 1); }\n";
}

// A fragment shader that answers ray i of `rays` in texel column i with the scene's own scene_trace,
// or the ground plane when that is nearer, as (distance, normal): the closed form alone, at any
// distance, without the picture's far limit.
std::string trace_probe(const test_tree& tree, const std::string& scene, const std::vector<query_ray>& rays) {
    return scene_source(tree, scene) + ray_table(rays) +
           "void main() {\n"
           "    int i = probe_ray();\n"
           "    vec3 o = probe_origin[i];\n"
           "    vec3 d = probe_direction[i];\n"
           "    vec4 hit = scene_trace(o, d);\n"
           "    float ground = sdf_ray_ground(o, d, scene_ground);\n"
           "    frag_color = ground < hit.x ? vec4(ground, 0.0, 1.0, 0.0) : hit;\n"
           "}\n";
}

// The closed-form answers to at most 32 rays, drawn into a row of their own.
std::vector<answer> trace_answers(const test_tree& tree, const std::string& scene, const std::vector<query_ray>& rays) {
    uint32_t texture = 0;
    uint32_t framebuffer = 0;
    EXPECT_TRUE(float_target_create(query_max_rays, 1, GL_NEAREST, &texture, &framebuffer));
    const std::string source = trace_probe(tree, scene, rays);
    const uint32_t probe = program_create(shader_load("../src_gl3/post.vp", GL_VERTEX_SHADER), shader_none,
                                          shader_create(source.c_str(), GL_FRAGMENT_SHADER));
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(probe);
    glBindVertexArray(post_vao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const std::vector<float> row = gl_support_read_texture(texture, query_max_rays, 1);
    glDeleteProgram(probe);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    std::vector<answer> answers;
    for (size_t i = 0; i < rays.size(); i++) {
        const float* texel = &row[i * 4];
        answers.push_back({texel[0] < query_far ? texel[0] : 0.0f, {texel[1], texel[2], texel[3]}});
    }
    return answers;
}

class scene_trace : public testing::Test {
protected:
    void SetUp() override {
        tree = gl_support_start();
        physics_init();
    }
    void TearDown() override { gl_support_stop(&tree); }

    // The picture and the physics of one scene from every pose: at least agreement_needed of the
    // sampled pixels show the same surface, and at least `least_hits` of them show a surface at all.
    void expect_agreement(const std::string& scene_file, const std::vector<pose>& poses, int least_hits) const {
        const uint32_t probe = agreement_probe_program(render_source(tree, scene_file));
        ASSERT_NE(probe, 0u);
        const std::string scene_path = "../src_gl3/scenes/" + scene_file;
        const pass_programs passes = graphics_pass_programs(probe, scene_path.c_str());
        use_level(0, gl_support_query_program(scene_path.c_str()), passes);
        for (const pose& p : poses) {
            SCOPED_TRACE(scene_file + " from " + p.name);
            look_from(p);
            const agreement_report report = agreement_check(probe);
            for (const agreement_sample& s : report.samples) {
                if (s.verdict == agreement_differs) {
                    print_difference(scene_file, p.name, s.ray.direction, s.physics, s.picture);
                }
            }
            const double sampled = static_cast<double>(report.samples.size());
            std::printf("%s from %s: %u of %zu sampled pixels agree (%u of them on an edge within the pixel), %u "
                        "show a surface\n",
                        scene_file.c_str(), p.name, report.agreed, report.samples.size(), report.on_edges, report.hits);
            EXPECT_GE(static_cast<double>(report.agreed), agreement_needed * sampled);
            EXPECT_LE(static_cast<double>(report.on_edges), edges_allowed * sampled);
            EXPECT_GE(report.hits, static_cast<uint32_t>(least_hits));
        }
        glDeleteProgram(probe);
        graphics_pass_programs_delete(passes);
    }

    // Every ray meets the same surface in the scene's closed-form trace as in the physics' march, at
    // the same distance, facing the same way, or both miss. Returns how many of the rays hit.
    int expect_trace_agreement(const std::string& scene, const std::vector<query_ray>& rays, float tolerance) const {
        use_level(0, gl_support_query_program(("../src_gl3/scenes/" + scene).c_str()));
        int hits = 0;
        for (size_t first = 0; first < rays.size(); first += query_max_rays) {
            const std::vector<query_ray> batch(rays.begin() + first,
                                               rays.begin() + std::min(rays.size(), first + query_max_rays));
            const std::vector<answer> physics = agreement_physics_answers(batch);
            const std::vector<answer> traced = trace_answers(tree, scene, batch);
            for (size_t i = 0; i < batch.size(); i++) {
                SCOPED_TRACE(scene + " ray " + std::to_string(first + i));
                const answer& a = physics[i];
                const answer& b = traced[i];
                EXPECT_NEAR(b.distance, a.distance, tolerance + 1.0e-5f * a.distance);
                if (a.distance > 0.0f && b.distance > 0.0f) {
                    hits++;
                    EXPECT_GT(dot3(a.normal, b.normal), exact_normal_min_dot)
                        << "physics " << a.normal.x << ", " << a.normal.y << ", " << a.normal.z << "; trace "
                        << b.normal.x << ", " << b.normal.y << ", " << b.normal.z;
                }
            }
        }
        return hits;
    }

    test_tree tree;
};

// ---- a scene of distances only ----------------------------------------------------------------

// Written by the test: a floor under everything, a wall across the way, a ball, and a thin slab just
// under the eye of one pose, which it sees at a grazing angle. No part but scene() is given.
constexpr const char* distance_scene = R"(// a scene of distances only
const vec3 wall_min = vec3(-10.0, 0.0, 30.0);
const vec3 wall_max = vec3(10.0, 5.0, 30.5);
const vec3 ball_centre = vec3(8.0, 2.0, 15.0);
const vec3 slab_min = vec3(-30.0, 1.0, 5.0);
const vec3 slab_max = vec3(-12.0, 1.05, 60.0);

float scene(vec3 p) {
    float d = op_union(sd_floor(p, 0.0), sd_box_span(p, wall_min, wall_max));
    d = op_union(d, sd_sphere(p - ball_centre, 2.0));
    return op_union(d, sd_box_span(p, slab_min, slab_max));
}
)";
constexpr float distance_wall_z = 30.0f;

TEST_F(scene_trace, a_scene_of_distances_only_is_the_same_world_for_the_picture_and_the_physics) {
    test_write_file(tree.src_gl3 + "/scenes/distances.glsl", distance_scene);
    const std::vector<pose> poses = {
        {"standing on the floor", {0.0f, 1.7f, 0.0f}, 0.0f, 0.0f},
        {"just over the thin slab", {-20.0f, 1.25f, 0.0f}, 0.05f, -0.02f},
        {"low along the floor", {5.0f, 0.4f, -20.0f}, 0.3f, 0.05f},
        {"along the wall's face", {-14.0f, 2.0f, 29.0f}, pi / 2.0f - 0.05f, -0.1f},
        {"high above", {-25.0f, 25.0f, -15.0f}, 0.7f, -0.6f},
    };
    expect_agreement("distances.glsl", poses, agreement_rows * agreement_columns / 3);
}

TEST_F(scene_trace, a_player_stands_on_a_marched_floor_and_a_marched_wall_stops_the_run) {
    test_write_file(tree.src_gl3 + "/scenes/distances.glsl", distance_scene);
    use_level(0, gl_support_query_program("../src_gl3/scenes/distances.glsl"));
    player_running = player_breaking = player_strafing_left = player_strafing_right = 0;
    player_jumping = player_reset = player_awaiting_anykey = 0;
    levels[level_index_tutorial].start_position = {0.0f, 0.0f, 20.0f};
    physics_reset();
    for (int frame = 0; frame < 5; frame++) {
        physics_update();
    }
    EXPECT_NEAR(gcamera.position.y, 0.0f, 1.0e-3f) << "standing on the floor";
    EXPECT_EQ(player_vertical_speed, 0.0f);
    player_running = 1;
    for (int frame = 0; frame < 150; frame++) {
        physics_update();
        ASSERT_LT(gcamera.position.z, distance_wall_z - 0.25f) << "frame " << frame;
    }
    EXPECT_GT(gcamera.position.z, distance_wall_z - 0.35f) << "ran up to the wall";
    EXPECT_NEAR(gcamera.position.y, 0.0f, 1.0e-3f);
}

// ---- the shipped scenes -------------------------------------------------------------------------

// The tutorial's finish, where a run ends and the fade into the results screen (the menu's scene)
// begins: the eye above the last checkpoint, looking back along the course.
constexpr pose course_finish = {"the course's finish", {-30.0f, 7.2f, -5.0f}, 0.4f, 0.0f};

TEST_F(scene_trace, the_tutorial_is_the_same_course_for_the_picture_and_the_physics) {
    const std::vector<pose> poses = {
        {"the start", {0.0f, 3.7f, -12.0f}, 0.0f, -0.1f},
        {"the wall run", {-9.0f, 5.7f, 34.0f}, -pi / 2.0f, -0.15f},
        {"the blink gap", {-33.0f, 8.9f, 25.0f}, 3.0f, -0.2f},
        course_finish,
        {"high above", {-15.0f, 40.0f, -20.0f}, 0.0f, -0.9f},
    };
    expect_agreement("tutorial.glsl", poses, agreement_rows * agreement_columns / 4);
}

// The courses behind the course list, each from its start, its hardest places and its finish
// (eye positions: the feet plus 1.7 where the player stands), and the closed-form traces of their
// box tables ray for ray from a few places along each route.
struct course_views {
    const char* scene;
    std::vector<pose> poses;
    std::vector<pose> fans; // a fan of rays a pitch of 0.5 either side of each pose's view
};

const std::vector<course_views> shipped_courses = {
    {"flow.glsl",
     {
         {"the start", {0.0f, 13.7f, -14.0f}, 0.0f, -0.1f},
         {"the stepping stones", {0.0f, 13.7f, 62.0f}, 0.0f, -0.4f},
         {"the stair", {0.0f, 13.7f, 98.0f}, 0.0f, 0.0f},
         {"the drop", {0.0f, 18.2f, 134.0f}, 0.23f, -0.35f},
         {"the beam", {8.0f, 11.7f, 192.0f}, 0.0f, -0.5f},
         {"the long jump", {3.0f, 11.7f, 258.0f}, -0.1f, -0.15f},
         {"the finish", {-1.0f, 13.2f, 294.0f}, pi, -0.2f},
         {"high above", {15.0f, 35.0f, 90.0f}, -0.6f, -1.0f},
     },
     {
         {"the stepping stones", {0.0f, 13.7f, 62.0f}, 0.0f, -0.2f},
         {"the stair", {0.0f, 13.7f, 98.0f}, 0.0f, 0.0f},
         {"the drop", {0.0f, 18.2f, 134.0f}, 0.23f, -0.3f},
         {"the beam", {8.0f, 11.7f, 192.0f}, 0.0f, -0.2f},
         {"the long jump", {3.0f, 11.7f, 258.0f}, -0.1f, -0.2f},
     }},
    {"ascent.glsl",
     {
         {"the start", {0.0f, 5.7f, -6.0f}, 0.0f, -0.1f},
         {"the first wall", {0.0f, 5.7f, 14.0f}, 0.0f, 0.0f},
         {"across to the first ledge", {0.5f, 7.0f, 16.0f}, pi / 2.0f, 0.0f},
         {"the first gap", {3.6f, 8.9f, 60.0f}, 0.0f, -0.15f},
         {"the third wall", {7.0f, 16.1f, 148.0f}, 0.0f, 0.1f},
         {"the finish", {15.0f, 24.5f, 226.0f}, pi, -0.2f},
         {"high above", {22.0f, 40.0f, 90.0f}, -0.5f, -1.0f},
     },
     {
         {"the first wall", {0.5f, 7.0f, 16.0f}, pi / 2.0f, 0.0f},
         {"the first gap", {3.6f, 8.9f, 60.0f}, 0.0f, -0.2f},
         {"the second ledge", {7.1f, 14.1f, 110.0f}, 0.0f, 0.0f},
         {"the summit", {15.0f, 24.5f, 226.0f}, pi, -0.2f},
     }},
    {"spires.glsl",
     {
         {"the start", {0.0f, 11.7f, -12.0f}, 0.0f, -0.1f},
         {"the first gap's edge", {0.0f, 11.7f, 3.1f}, 0.0f, -0.19f},
         {"below the high face", {0.0f, 9.7f, 24.0f}, 0.0f, 0.3f},
         {"the stair", {0.0f, 20.0f, 42.0f}, 0.0f, -0.1f},
         {"the top step's edge", {3.8f, 25.1f, 71.0f}, pi / 2.0f, -0.17f},
         {"the drop", {32.0f, 23.7f, 71.0f}, pi / 2.0f, -0.45f},
         {"the finish", {68.0f, 27.7f, 114.0f}, pi, -0.2f},
         {"high above", {20.0f, 50.0f, 45.0f}, 0.8f, -1.0f},
     },
     {
         {"the first gap", {0.0f, 11.7f, 3.1f}, 0.0f, -0.2f},
         {"the stair", {0.0f, 20.0f, 42.0f}, 0.0f, -0.2f},
         {"the second gap", {3.8f, 25.1f, 71.0f}, pi / 2.0f, -0.2f},
         {"the low tower", {50.0f, 13.9f, 71.0f}, pi / 2.0f, 0.0f},
     }},
    {"gauntlet.glsl",
     {
         {"the start", {0.0f, 20.9f, -12.0f}, 0.0f, -0.1f},
         {"the first wall run", {0.0f, 20.2f, 96.0f}, 0.0f, -0.1f},
         {"the wall to jump off", {0.0f, 17.7f, 150.0f}, 0.0f, 0.0f},
         {"below the high face", {-6.0f, 20.9f, 160.0f}, 0.0f, 0.3f},
         {"the drop", {-6.0f, 30.9f, 181.0f}, 0.0f, -0.6f},
         {"the second wall run", {-6.0f, 21.2f, 210.0f}, 0.0f, -0.1f},
         {"part one's top tower", {-6.0f, 28.9f, 267.0f}, pi, -0.2f},
         {"onto part two's runway", {-6.0f, 28.9f, 270.0f}, 0.0f, -0.25f},
         {"part two's corridor", {-6.0f, 25.7f, 437.0f}, 0.0f, 0.0f},
         {"onto part three's runway", {-12.0f, 36.9f, 562.0f}, 0.0f, -0.25f},
         {"below part three's high face", {-18.0f, 36.9f, 744.0f}, 0.0f, 0.3f},
         {"part three's drop", {-18.0f, 46.9f, 765.0f}, 0.0f, -0.6f},
         {"the finish", {-18.0f, 44.9f, 851.0f}, pi, -0.2f},
         {"high above", {10.0f, 45.0f, 150.0f}, -0.58f, -0.81f},
         {"high above part two", {4.0f, 53.0f, 442.0f}, -0.58f, -0.81f},
     },
     {
         {"the runway's first gap", {0.0f, 20.9f, 29.0f}, 0.0f, -0.2f},
         {"the first wall run", {0.0f, 20.0f, 88.0f}, 0.0f, 0.0f},
         {"the corridor", {0.0f, 17.7f, 145.0f}, 0.0f, 0.0f},
         {"the second wall run", {-6.0f, 21.0f, 200.0f}, 0.0f, 0.0f},
         {"onto part two's runway", {-6.0f, 28.9f, 270.0f}, 0.0f, -0.2f},
         {"part three's first wall run", {-12.0f, 36.0f, 672.0f}, 0.0f, 0.0f},
     }},
};

TEST_F(scene_trace, every_course_is_the_same_course_for_the_picture_and_the_physics) {
    for (const course_views& c : shipped_courses) {
        expect_agreement(c.scene, c.poses, agreement_rows * agreement_columns / 4);
        for (const pose& f : c.fans) {
            SCOPED_TRACE(std::string(c.scene) + " fan at " + f.name);
            EXPECT_GE(expect_trace_agreement(c.scene, fan(f.eye, f.yaw, 2.4f, f.pitch - 0.5f, f.pitch + 0.5f), box_tolerance), 8);
        }
    }
}

// Gauntlet draws its three parts from one table and leaves out, for each ray, the parts it cannot
// meet (and, for the sun's shadows, the pieces too far along to shade): the picture must be the one
// that trying every part for every ray draws, colours and shadows included.
std::string every_part_gauntlet(const test_tree& tree) {
    std::string text = test_read_file(tree.src_gl3 + "/scenes/gauntlet.glsl");
    for (const char* name : {"vec4 scene_trace(", "float scene_shadow("}) {
        const size_t at = text.find(name);
        if (at != std::string::npos) text.insert(text.find('(', at), "_shipped");
    }
    return text + R"(
vec4 scene_trace(vec3 origin, vec3 direction) {
    vec3 inverse = 1.0 / direction;
    float t = sdf_infinity;
    vec3 faces = vec3(0.0);
    for (int part = 0; part < part_count; part++) part_trace(origin - float(part) * part_step, inverse, t, faces);
    return vec4(t, sdf_entry_normal(direction, t, faces));
}
float scene_shadow(vec3 origin, vec3 direction, float penumbra) {
    vec3 inverse = 1.0 / direction;
    float light = 1.0;
    for (int part = 0; part < part_count; part++) part_shadow(origin - float(part) * part_step, inverse, penumbra, light);
    return light;
}
)";
}

TEST_F(scene_trace, gauntlet_draws_what_trying_every_part_for_every_ray_draws) {
    test_write_file(tree.src_gl3 + "/scenes/gauntlet_every_part.glsl", every_part_gauntlet(tree));
    std::vector<pose> poses = shipped_courses.back().poses;
    // The joins from beside and below, where one part's towers shade the next part's faces.
    poses.push_back({"part two's start from beside", {14.0f, 18.0f, 300.0f}, -2.2f, 0.05f});
    poses.push_back({"part two's runway from the west", {-30.0f, 5.0f, 292.0f}, pi / 2.0f, 0.0f});
    poses.push_back({"part three's start from below", {8.0f, -20.0f, 600.0f}, -2.4f, 0.35f});
    poses.push_back({"down the canyon at part two's start", {-4.0f, 30.0f, 250.0f}, 0.3f, -0.45f});
    const uint32_t programs[2] = {gl_support_render_program("../src_gl3/scenes/gauntlet.glsl"),
                                  gl_support_render_program("../src_gl3/scenes/gauntlet_every_part.glsl")};
    ASSERT_NE(programs[0], 0u);
    ASSERT_NE(programs[1], 0u);
    for (const pose& p : poses) {
        SCOPED_TRACE(p.name);
        look_from(p);
        std::vector<float> pictures[2];
        for (int i = 0; i < 2; i++) {
            use_level(programs[i], 0);
            graphics_start_frame();
            graphics_render();
            pictures[i] = gl_support_read_texture(fbo_texture, static_cast<int>(gsettings.framebuffer_size.x),
                                                  static_cast<int>(gsettings.framebuffer_size.y));
        }
        size_t differing = 0;
        for (size_t i = 0; i < pictures[0].size(); i++) {
            differing += std::fabs(pictures[0][i] - pictures[1][i]) > colour_tolerance ? 1 : 0;
        }
        EXPECT_EQ(differing, 0u) << "colour channels that differ from the picture of every part";
    }
    for (const uint32_t program : programs) glDeleteProgram(program);
}

TEST_F(scene_trace, the_menu_is_the_same_world_for_the_picture_and_the_physics_from_any_pose) {
    const std::vector<pose> poses = {
        {"the menu's start", {0.0f, 4.2f, -8.0f}, -0.3f, -0.2f},
        course_finish,
        {"outside the left row", {-30.0f, 5.0f, 20.0f}, pi / 2.0f, -0.1f},
        {"outside the right row", {28.0f, 3.0f, 4.0f}, -pi / 2.0f + 0.3f, 0.05f},
        {"edge on to the ring", {-30.0f, 6.8f, 34.0f}, pi / 2.0f, 0.0f},
        {"beyond the ring", {5.0f, 9.0f, 60.0f}, pi + 0.3f, -0.25f},
    };
    expect_agreement("menu.glsl", poses, agreement_rows * agreement_columns / 4);
}

TEST_F(scene_trace, the_tutorials_closed_form_trace_meets_every_box_where_the_physics_does) {
    struct view {
        const char* name;
        vector3 eye;
        float yaw, spread, pitch_low, pitch_high;
    };
    // The start, the wall run, the blink gap, and from high above the whole course looking down.
    const std::vector<view> views = {
        {"start", {0.0f, 3.7f, -12.0f}, 0.0f, 2.0f, -0.6f, 0.3f},
        {"wall run", {-9.0f, 5.2f, 34.0f}, -1.5708f, 2.4f, -0.7f, 0.4f},
        {"blink gap", {-33.0f, 8.9f, 25.0f}, 3.0f, 2.4f, -0.8f, 0.2f},
        {"overhead", {-15.0f, 40.0f, 10.0f}, 0.0f, 2 * pi * 7.0f / 8.0f, -1.4f, -0.9f},
    };
    for (const view& v : views) {
        SCOPED_TRACE(v.name);
        EXPECT_GE(expect_trace_agreement("tutorial.glsl", fan(v.eye, v.yaw, v.spread, v.pitch_low, v.pitch_high),
                                         box_tolerance),
                  8);
    }
}

TEST_F(scene_trace, the_menus_closed_form_trace_meets_the_ring_and_every_pillar_where_the_physics_does) {
    const vector3 eye = {0.0f, 4.2f, -8.0f}; // the menu's camera
    std::vector<query_ray> rays;
    // The ring all around its tube's centre line, and its plinth.
    for (int i = 0; i < 12; i++) {
        const float angle = 2.0f * pi * static_cast<float>(i) / 12.0f;
        const vector3 on_ring = {-4.0f + 6.0f * std::cos(angle), 6.8f + 6.0f * std::sin(angle), 34.0f};
        rays.push_back({eye, 0.0f, direction_to(eye, on_ring), 0.0f});
    }
    rays.push_back({eye, 0.0f, direction_to(eye, {-4.0f, 0.6f, 32.0f}), 0.0f});
    // Open ground, sky, and a ray passing between pillars to the ground beyond.
    rays.push_back({eye, 0.0f, direction_to(eye, {3.0f, 0.0f, 10.0f}), 0.0f});
    rays.push_back({eye, 0.0f, {0.0f, 1.0f, 0.0f}, 0.0f});
    rays.push_back({eye, 0.0f, direction_to(eye, {18.0f, 0.0f, 4.0f}), 0.0f});
    // The inner face of every pillar of both rows at heights from 2 up past the tallest top (about
    // 11.5), so that the rays near each pillar's top land on it or pass over it alike.
    for (float height : {2.0f, 5.0f, 6.5f, 8.0f, 9.5f, 11.0f}) {
        for (int cell = 0; cell < 8; cell++) {
            const float z = 8.0f * static_cast<float>(cell);
            rays.push_back({eye, 0.0f, direction_to(eye, {-13.0f, height, z}), 0.0f});
            rays.push_back({eye, 0.0f, direction_to(eye, {13.0f, height, z}), 0.0f});
        }
    }
    // From the course's finish, beyond the left row, across both rows and the ring.
    const vector3 finish = course_finish.eye;
    for (const vector3 target : {vector3{-14.0f, 3.0f, 16.0f}, vector3{14.0f, 3.0f, 40.0f}, vector3{14.0f, 6.0f, 56.0f},
                                 vector3{2.0f, 6.8f, 34.0f}, vector3{-4.0f, 12.8f, 34.0f}}) {
        rays.push_back({finish, 0.0f, direction_to(finish, target), 0.0f});
    }
    EXPECT_GE(expect_trace_agreement("menu.glsl", rays, ring_tolerance), 60);
    EXPECT_GE(expect_trace_agreement("menu.glsl", fan(eye, -0.3f, 2.0f, -0.5f, 0.4f), ring_tolerance), 8);
    EXPECT_GE(expect_trace_agreement("menu.glsl", fan(finish, 0.4f, 2.0f, -0.3f, 0.3f), ring_tolerance), 8);
}

TEST_F(scene_trace, the_worked_example_is_the_same_world_for_the_picture_and_the_physics) {
    const std::vector<pose> poses = {
        {"the courses' start", {0.0f, 3.7f, -12.0f}, 0.0f, 0.0f},
        {"beside the wall", {5.0f, 3.7f, 10.0f}, 0.1f, 0.0f},
        {"above the plaza", {20.0f, 14.0f, -15.0f}, -0.6f, -0.35f},
        {"under the arch", {0.0f, 3.0f, 55.0f}, pi, 0.1f},
    };
    expect_agreement("examples/plaza.glsl", poses, agreement_rows * agreement_columns / 3);
}

// ---- the cone passes between frames --------------------------------------------------------------

// A frame's march starts where that frame's cone passes found its tiles clear (the fine pass going on
// from the coarse pass's distances). A pose or a scene that changes between frames (a blink's
// teleport, a level switch, a fade passing through a scene drawn without cones) must be drawn from
// its own cones, coarse and fine: the last frame's, from looking at open sky, would let the march
// start beyond the wall now in front of the eye. The last frame of each change is compared with the
// same view drawn with no cones at all (every march from the near distance).
TEST_F(scene_trace, a_view_is_drawn_from_its_own_frames_cones_whatever_the_last_frame_showed) {
    test_write_file(tree.src_gl3 + "/scenes/distances.glsl", distance_scene);
    struct view {
        std::string scene_file;
        pose p;
    };
    const view plaza_sky = {"examples/plaza.glsl", {"looking up", {0.0f, 3.7f, -12.0f}, 0.0f, 0.9f}};
    const view plaza_wall = {"examples/plaza.glsl", {"at the wall", {4.0f, 3.7f, 20.0f}, pi / 2.0f, 0.0f}};
    const view distances_sky = {"distances.glsl", {"looking up", {0.0f, 1.7f, 0.0f}, 0.0f, 0.9f}};
    const view tutorial_start = {"tutorial.glsl", {"the start", {0.0f, 3.7f, -12.0f}, 0.0f, -0.1f}};
    struct change {
        const char* name;
        std::vector<view> frames; // drawn one after the other; the last is checked
    };
    const std::vector<change> changes = {
        {"a teleport", {plaza_sky, plaza_wall}},
        {"a level switch", {distances_sky, plaza_wall}},
        {"a switch through a scene without cones", {plaza_sky, tutorial_start, plaza_wall}},
    };
    const float radius_per_unit = agreement_radius_per_unit();
    for (const change& c : changes) {
        SCOPED_TRACE(c.name);
        uint32_t probe = 0;
        pass_programs passes = {};
        uint32_t query = 0;
        for (const view& v : c.frames) {
            glDeleteProgram(probe);
            graphics_pass_programs_delete(passes);
            glDeleteProgram(query);
            const std::string scene_path = "../src_gl3/scenes/" + v.scene_file;
            probe = agreement_probe_program(render_source(tree, v.scene_file));
            ASSERT_NE(probe, 0u);
            passes = graphics_pass_programs(probe, scene_path.c_str());
            query = gl_support_query_program(scene_path.c_str());
            use_level(probe, query, passes);
            look_from(v.p);
            if (&v != &c.frames.back()) {
                graphics_start_frame();
                graphics_render();
            }
        }
        EXPECT_NE(passes.coarse, 0u) << "the last view is marched after the coarse cone pass";
        EXPECT_NE(passes.fine, 0u) << "and after the fine one";
        const agreement_report drawn = agreement_check(probe); // the first frame of the last view
        use_level(probe, query);
        const agreement_report fresh = agreement_check(probe);
        size_t same = 0;
        for (size_t i = 0; i < drawn.samples.size(); i++) {
            const agreement_sample& d = drawn.samples[i];
            const agreement_answer& f = fresh.samples[i].picture;
            same += agreement_agree(f, d.picture, d.ray.direction, radius_per_unit) ? 1 : 0;
        }
        const double sampled = static_cast<double>(drawn.samples.size());
        EXPECT_GE(static_cast<double>(same), agreement_needed * sampled) << "as drawn without cones";
        EXPECT_GE(agreement_share(drawn), agreement_needed) << "as the physics meets it";
        EXPECT_GE(drawn.hits, static_cast<uint32_t>(agreement_rows * agreement_columns / 2))
            << "the wall fills the view";
        glDeleteProgram(probe);
        graphics_pass_programs_delete(passes);
        // The colours too, since the coarse cone pass also carries the shadows the pixels share: the last view
        // drawn right after the change is the same picture as that view drawn again after itself.
        const std::string last_path = "../src_gl3/scenes/" + c.frames.back().scene_file;
        const uint32_t render = gl_support_render_program(last_path.c_str());
        passes = graphics_pass_programs(render, last_path.c_str());
        use_level(render, query, passes);
        std::vector<float> pictures[2];
        for (std::vector<float>& picture : pictures) {
            graphics_start_frame();
            graphics_render();
            picture = gl_support_read_texture(fbo_texture, static_cast<int>(gsettings.framebuffer_size.x),
                                              static_cast<int>(gsettings.framebuffer_size.y));
        }
        size_t differing = 0;
        for (size_t i = 0; i < pictures[0].size(); i++) {
            differing += std::fabs(pictures[0][i] - pictures[1][i]) > colour_tolerance ? 1 : 0;
        }
        EXPECT_EQ(differing, 0u) << "colour channels that differ from the view drawn again";
        glDeleteProgram(render);
        graphics_pass_programs_delete(passes);
        glDeleteProgram(query);
    }
}

// ---- marched walls on a ground plane -------------------------------------------------------------

// The picture's trace() along each ray, drawn by the real render pass (so the pixel radius and the
// far distance are the frame's own) with ray i answered in column i of the frame's bottom row.
std::vector<answer> picture_answers(const test_tree& tree, const std::string& scene_file,
                                    const std::vector<query_ray>& rays) {
    const std::string source = agreement_probe_source(render_source(tree, scene_file), (ray_table(rays) +
                               "void main() {\n"
                               "    int i = probe_ray();\n"
                               "    vec4 hit = trace(probe_origin[i], probe_direction[i]);\n"
                               "    frag_color = hit.x < ray_limits.y ? hit : vec4(0.0);\n"
                               "}\n").c_str());
    const uint32_t probe = program_create(shader_load("../src_gl3/post.vp", GL_VERTEX_SHADER), shader_none,
                                          shader_create(source.c_str(), GL_FRAGMENT_SHADER));
    current_level->render_program = probe;
    graphics_start_frame();
    graphics_render();
    current_level->render_program = 0;
    glDeleteProgram(probe);
    const std::vector<float> pixels = gl_support_read_texture(
        fbo_texture, static_cast<int>(gsettings.framebuffer_size.x), static_cast<int>(gsettings.framebuffer_size.y));
    std::vector<answer> answers;
    for (size_t i = 0; i < rays.size(); i++) {
        const float* texel = &pixels[i * 4];
        answers.push_back({texel[0], {texel[1], texel[2], texel[3]}});
    }
    return answers;
}

// The physics test scene is marched (it has no closed-form trace) and declares its floor as the
// ground plane, which ends the march; its walls stand on it. A stretched step toward the base of a
// wall can land beyond both the wall and the ground behind it: the picture must still find the wall
// there, where the physics' plain march does, from near and far, head on and at a slant.
TEST_F(scene_trace, a_marched_wall_on_the_ground_plane_is_met_down_to_its_base) {
    test_write_file(tree.src_gl3 + "/scenes/physics_test.glsl", physics_scene_text);
    use_level(0, gl_support_query_program(physics_scene_path));
    struct sight {
        vector3 eye;
        vector3 target; // on a wall's face, just above the ground line
    };
    std::vector<sight> sights;
    for (const float height : {0.02f, 0.1f, 0.3f}) {
        for (const float x : {-7.0f, -2.0f, 0.0f, 3.0f, 7.5f}) {
            sights.push_back({{0.0f, 1.7f, 0.0f}, {x, height, wall_a_face_z}}); // the reported view
        }
        sights.push_back({{0.0f, 1.7f, -45.0f}, {1.0f, height, wall_a_face_z}});  // from far off
        sights.push_back({{2.0f, 0.5f, 7.0f}, {-1.0f, height, wall_a_face_z}});   // from close by
        sights.push_back({{-25.0f, 1.7f, 2.0f}, {6.0f, height, wall_a_face_z}});  // slanting across wall A
        sights.push_back({{0.0f, 1.7f, 0.0f}, {wall_b_face_x, height, 30.0f}});   // slanting onto wall B
        sights.push_back({{12.0f, 0.4f, -35.0f}, {wall_b_face_x, height, 35.0f}}); // low, grazing wall B
    }
    std::vector<query_ray> rays;
    for (const sight& s : sights) {
        rays.push_back({s.eye, 0.0f, direction_to(s.eye, s.target), 0.0f});
    }
    const std::vector<answer> physics = agreement_physics_answers(rays);
    const std::vector<answer> picture = picture_answers(tree, "physics_test.glsl", rays);
    const float radius_per_unit = agreement_radius_per_unit();
    for (size_t i = 0; i < rays.size(); i++) {
        const vector3 d = rays[i].direction;
        SCOPED_TRACE("ray " + std::to_string(i) + " (" + std::to_string(d.x) + ", " + std::to_string(d.y) + ", " +
                     std::to_string(d.z) + ")");
        const answer& a = physics[i];
        const answer& b = picture[i];
        ASSERT_GT(a.distance, 0.0f);
        ASSERT_LT(std::fabs(a.normal.y), 0.1f) << "the physics meets the wall";
        const float slope = std::fabs(dot3(a.normal, d));
        EXPECT_NEAR(b.distance, a.distance,
                    agreement_distance_floor + agreement_footprints_allowed * radius_per_unit * a.distance / slope);
        EXPECT_GT(dot3(a.normal, b.normal), agreement_normal_min_dot)
            << "picture normal " << b.normal.x << ", " << b.normal.y << ", " << b.normal.z;
    }
}

// ---- marched detail and shadows -----------------------------------------------------------------

// Nothing to trace in closed form, only a ball of radius 1 as detail, 10 ahead of the eye; no
// ground. Red, so its pixels stand out against the blue sky.
constexpr const char* marched_scene = R"(// marched detail scene
#define SCENE_HAS_BOUNDS
const vec3 scene_bounds_min = vec3(-2.0, 3.0, 8.0);
const vec3 scene_bounds_max = vec3(2.0, 7.0, 12.0);
const vec3 ball_centre = vec3(0.0, 5.0, 10.0);

#define SCENE_HAS_DETAIL
const vec3 scene_detail_min = ball_centre - 1.0;
const vec3 scene_detail_max = ball_centre + 1.0;

float scene_detail(vec3 p) {
    return sd_sphere(p - ball_centre, 1.0);
}

float scene(vec3 p) {
    return scene_detail(p);
}

#define SCENE_HAS_TRACE
vec4 scene_trace(vec3 origin, vec3 direction) {
    return vec4(sdf_infinity, 0.0, 1.0, 0.0);
}

#define SCENE_HAS_SHADOW
float scene_shadow(vec3 origin, vec3 direction, float penumbra) {
    return 1.0;
}

#define SCENE_HAS_ALBEDO
vec3 scene_albedo(vec3 p, vec3 n) {
    return vec3(1.0, 0.0, 0.0);
}
)";

TEST_F(scene_trace, the_kernel_marches_the_detail_the_trace_leaves_out) {
    test_write_file(tree.src_gl3 + "/scenes/marched.glsl", marched_scene);
    use_level(gl_support_render_program("../src_gl3/scenes/marched.glsl"), 0);
    gcamera = {{0.0f, 3.3f, 0.0f}, 0.0f, 0.0f, 0.0f, 0.0f}; // eye at (0, 5, 0), looking along +z
    graphics_start_frame();
    graphics_render();
    const int w = static_cast<int>(gsettings.framebuffer_size.x);
    const int h = static_cast<int>(gsettings.framebuffer_size.y);
    const std::vector<float> pixels = gl_support_read_texture(fbo_texture, w, h);
    const auto at = [&](int dx, int dy) { return &pixels[(static_cast<size_t>(h / 2 + dy) * w + (w / 2 + dx)) * 4]; };
    // The ball spans asin(1 / 10) around the view's centre: 1.6 tan(0.1002) of the half-height, 38.6
    // pixels. Inside it is red, outside is sky.
    for (const int offset : {0, 30, -30}) {
        SCOPED_TRACE(offset);
        EXPECT_GT(at(offset, 0)[0], at(offset, 0)[2] * 1.5f) << "ball";
        EXPECT_GT(at(0, offset)[0], at(0, offset)[2] * 1.5f) << "ball";
    }
    for (const int offset : {48, -48}) {
        SCOPED_TRACE(offset);
        EXPECT_GT(at(offset, 0)[2], at(offset, 0)[0]) << "sky";
        EXPECT_GT(at(0, offset)[2], at(0, offset)[0]) << "sky";
    }
    // Its normals follow the surface: the side toward the sun (behind the eye, up, and toward -x,
    // which is the screen's right here) is lit, the far side only by the sky.
    EXPECT_GT(at(22, 22)[0], at(-22, -22)[0] * 1.5f);
}

// A wall 4 high across x = -5..5 at z = 0 on open ground, in grey. The sun stands behind it (toward
// -z, up and toward -x), so its shadow falls on the ground at z = 0.5 to about 6. Shadows come from
// the closed-form box, from none at all, or, without a shadow part, from marching scene(); shared
// also leaves out the trace, so that the picture marches the wall and the coarse cone pass's tiles share
// their shadows with the pixels around them.
enum class shadow_kind { box, none, marched, shared };

std::string walled_scene(shadow_kind shadows) {
    std::string text = R"(// walled scene
#define SCENE_HAS_BOUNDS
const vec3 scene_bounds_min = vec3(-6.0, -1.0, -1.0);
const vec3 scene_bounds_max = vec3(6.0, 5.0, 1.0);
#define SCENE_HAS_GROUND
const float scene_ground = 0.0;
const vec3 wall_min = vec3(-5.0, 0.0, -0.5);
const vec3 wall_max = vec3(5.0, 4.0, 0.5);

float scene(vec3 p) {
    return sd_box_bound(p, wall_min, wall_max);
}

#define SCENE_HAS_ALBEDO
vec3 scene_albedo(vec3 p, vec3 n) {
    return vec3(0.5);
}
)";
    if (shadows != shadow_kind::shared) {
        text += R"(
#define SCENE_HAS_TRACE
vec4 scene_trace(vec3 origin, vec3 direction) {
    float t = sdf_infinity;
    vec3 faces = vec3(0.0);
    sdf_trace_box(origin, 1.0 / direction, wall_min, wall_max, t, faces);
    return vec4(t, sdf_entry_normal(direction, t, faces));
}
)";
    }
    if (shadows == shadow_kind::box) {
        text += R"(
#define SCENE_HAS_SHADOW
float scene_shadow(vec3 origin, vec3 direction, float penumbra) {
    float light = 1.0;
    sdf_shadow_box(origin, 1.0 / direction, wall_min, wall_max, penumbra, light);
    return light;
}
)";
    } else if (shadows == shadow_kind::none) {
        text += R"(
#define SCENE_HAS_SHADOW
float scene_shadow(vec3 origin, vec3 direction, float penumbra) {
    return 1.0;
}
)";
    }
    return text;
}

// Where a world point shows in the scene texture: the view ray through a pixel is forward times the
// focal length plus side and up times the pixel's offset from the centre in half-heights.
const float* pixel_showing(const std::vector<float>& pixels, vector3 point) {
    vector3 forward, up, side;
    camera_calculate_view_matrix(&forward, &up, &side);
    const vector3 eye = camera_position();
    const vector3 to = {point.x - eye.x, point.y - eye.y, point.z - eye.z};
    const float depth = dot3(to, forward);
    const float w = gsettings.framebuffer_size.x;
    const float h = gsettings.framebuffer_size.y;
    const int x = static_cast<int>((agreement_focal_length * dot3(to, side) / depth * h + w) * 0.5f);
    const int y = static_cast<int>((agreement_focal_length * dot3(to, up) / depth * h + h) * 0.5f);
    return &pixels[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
}

TEST_F(scene_trace, walls_cast_the_suns_shadow_on_the_ground_in_closed_form_or_marched) {
    // Looking from behind the shadow toward the wall, down onto the ground.
    use_level(0, 0);
    gcamera = {{2.0f, 0.8f, 14.0f}, -0.35f, pi, 0.0f, 0.0f};
    const vector3 shaded = {2.0f, 0.0f, 3.0f};  // the ray toward the sun meets the wall 1.8 up
    const vector3 sunlit = {2.0f, 0.0f, 10.0f}; // the ray toward the sun passes 2.7 over it
    const int w = static_cast<int>(gsettings.framebuffer_size.x);
    const int h = static_cast<int>(gsettings.framebuffer_size.y);
    struct shadow_case {
        shadow_kind kind;
        const char* name;
    };
    for (const shadow_case c : {shadow_case{shadow_kind::box, "box"}, shadow_case{shadow_kind::marched, "marched"},
                                shadow_case{shadow_kind::shared, "shared by the coarse cone pass's tiles"},
                                shadow_case{shadow_kind::none, "none"}}) {
        SCOPED_TRACE(c.name);
        const char* scene_path = "../src_gl3/scenes/walled.glsl";
        test_write_file(tree.src_gl3 + "/scenes/walled.glsl", walled_scene(c.kind));
        current_level->render_program = gl_support_render_program(scene_path);
        current_level->passes = graphics_pass_programs(current_level->render_program, scene_path);
        graphics_start_frame();
        graphics_render();
        const std::vector<float> pixels = gl_support_read_texture(fbo_texture, w, h);
        const double ratio = pixel_showing(pixels, shaded)[1] / pixel_showing(pixels, sunlit)[1];
        if (c.kind == shadow_kind::none) {
            EXPECT_GT(ratio, 0.8) << "without shadows both stretches of ground are lit alike";
        } else {
            EXPECT_LT(ratio, 0.6) << "the ground behind the wall lies in its shadow";
        }
    }
}

} // namespace
