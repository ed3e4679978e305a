// tests/gl/render_query_kernel_test.cpp -- the query shader answers rays with the distance and normal
// of the first surface, through the real GPU pass, on a scene whose surfaces lie at known places
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "game/levels.h"
#include "physics/physics.h"
#include "tests/support/gl_support.h"

// Ground at y = 0, a wall block x in [2, 3], y in [0, 4], z in [-5, 5], a ball of radius 1 at (-4, 1, 0).
constexpr const char* fixture_scene = R"(// query fixture scene
#define SCENE_HAS_BOUNDS
const vec3 scene_bounds_min = vec3(-10.0, -1.0, -10.0);
const vec3 scene_bounds_max = vec3(10.0, 10.0, 10.0);
#define SCENE_HAS_GROUND
const float scene_ground = 0.0;
const vec3 wall_min = vec3(2.0, 0.0, -5.0);
const vec3 wall_max = vec3(3.0, 4.0, 5.0);
const vec3 ball_centre = vec3(-4.0, 1.0, 0.0);

float scene(vec3 p) {
    return min(sd_box_span(p, wall_min, wall_max), sd_sphere(p - ball_centre, 1.0));
}
)";
// Must name the same file that SetUp writes through tree.src_gl3, here as a path relative to the
// working directory.
constexpr const char* fixture_path = "../src_gl3/scenes/query_fixture.glsl";

constexpr float distance_tolerance = 2.0e-4f; // world units; physics thresholds sit 0.02 apart
// Cosine of about 2.6 degrees, the most a unit normal may lean from the expected one.
constexpr float normal_min_dot = 0.999f;

// A distance of 0 doubles as the mark of a miss, so a hit at distance 0 can't be written as a
// case.
struct ray_case {
    const char* name;
    vector3 origin;
    vector3 direction; // normalised by the test
    float distance;    // expected; 0 for a miss
    vector3 normal;    // expected; ignored for a miss
};

// The vector must not be zero, since its length is the divisor.
static vector3 normalised(vector3 v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / length, v.y / length, v.z / length};
}

