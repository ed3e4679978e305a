// tests/gl/render_scene_trace_test.cpp -- the picture sees the world the physics walks in: each shipped
// scene's closed-form intersection (scene_trace) meets the same surfaces as the physics' march of
// scene(), ray for ray; the kernel marches a scene's detail where the trace leaves it out; and boxes
// cast the sun's shadow (scene_shadow)
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/camera.h"
#include "game/levels.h"
#include "physics/physics.h"
#include "render/graphics.h"
#include "render/shaders.h"
#include "tests/support/gl_support.h"

constexpr float query_far = 1000.0f;        // world units: the physics reports nothing beyond this
constexpr float box_tolerance = 2.0e-3f;    // world units: both sides are exact on boxes up to float error
constexpr float ring_tolerance = 2.0e-2f;   // world units: the menu's ring is met by three tracing steps
constexpr float normal_min_dot = 0.99f;
constexpr float pi = 3.14159265f;

struct ray_answer {
    float distance; // 0 for a miss, as the physics reports it
    vector3 normal;
};

static vector3 direction_to(vector3 from, vector3 to) {
    const vector3 d = {to.x - from.x, to.y - from.y, to.z - from.z};
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return {d.x / length, d.y / length, d.z / length};
}

// 32 rays from `eye` on a grid of 8 headings (yaw, radians) by 4 pitches.
static std::vector<query_ray> fan(vector3 eye, float yaw_centre, float yaw_spread, float pitch_low, float pitch_high) {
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

// A fragment shader that answers ray i of `rays` in texel column i the way the picture meets the
// scene: scene_trace, or the ground plane when that is nearer. Written as (distance, normal).
static std::string trace_probe(const test_tree& tree, const std::string& scene, const std::vector<query_ray>& rays) {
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
    return test_read_file(tree.src_gl3 + "/header.glsl") + test_read_file(tree.src_gl3 + "/noise.glsl") +
           test_read_file(tree.src_gl3 + "/sdf.glsl") + test_read_file(tree.src_gl3 + "/scenes/" + scene) +
           "const vec3 probe_origin[" + count + "] = vec3[](" + origins + ");\n" + "const vec3 probe_direction[" +
           count + "] = vec3[](" + directions + ");\n" +
           "void main() {\n"
           "    int i = int(gl_FragCoord.x);\n"
           "    vec3 o = probe_origin[i];\n"
           "    vec3 d = probe_direction[i];\n"
           "    vec4 hit = scene_trace(o, d);\n"
           "    float ground = sdf_ray_ground(o, d, scene_ground);\n"
           "    frag_color = ground < hit.x ? vec4(ground, 0.0, 1.0, 0.0) : hit;\n"
           "}\n";
}

class scene_trace : public testing::Test {
protected:
    void SetUp() override {
        tree = gl_support_start();
        levels_create();
        physics_init();
        ASSERT_TRUE(float_target_create(query_max_rays, 1, GL_NEAREST, &probe_texture, &probe_framebuffer));
    }
    void TearDown() override { gl_support_stop(&tree); }

    // The physics' answers: the scene's query program marching scene().
    static std::vector<ray_answer> physics_answers(const std::string& scene, const std::vector<query_ray>& rays) {
        program_query = gl_support_query_program(("../src_gl3/scenes/" + scene).c_str());
        tov_svector* batch = tov_svector_create(sizeof(query_ray), query_max_rays, malloc, free);
        for (const query_ray& ray : rays) {
            tov_svector_append(batch, &ray);
        }
        tov_svector* results = physics_query_rays(batch);
        std::vector<ray_answer> answers;
        for (uint32_t i = 0; i < tov_svector_size(results); i++) {
            const query_result* r = static_cast<query_result*>(tov_svector_get(results, i));
            answers.push_back({r->distance, r->normal});
        }
        tov_svector_destroy(results);
        tov_svector_destroy(batch);
        return answers;
    }

    // The picture's answers, from the scene's own scene_trace and the ground.
    std::vector<ray_answer> picture_answers(const std::string& scene, const std::vector<query_ray>& rays) const {
        const std::string source = trace_probe(tree, scene, rays);
        const uint32_t probe = program_create(shader_load("../src_gl3/post.vp", GL_VERTEX_SHADER), shader_none,
                                              shader_create(source.c_str(), GL_FRAGMENT_SHADER));
        glBindFramebuffer(GL_FRAMEBUFFER, probe_framebuffer);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(probe);
        glBindVertexArray(post_vao);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        const std::vector<float> row = gl_support_read_texture(probe_texture, query_max_rays, 1);
        std::vector<ray_answer> answers;
        for (size_t i = 0; i < rays.size(); i++) {
            const float* texel = &row[i * 4];
            const bool hit = texel[0] < query_far;
            answers.push_back({hit ? texel[0] : 0.0f, {texel[1], texel[2], texel[3]}});
        }
        return answers;
    }

    // Every ray meets the same surface, at the same distance, facing the same way, or both miss.
    // Returns how many of the rays hit something, so a case can show it is not all sky.
    int expect_agreement(const std::string& scene, const std::vector<query_ray>& rays, float tolerance) const {
        const std::vector<ray_answer> physics = physics_answers(scene, rays);
        const std::vector<ray_answer> picture = picture_answers(scene, rays);
        int hits = 0;
        for (size_t i = 0; i < rays.size(); i++) {
            SCOPED_TRACE(scene + " ray " + std::to_string(i));
            const ray_answer& a = physics[i];
            const ray_answer& b = picture[i];
            EXPECT_NEAR(b.distance, a.distance, tolerance + 1.0e-5f * a.distance);
            if (a.distance > 0.0f && b.distance > 0.0f) {
                hits++;
                const float dot = a.normal.x * b.normal.x + a.normal.y * b.normal.y + a.normal.z * b.normal.z;
                EXPECT_GT(dot, normal_min_dot) << "physics " << a.normal.x << ", " << a.normal.y << ", " << a.normal.z
                                               << "; picture " << b.normal.x << ", " << b.normal.y << ", "
                                               << b.normal.z;
            }
        }
        return hits;
    }

    test_tree tree;
    uint32_t probe_texture = 0;
    uint32_t probe_framebuffer = 0;
};

TEST_F(scene_trace, the_tutorial_is_the_same_course_for_the_picture_and_the_physics) {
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
        const int hits = expect_agreement("tutorial.glsl", fan(v.eye, v.yaw, v.spread, v.pitch_low, v.pitch_high),
                                          box_tolerance);
        EXPECT_GE(hits, 8);
    }
}

