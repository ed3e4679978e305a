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
#include "render/graphics.h"
#include "render/shaders.h"
#include "tests/gl/physics_test_scene.h"
#include "tests/support/gl_support.h"

namespace {

constexpr float picture_far = 100.0f;     // the scene pass's far distance: the haze ends the picture there
constexpr float focal_length = 1.6f;      // as post.vp builds the view rays
constexpr double agreement_needed = 0.995; // share of sampled pixels whose surfaces must agree
constexpr int sample_columns = 40;        // pixels sampled per pose: a grid across the frame
constexpr int sample_rows = 24;
constexpr float footprints_allowed = 2.0f; // picture and physics may differ by this many pixel radii
constexpr float least_slope = 0.002f;     // cosine below which a ray counts as running along a surface
constexpr float grazing = 0.2f;           // cosine below which a surface is grazed
constexpr float edge_reach = 2.0f;        // pixel radii a straddled edge may lie off the pixel's ray
constexpr double edges_allowed = 0.02;    // share of the samples that may agree only on such an edge
constexpr float distance_floor = 0.01f;   // world units always allowed
constexpr float normal_min_dot = 0.9f;    // hits agreeing in distance must face alike where not grazed
constexpr float pi = 3.14159265f;

// The picture's first surface through every pixel: the real scene assembly with the kernel's own
// main set aside and one that writes trace()'s answer, (distance, normal), or zeros for none.
constexpr const char* probe_main = R"(
void main() {
    vec4 hit = trace(eye_position, normalize(pixel_ray));
    frag_color = hit.x < ray_limits.y ? hit : vec4(0.0);
}
)";

struct pose {
    const char* name;
    vector3 eye;   // world units
    float yaw;     // radians, 0 looks along +z
    float pitch;   // radians
};

struct answer {
    float distance; // 0 for nothing within the picture's reach
    vector3 normal;
};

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

// The scene and the kernel with its main set aside, so that a probe's own main can call trace().
std::string kernel_source(const test_tree& tree, const std::string& scene_file) {
    std::string kernel = test_read_file(tree.src_gl3 + "/kernel.glsl");
    const std::string main_signature = "void main()";
    kernel.replace(kernel.find(main_signature), main_signature.size(), "void kernel_main()");
    return scene_source(tree, scene_file) + kernel;
}

std::string probe_source(const test_tree& tree, const std::string& scene_file) {
    return kernel_source(tree, scene_file) + probe_main;
}

// The tutorial's level slot as a plain level showing `render_program` and querying `query_program`;
// nothing is allocated for it, so there is nothing to release.
void use_level(uint32_t render_program, uint32_t query_program) {
    levels[level_index_tutorial] = level{};
    levels[level_index_tutorial].index = level_index_tutorial;
    levels[level_index_tutorial].render_program = render_program;
    levels[level_index_tutorial].query_program = query_program;
    current_level = &levels[level_index_tutorial];
    level_next = current_level;
    program_query = query_program;
}

void look_from(const pose& p) {
    gcamera = {{p.eye.x, p.eye.y - camera_eye_height, p.eye.z}, p.pitch, p.yaw, 0.0f, 0.0f};
}

// The view ray through the centre of pixel (x, y), y from the bottom, as post.vp builds it.
vector3 pixel_direction(int x, int y) {
    vector3 forward, up, side;
    camera_calculate_view_matrix(&forward, &up, &side);
    const float w = gsettings.framebuffer_size.x;
    const float h = gsettings.framebuffer_size.y;
    const float u = (2.0f * (static_cast<float>(x) + 0.5f) - w) / h;
    const float v = (2.0f * (static_cast<float>(y) + 0.5f) - h) / h;
    return normalised({forward.x * focal_length + side.x * u + up.x * v, forward.y * focal_length + side.y * u + up.y * v,
                       forward.z * focal_length + side.z * u + up.z * v});
}