// Distances follow from the fixture's geometry. The shallow ray falls 0.1 for each 1 forward, so
// from height 1 it runs 10 forward, and 10 * sqrt(1.01) = 10.049876. The grazing ray closes its
// gap of 0.1 at 0.02 a unit, so it meets the wall after 5 units of z, at z = 1. Tests below pick
// entries 0, 1, 2 and 9 by index, so add new cases at the end.
static const std::vector<ray_case> cases = {
    {"down at the foot probe", {0.0f, 0.3125f, 0.0f}, {0.0f, -1.0f, 0.0f}, 0.3125f, {0.0f, 1.0f, 0.0f}},
    {"down from head height", {0.5f, 1.7f, 0.5f}, {0.0f, -1.0f, 0.0f}, 1.7f, {0.0f, 1.0f, 0.0f}},
    {"into the wall face", {0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 2.0f, {-1.0f, 0.0f, 0.0f}},
    {"onto the wall top", {2.5f, 6.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, 2.0f, {0.0f, 1.0f, 0.0f}},
    {"into the ball", {0.0f, 1.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}, 3.0f, {1.0f, 0.0f, 0.0f}},
    {"diagonal into the wall", {1.0f, 2.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, std::sqrt(2.0f), {-1.0f, 0.0f, 0.0f}},
    {"shallow onto the ground", {0.0f, 1.0f, 0.0f}, {0.0f, -0.1f, -1.0f}, 10.049876f, {0.0f, 1.0f, 0.0f}},
    {"grazing along the wall", {1.9f, 1.0f, -4.0f}, {0.02f, 0.0f, 1.0f}, 5.0009999f, {-1.0f, 0.0f, 0.0f}},
    {"far along the ground", {0.0f, 2.0f, 0.0f}, {0.0f, -0.01f, -1.0f}, 200.01f, {0.0f, 1.0f, 0.0f}},
    {"up into the sky", {0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 0.0f, {}},
    {"level over open ground", {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, 0.0f, {}},
    {"ground beyond far distance", {0.0f, 1.0f, 0.0f}, {0.0f, -0.0005f, -1.0f}, 0.0f, {}},
};

class query_kernel : public testing::Test {
protected:
    // The scene file has to be on disk before the query program is built from its path.
    // program_query is set last, so no earlier step of the set-up can replace the fixture's
    // program.
    void SetUp() override {
        tree = gl_support_start();
        test_write_file(tree.src_gl3 + "/scenes/query_fixture.glsl", fixture_scene);
        levels_create();
        physics_init();
        program_query = gl_support_query_program(fixture_path);
    }
    void TearDown() override {
        levels_unload(); // the course levels' checkpoint arrays
        gl_support_stop(&tree);
    }

    // Sends the rays as one batch and returns the answers in ray order.
    static std::vector<query_result> ask(const std::vector<query_ray>& rays) {
        tov_svector* batch = tov_svector_create(sizeof(query_ray), query_max_rays, malloc, free);
        for (const query_ray& ray : rays) {
            tov_svector_append(batch, &ray);
        }
        tov_svector* answers = physics_query_rays(batch);
        std::vector<query_result> results;
        // Runs to the number of answers, not of rays, so a wrong count reaches the caller, whose
        // size check must come before any indexing.
        for (uint32_t i = 0; i < tov_svector_size(answers); i++) {
            results.push_back(*static_cast<query_result*>(tov_svector_get(answers, i)));
        }
        // The results were copied out by value, so both vectors can be freed here.
        tov_svector_destroy(answers);
        tov_svector_destroy(batch);
        return results;
    }

    // Unit directions make the answered distance a length in world units: (1, 1, 0) from x = 1
    // meets the wall at x = 2 after sqrt(2), not after 1.
    static query_ray ray_of(const ray_case& c) {
        // The spare slots carry garbage, as they may in a real batch.
        return {c.origin, 1.0e9f, normalised(c.direction), -1.0e9f};
    }

    static void expect_answer(const ray_case& c, const query_result& answer) {
        SCOPED_TRACE(c.name);
        // A miss must be zero exactly in all four values; no tolerance applies.
        if (c.distance == 0.0f) {
            EXPECT_EQ(answer.distance, 0.0f);
            EXPECT_EQ(answer.normal.x, 0.0f);
            EXPECT_EQ(answer.normal.y, 0.0f);
            EXPECT_EQ(answer.normal.z, 0.0f);
            return;
        }
        EXPECT_NEAR(answer.distance, c.distance, distance_tolerance);
        const float dot = answer.normal.x * c.normal.x + answer.normal.y * c.normal.y + answer.normal.z * c.normal.z;
        EXPECT_GT(dot, normal_min_dot) << answer.normal.x << ", " << answer.normal.y << ", " << answer.normal.z;
    }

    test_tree tree;
};

TEST_F(query_kernel, answers_each_ray_of_a_batch_with_distance_and_normal) {
    std::vector<query_ray> rays;
    for (const ray_case& c : cases) {
        rays.push_back(ray_of(c));
    }
    const std::vector<query_result> answers = ask(rays);
    // Stops the test on a wrong count, because the loop below indexes answers by case.
    ASSERT_EQ(answers.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        expect_answer(cases[i], answers[i]);
    }
}

TEST_F(query_kernel, a_full_batch_of_32_answers_every_texel) {
    std::vector<query_ray> rays;
    for (uint32_t i = 0; i < query_max_rays; i++) {
        // The 12 cases repeat to fill the batch: slot 12 asks case 0 again and slot 31 asks case
        // 7, so the last texel must hold a real hit.
        rays.push_back(ray_of(cases[i % cases.size()]));
    }
    const std::vector<query_result> answers = ask(rays);
    ASSERT_EQ(answers.size(), query_max_rays);
    for (uint32_t i = 0; i < query_max_rays; i++) {
        expect_answer(cases[i % cases.size()], answers[i]);
    }
}

TEST_F(query_kernel, ray_count_limits_the_answers_and_older_rays_are_ignored) {
    const ray_case& hit = cases[2];
    // Fills every slot with a ray that hits at distance 2, so a stale ray answered later would
    // show as a nonzero texel. These answers are not needed.
    ask(std::vector<query_ray>(query_max_rays, ray_of(hit)));
    // Case 9 is a miss placed in a slot that just held a hit, so its zeros show that the slot was
    // overwritten.
    const std::vector<query_result> answers = ask({ray_of(cases[0]), ray_of(cases[1]), ray_of(cases[9])});
    ASSERT_EQ(answers.size(), 3u);
    expect_answer(cases[0], answers[0]);
    expect_answer(cases[1], answers[1]);
    expect_answer(cases[9], answers[2]);
    // Slots 3..31 of the input block still hold the earlier hits; their texels must stay empty.
    const std::vector<float> row = gl_support_read_texture(query_fbo_texture, query_max_rays, 1);
    for (uint32_t i = 3; i < query_max_rays; i++) {
        // Each texel is four floats with the distance first, so texel 3 starts at row[12].
        EXPECT_EQ(row[i * 4], 0.0f) << "texel " << i;
    }
}

TEST_F(query_kernel, a_ray_starting_inside_a_solid_is_blocked_at_once) {
    // The origin lies midway between the wall's faces at x = 2 and x = 3. The 0 here is no
    // expectation: expect_answer would read it as a miss, so the distance is checked directly
    // below.
    const ray_case inside = {"inside the wall", {2.5f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 0.0f, {}};
    const std::vector<query_result> answers = ask({ray_of(inside)});
    // Must stay above zero, since exactly 0 would report a miss and leave the way open.
    EXPECT_GT(answers[0].distance, 0.0f);
    EXPECT_LT(answers[0].distance, 0.01f);
}