TEST_F(scene_trace, the_menu_is_the_same_world_for_the_picture_and_the_physics) {
    const vector3 eye = {0.0f, 4.2f, -8.0f}; // the menu's camera, which never moves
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
    int hits = 0;
    for (size_t first = 0; first < rays.size(); first += query_max_rays) {
        const size_t last = std::min(rays.size(), first + query_max_rays);
        hits += expect_agreement("menu.glsl", std::vector<query_ray>(rays.begin() + first, rays.begin() + last),
                                 ring_tolerance);
    }
    EXPECT_GE(hits, 60);
    EXPECT_GE(expect_agreement("menu.glsl", fan(eye, -0.3f, 2.0f, -0.5f, 0.4f), ring_tolerance), 8);
}

// Nothing to trace in closed form, only a ball of radius 1 as detail, 10 ahead of the eye; the ground
// lies far below. Red, so its pixels stand out against the blue sky.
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
    levels[level_index_tutorial] = level{};
    levels[level_index_tutorial].index = level_index_tutorial;
    levels[level_index_tutorial].render_program = gl_support_render_program("../src_gl3/scenes/marched.glsl");
    current_level = &levels[level_index_tutorial];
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
// -z, up and toward -x), so its shadow falls on the ground at z = 0.5 to about 6.
static std::string walled_scene(bool shadows) {
    return std::string(R"(// walled scene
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

#define SCENE_HAS_TRACE
vec4 scene_trace(vec3 origin, vec3 direction) {
    float t = sdf_infinity;
    vec3 faces = vec3(0.0);
    sdf_trace_box(origin, 1.0 / direction, wall_min, wall_max, t, faces);
    return vec4(t, sdf_entry_normal(direction, t, faces));
}

#define SCENE_HAS_ALBEDO
vec3 scene_albedo(vec3 p, vec3 n) {
    return vec3(0.5);
}

#define SCENE_HAS_SHADOW
float scene_shadow(vec3 origin, vec3 direction, float penumbra) {
)") + (shadows ? R"(    float light = 1.0;
    sdf_shadow_box(origin, 1.0 / direction, wall_min, wall_max, penumbra, light);
    return light;
)"
                          : "    return 1.0;\n") +
           "}\n";
}

// Where a world point shows in the scene texture: the view ray through a pixel is forward times the
// focal length (1.6, as post.vp builds it) plus side and up times the pixel's offset from the centre
// in half-heights.
static const float* pixel_showing(const std::vector<float>& pixels, vector3 point) {
    constexpr float focal_length = 1.6f;
    vector3 forward, up, side;
    camera_calculate_view_matrix(&forward, &up, &side);
    const vector3 eye = camera_position();
    const vector3 to = {point.x - eye.x, point.y - eye.y, point.z - eye.z};
    const auto dot = [](vector3 a, vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    const float depth = dot(to, forward);
    const float w = gsettings.framebuffer_size.x;
    const float h = gsettings.framebuffer_size.y;
    const int x = static_cast<int>((focal_length * dot(to, side) / depth * h + w) * 0.5f);
    const int y = static_cast<int>((focal_length * dot(to, up) / depth * h + h) * 0.5f);
    return &pixels[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
}

TEST_F(scene_trace, boxes_cast_the_suns_shadow_on_the_ground) {
    // Looking from behind the shadow toward the wall, down onto the ground.
    levels[level_index_tutorial] = level{};
    levels[level_index_tutorial].index = level_index_tutorial;
    current_level = &levels[level_index_tutorial];
    gcamera = {{2.0f, 0.8f, 14.0f}, -0.35f, pi, 0.0f, 0.0f};
    const vector3 shaded = {2.0f, 0.0f, 3.0f};  // the ray toward the sun meets the wall 1.8 up
    const vector3 sunlit = {2.0f, 0.0f, 10.0f}; // the ray toward the sun passes 2.7 over it
    const int w = static_cast<int>(gsettings.framebuffer_size.x);
    const int h = static_cast<int>(gsettings.framebuffer_size.y);
    double ratio[2] = {0.0, 0.0};
    for (const bool shadows : {true, false}) {
        test_write_file(tree.src_gl3 + "/scenes/walled.glsl", walled_scene(shadows));
        current_level->render_program = gl_support_render_program("../src_gl3/scenes/walled.glsl");
        graphics_start_frame();
        graphics_render();
        const std::vector<float> pixels = gl_support_read_texture(fbo_texture, w, h);
        ratio[shadows ? 0 : 1] = pixel_showing(pixels, shaded)[1] / pixel_showing(pixels, sunlit)[1];
    }
    EXPECT_LT(ratio[0], 0.6) << "the ground behind the wall lies in its shadow";
    EXPECT_GT(ratio[1], 0.8) << "without shadows both stretches of ground are lit alike";
}