std::vector<answer> physics_answers(const std::vector<query_ray>& rays) {
    std::vector<answer> answers;
    for (size_t first = 0; first < rays.size(); first += query_max_rays) {
        tov_svector* batch = tov_svector_create(sizeof(query_ray), query_max_rays, malloc, free);
        for (size_t i = first; i < std::min(rays.size(), first + query_max_rays); i++) {
            tov_svector_append(batch, &rays[i]);
        }
        tov_svector* results = physics_query_rays(batch);
        for (uint32_t i = 0; i < tov_svector_size(results); i++) {
            const query_result* r = static_cast<query_result*>(tov_svector_get(results, i));
            answers.push_back({r->distance, r->normal});
        }
        tov_svector_destroy(results);
        tov_svector_destroy(batch);
    }
    return answers;
}

// Whether the picture's answer b shows the surface the physics' answer a meets along a ray. A
// marched picture stops within a pixel's radius of a surface, which along a ray grazing it (the
// physics' surface or the picture's) reaches farther; the physics' hits beyond the picture's reach
// count as none, up to that allowance. Where neither surface is grazed, both must face alike too.
bool agree(const answer& a, const answer& b, vector3 direction, float radius_per_unit) {
    const float slope_a = a.distance > 0.0f ? std::fabs(dot3(a.normal, direction)) : 1.0f;
    const float slope_b = b.distance > 0.0f ? std::fabs(dot3(b.normal, direction)) : 1.0f;
    const float slope = std::max(std::min(slope_a, slope_b), least_slope);
    const auto allowed = [&](float distance) {
        return distance_floor + footprints_allowed * radius_per_unit * distance / slope;
    };
    if (b.distance == 0.0f) {
        return a.distance == 0.0f || a.distance > picture_far - allowed(picture_far);
    }
    if (a.distance == 0.0f) {
        return false;
    }
    const bool facing_alike = slope < grazing || dot3(a.normal, b.normal) > normal_min_dot;
    return std::fabs(a.distance - b.distance) <= allowed(a.distance) && facing_alike;
}

// The view from the current camera: the rays through a grid of pixels, each with the picture's answer.
struct view_samples {
    std::vector<query_ray> rays;
    std::vector<answer> picture;
};

view_samples sample_view() {
    const int w = static_cast<int>(gsettings.framebuffer_size.x);
    const int h = static_cast<int>(gsettings.framebuffer_size.y);
    graphics_start_frame();
    graphics_render();
    const std::vector<float> pixels = gl_support_read_texture(fbo_texture, w, h);
    view_samples samples;
    for (int row = 0; row < sample_rows; row++) {
        for (int column = 0; column < sample_columns; column++) {
            const int x = (2 * column + 1) * w / (2 * sample_columns);
            const int y = (2 * row + 1) * h / (2 * sample_rows);
            samples.rays.push_back({camera_position(), 0.0f, pixel_direction(x, y), 0.0f});
            const float* texel = &pixels[(static_cast<size_t>(y) * w + x) * 4];
            samples.picture.push_back({texel[0], {texel[1], texel[2], texel[3]}});
        }
    }
    return samples;
}

// For samples where the picture shows a surface the physics' ray does not meet there: whether a
// physics ray aimed a little into that surface, no farther off the pixel's ray than edge_reach pixel
// radii, meets it, which tells an edge the pixel straddles from a surface that is not there.
std::vector<bool> on_straddled_edges(const view_samples& samples, const std::vector<size_t>& which,
                                     float radius_per_unit) {
    std::vector<query_ray> into_surface;
    std::vector<float> expected;
    for (const size_t i : which) {
        const float t = samples.picture[i].distance;
        const float inward = edge_reach * radius_per_unit * t;
        const vector3 d = samples.rays[i].direction;
        const vector3 n = samples.picture[i].normal;
        const vector3 to = {d.x * t - n.x * inward, d.y * t - n.y * inward, d.z * t - n.z * inward};
        into_surface.push_back({samples.rays[i].origin, 0.0f, normalised(to), 0.0f});
        expected.push_back(std::sqrt(dot3(to, to)));
    }
    const std::vector<answer> probed = physics_answers(into_surface);
    std::vector<bool> edges;
    for (size_t k = 0; k < which.size(); k++) {
        const answer aimed_at = {expected[k], samples.picture[which[k]].normal};
        edges.push_back(agree(probed[k], aimed_at, into_surface[k].direction, radius_per_unit));
    }
    return edges;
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
        const std::string source = probe_source(tree, scene_file);
        const uint32_t probe = program_create(shader_load("../src_gl3/post.vp", GL_VERTEX_SHADER), shader_none,
                                              shader_create(source.c_str(), GL_FRAGMENT_SHADER));
        use_level(probe, gl_support_query_program(("../src_gl3/scenes/" + scene_file).c_str()));
        const float radius_per_unit = 1.0f / (gsettings.framebuffer_size.y * focal_length);
        for (const pose& p : poses) {
            SCOPED_TRACE(scene_file + " from " + p.name);
            look_from(p);
            const view_samples samples = sample_view();
            const std::vector<answer> physics = physics_answers(samples.rays);
            std::vector<size_t> shown_not_met; // the picture shows a surface the physics' ray misses there
            size_t agreed = 0;
            int hits = 0;
            for (size_t i = 0; i < samples.rays.size(); i++) {
                hits += physics[i].distance > 0.0f && physics[i].distance <= picture_far ? 1 : 0;
                if (agree(physics[i], samples.picture[i], samples.rays[i].direction, radius_per_unit)) {
                    agreed++;
                } else if (samples.picture[i].distance > 0.0f) {
                    shown_not_met.push_back(i);
                } else {
                    print_difference(scene_file, p.name, samples.rays[i].direction, physics[i], samples.picture[i]);
                }
            }
            const std::vector<bool> edges = on_straddled_edges(samples, shown_not_met, radius_per_unit);
            size_t edge_count = 0;
            for (size_t k = 0; k < shown_not_met.size(); k++) {
                const size_t i = shown_not_met[k];
                edge_count += edges[k] ? 1 : 0;
                if (!edges[k]) {
                    print_difference(scene_file, p.name, samples.rays[i].direction, physics[i], samples.picture[i]);
                }
            }
            agreed += edge_count;
            const double sampled = static_cast<double>(samples.rays.size());
            std::printf("%s from %s: %zu of %zu sampled pixels agree (%zu of them on an edge within the pixel), %d "
                        "show a surface\n",
                        scene_file.c_str(), p.name, agreed, samples.rays.size(), edge_count, hits);
            EXPECT_GE(static_cast<double>(agreed), agreement_needed * sampled);
            EXPECT_LE(static_cast<double>(edge_count), edges_allowed * sampled);
            EXPECT_GE(hits, least_hits);
        }
    }

    // Every ray meets the same surface in the scene's closed-form trace as in the physics' march, at
    // the same distance, facing the same way, or both miss. Returns how many of the rays hit.
    int expect_trace_agreement(const std::string& scene, const std::vector<query_ray>& rays, float tolerance) const {
        use_level(0, gl_support_query_program(("../src_gl3/scenes/" + scene).c_str()));
        int hits = 0;
        for (size_t first = 0; first < rays.size(); first += query_max_rays) {
            const std::vector<query_ray> batch(rays.begin() + first,
                                               rays.begin() + std::min(rays.size(), first + query_max_rays));
            const std::vector<answer> physics = physics_answers(batch);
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
    expect_agreement("distances.glsl", poses, sample_rows * sample_columns / 3);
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
    expect_agreement("tutorial.glsl", poses, sample_rows * sample_columns / 4);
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
         {"the start", {0.0f, 21.7f, -12.0f}, 0.0f, -0.1f},
         {"the first wall run", {0.0f, 20.2f, 96.0f}, 0.0f, -0.1f},
         {"the wall to jump off", {0.0f, 17.7f, 150.0f}, 0.0f, 0.0f},
         {"below the high face", {-6.0f, 20.9f, 160.0f}, 0.0f, 0.3f},
         {"the drop", {-6.0f, 30.9f, 181.0f}, 0.0f, -0.45f},
         {"the second wall run", {-6.0f, 21.2f, 210.0f}, 0.0f, -0.1f},
         {"the finish", {-6.0f, 28.9f, 267.0f}, pi, -0.2f},
         {"high above", {10.0f, 45.0f, 150.0f}, -0.58f, -0.81f},
     },
     {
         {"the runway's first gap", {0.0f, 21.7f, 29.0f}, 0.0f, -0.2f},
         {"the first wall run", {0.0f, 20.0f, 88.0f}, 0.0f, 0.0f},
         {"the corridor", {0.0f, 17.7f, 145.0f}, 0.0f, 0.0f},
         {"the second wall run", {-6.0f, 21.0f, 200.0f}, 0.0f, 0.0f},
     }},
};

TEST_F(scene_trace, every_course_is_the_same_course_for_the_picture_and_the_physics) {
    for (const course_views& c : shipped_courses) {
        expect_agreement(c.scene, c.poses, sample_rows * sample_columns / 4);
        for (const pose& f : c.fans) {
            SCOPED_TRACE(std::string(c.scene) + " fan at " + f.name);
            EXPECT_GE(expect_trace_agreement(c.scene, fan(f.eye, f.yaw, 2.4f, f.pitch - 0.5f, f.pitch + 0.5f), box_tolerance), 8);
        }
    }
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
    expect_agreement("menu.glsl", poses, sample_rows * sample_columns / 4);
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
    expect_agreement("examples/plaza.glsl", poses, sample_rows * sample_columns / 3);
}

// ---- marched walls on a ground plane -------------------------------------------------------------

// The picture's trace() along each ray, drawn by the real render pass (so the pixel radius and the
// far distance are the frame's own) with ray i answered in column i of the frame's bottom row.
std::vector<answer> picture_answers(const test_tree& tree, const std::string& scene_file,
                                    const std::vector<query_ray>& rays) {
    const std::string source = kernel_source(tree, scene_file) + ray_table(rays) +
                               "void main() {\n"
                               "    int i = probe_ray();\n"
                               "    vec4 hit = trace(probe_origin[i], probe_direction[i]);\n"
                               "    frag_color = hit.x < ray_limits.y ? hit : vec4(0.0);\n"
                               "}\n";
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
    const std::vector<answer> physics = physics_answers(rays);
    const std::vector<answer> picture = picture_answers(tree, "physics_test.glsl", rays);
    const float radius_per_unit = 1.0f / (gsettings.framebuffer_size.y * focal_length);
    for (size_t i = 0; i < rays.size(); i++) {
        const vector3 d = rays[i].direction;
        SCOPED_TRACE("ray " + std::to_string(i) + " (" + std::to_string(d.x) + ", " + std::to_string(d.y) + ", " +
                     std::to_string(d.z) + ")");
        const answer& a = physics[i];
        const answer& b = picture[i];
        ASSERT_GT(a.distance, 0.0f);
        ASSERT_LT(std::fabs(a.normal.y), 0.1f) << "the physics meets the wall";
        const float slope = std::fabs(dot3(a.normal, d));
        EXPECT_NEAR(b.distance, a.distance, distance_floor + footprints_allowed * radius_per_unit * a.distance / slope);
        EXPECT_GT(dot3(a.normal, b.normal), normal_min_dot)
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
// the closed-form box, from none at all, or, without a shadow part, from marching scene().
enum class shadow_kind { box, none, marched };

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
)";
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
    const int x = static_cast<int>((focal_length * dot3(to, side) / depth * h + w) * 0.5f);
    const int y = static_cast<int>((focal_length * dot3(to, up) / depth * h + h) * 0.5f);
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
                                shadow_case{shadow_kind::none, "none"}}) {
        SCOPED_TRACE(c.name);
        test_write_file(tree.src_gl3 + "/scenes/walled.glsl", walled_scene(c.kind));
        current_level->render_program = gl_support_render_program("../src_gl3/scenes/walled.glsl");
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
