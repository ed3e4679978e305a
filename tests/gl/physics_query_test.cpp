// tests/gl/physics_query_test.cpp -- the GPU ray-query pass: answers in ray order, full batches, no leaks, failed uploads
#include <cmath>
#include <cstdlib>
#include <vector>
#include <epoxy/gl.h>
#include "render/shaders.h"
#include "tests/gl/physics_test_scene.h"

namespace {

using ::PrintTo;

// Only hits are compared with these tolerances; expect_miss compares with exact zero.
constexpr float distance_tolerance = 1e-3f; // world units
constexpr float normal_tolerance = 1e-3f;

// A distance of 0 doubles as the mark of a miss, so a case cannot expect a real hit at distance 0.
// Because the direction is normalised before it is sent, distance is a length in world units
// whatever the length of the direction written here.
struct ray_case {
    const char* name;
    vector3 origin;
    vector3 direction; // normalised by the test
    float distance;    // expected, 0 for a miss
    vector3 normal;    // expected, (0, 0, 0) for a miss
};

// The vector must not be zero, because its length is the divisor. For example (0, -1, 1) has
// length 1.4142 and becomes (0, -0.7071, 0.7071).
vector3 normalised(vector3 v)
{
    float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / length, v.y / length, v.z / length};
}

// The caller owns the returned batch and has to destroy it, as ask does.
tov_svector* make_batch(const std::vector<query_ray>& rays)
{
    tov_svector* batch = tov_svector_create(sizeof(query_ray), 8, malloc, free);
    for (const query_ray& ray : rays)
        tov_svector_append(batch, &ray);
    return batch;
}

// Sends the rays through physics_query_rays and returns its answers; checks the answer vector's shape.
std::vector<query_result> ask(const std::vector<query_ray>& rays)
{
    tov_svector* batch = make_batch(rays);
    tov_svector* answers = physics_query_rays(batch);
    // These checks do not stop the test, so the callers assert the size of the result themselves
    // before they index into it.
    EXPECT_EQ(tov_svector_size(batch), rays.size()); // the batch is left as it was
    EXPECT_EQ(tov_svector_size(answers), rays.size());
    EXPECT_EQ(answers->element_size, sizeof(query_result));
    // The answer vector has to be created for exactly this many rays and stay in one buffer: 32
    // rays mean base_size 32 and one buffer, although the batch itself was created with 8.
    EXPECT_EQ(answers->base_size, rays.size());
    EXPECT_EQ(answers->buffer_count, 1u);
    // The answers are copied out before both vectors are destroyed, so the result stays valid
    // after the call.
    std::vector<query_result> result;
    for (uint32_t i = 0; i < tov_svector_size(answers); ++i)
        result.push_back(*static_cast<query_result*>(tov_svector_get(answers, i)));
    tov_svector_destroy(answers);
    tov_svector_destroy(batch);
    return result;
}

query_ray ray_of(vector3 origin, vector3 direction)
{
    // Value-initialised, so any member that is not set below is zero instead of indeterminate.
    query_ray ray{};
    ray.origin = origin;
    ray.direction = normalised(direction);
    return ray;
}

// Ray i starts 0.25 * i further from wall A and looks straight at it.
std::vector<query_ray> rays_at_wall_a(uint32_t count)
{
    // Neighbouring rays differ by 0.25 in their expected distance, far more than
    // distance_tolerance, so answers that come back in the wrong order fail. Ray 4 starts at z =
    // -1 and ray 31 at z = -7.75.
    std::vector<query_ray> rays;
    for (uint32_t i = 0; i < count; ++i)
        rays.push_back(ray_of({0.0f, 1.0f, -0.25f * static_cast<float>(i)}, {0.0f, 0.0f, 1.0f}));
    return rays;
}

float wall_a_distance(uint32_t ray)
{
    // Must mirror the start points of rays_at_wall_a: ray 0 expects 10, ray 4 expects 11 and ray
    // 31 expects 17.75.
    return wall_a_face_z + 0.25f * static_cast<float>(ray);
}

void expect_answer(const query_result& answer, float distance, vector3 normal, const char* what)
{
    EXPECT_NEAR(answer.distance, distance, distance_tolerance) << what;
    EXPECT_NEAR(answer.normal.x, normal.x, normal_tolerance) << what;
    EXPECT_NEAR(answer.normal.y, normal.y, normal_tolerance) << what;
    EXPECT_NEAR(answer.normal.z, normal.z, normal_tolerance) << what;
}

void expect_miss(const query_result& answer, const char* what)
{
    // A miss is all zeros exactly, so even a tiny remainder from another ray or pass fails here.
    EXPECT_EQ(answer.distance, 0.0f) << what;
    EXPECT_EQ(answer.normal.x, 0.0f) << what;
    EXPECT_EQ(answer.normal.y, 0.0f) << what;
    EXPECT_EQ(answer.normal.z, 0.0f) << what;
}

const std::vector<ray_case> scene_cases = {
    {"down_from_the_foot_probe", {0.0f, 0.3125f, 0.0f}, {0, -1, 0}, 0.3125f, {0, 1, 0}},
    {"down_from_high_up", {3.0f, 7.5f, -2.0f}, {0, -1, 0}, 7.5f, {0, 1, 0}},
    {"ahead_into_wall_a", {0.0f, 1.0f, 0.0f}, {0, 0, 1}, 10.0f, {0, 0, -1}},
    {"head_height_into_wall_a", {2.0f, 1.7f, 9.0f}, {0, 0, 1}, 1.0f, {0, 0, -1}},
    {"sideways_into_wall_b", {0.0f, 1.0f, 0.0f}, {1, 0, 0}, 20.0f, {-1, 0, 0}},
    {"diagonal_onto_the_floor", {0.0f, 2.0f, 0.0f}, {0, -1, 1}, 2.8284271f, {0, 1, 0}},
    {"at_an_angle_into_wall_a", {0.0f, 1.0f, 6.0f}, {1, 0, 1}, 5.6568542f, {0, 0, -1}},
    {"onto_the_top_of_wall_a", {0.0f, 9.0f, 10.5f}, {0, -1, 0}, 3.0f, {0, 1, 0}},
    {"up_into_the_sky", {0.0f, 1.0f, 0.0f}, {0, 1, 0}, 0.0f, {0, 0, 0}},
    {"level_away_from_the_walls", {0.0f, 1.0f, 0.0f}, {0, 0, -1}, 0.0f, {0, 0, 0}},
};

} // namespace

// Hits and misses travel in one batch, so this also shows that each answer belongs to the ray at
// the same index.
TEST_F(physics_scene_test, rays_answer_distance_and_normal_of_the_first_surface)
{
    std::vector<query_ray> rays;
    for (const ray_case& c : scene_cases)
        rays.push_back(ray_of(c.origin, c.direction));
    std::vector<query_result> answers = ask(rays);
    ASSERT_EQ(answers.size(), scene_cases.size());
    for (size_t i = 0; i < scene_cases.size(); ++i) {
        const ray_case& c = scene_cases[i];
        if (c.distance == 0.0f)
            expect_miss(answers[i], c.name);
        else
            expect_answer(answers[i], c.distance, c.normal, c.name);
    }
}

// With one ray per pass the ray has no neighbours and sits in the first slot, so an answer that
// depended on either would differ from the batch test.
TEST_F(physics_scene_test, each_ray_alone_gets_the_same_answer_as_in_a_batch)
{
    for (const ray_case& c : scene_cases) {
        std::vector<query_result> answers = ask({ray_of(c.origin, c.direction)});
        ASSERT_EQ(answers.size(), 1u);
        if (c.distance == 0.0f)
            expect_miss(answers[0], c.name);
        else
            expect_answer(answers[0], c.distance, c.normal, c.name);
    }
}

TEST_F(physics_scene_test, batch_of_thirty_two_fills_the_whole_row)
{
    std::vector<query_result> answers = ask(rays_at_wall_a(query_max_rays));
    ASSERT_EQ(answers.size(), query_max_rays);
    // The temporary string lives until the end of the full expression, so the pointer from c_str
    // stays valid throughout the call.
    for (uint32_t i = 0; i < query_max_rays; ++i)
        expect_answer(answers[i], wall_a_distance(i), {0, 0, -1}, ("ray " + std::to_string(i)).c_str());
}

// The row is cleared before every pass: neither the texels of a larger batch nor earlier answers of
// the same texels add up with the new ones.
TEST_F(physics_scene_test, answers_never_leak_from_an_earlier_larger_batch)
{
    // Fills every texel of the row with a hit; the answers themselves are not needed. If results
    // added up, ray 0 would then read 20 instead of 10, and the miss in slot 2 would read 10.5
    // instead of 0.
    ask(rays_at_wall_a(query_max_rays));
    std::vector<query_ray> rays = rays_at_wall_a(2);
    rays.push_back(ray_of({0.0f, 1.0f, 0.0f}, {0, 1, 0}));
    std::vector<query_result> answers = ask(rays);
    ASSERT_EQ(answers.size(), 3u);
    expect_answer(answers[0], wall_a_distance(0), {0, 0, -1}, "ray 0");
    expect_answer(answers[1], wall_a_distance(1), {0, 0, -1}, "ray 1");
    expect_miss(answers[2], "ray 2 misses, where the larger batch hit");

    // Texel 0 held a hit at distance 10 in the pass just before, so the first slot is tested for
    // leftovers too.
    answers = ask({ray_of({0.0f, 1.0f, 0.0f}, {0, 1, 0})});
    ASSERT_EQ(answers.size(), 1u);
    expect_miss(answers[0], "single miss");
}

TEST_F(physics_scene_test, pass_leaves_no_program_framebuffer_or_texture_bound)
{
    ask(rays_at_wall_a(7));
    // Starts at -1 so that a query that writes nothing cannot pass for the expected 0.
    GLint program = -1, framebuffer = -1, texture = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    EXPECT_EQ(program, 0);
    EXPECT_EQ(framebuffer, 0);
    EXPECT_EQ(texture, 0);
    EXPECT_EQ(check_gl(), 0u);
}

TEST_F(physics_scene_test, query_objects_have_the_expected_shape)
{
    GLint width = 0, height = 0, format = 0;
    glBindTexture(GL_TEXTURE_2D, query_fbo_texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glBindTexture(GL_TEXTURE_2D, 0);
    // One texel for each ray of a full batch, with four floats to hold the distance and the three
    // components of the normal.
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 1);
    EXPECT_EQ(format, GL_RGBA32F);

    GLint input_size = 0, constant_size = 0;
    glBindBuffer(GL_UNIFORM_BUFFER, query_input_buffer.buffer);
    glGetBufferParameteriv(GL_UNIFORM_BUFFER, GL_BUFFER_SIZE, &input_size);
    glBindBuffer(GL_UNIFORM_BUFFER, query_constant_buffer.buffer);
    glGetBufferParameteriv(GL_UNIFORM_BUFFER, GL_BUFFER_SIZE, &constant_size);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    // 1024 bytes work out at 32 bytes for each of the 32 rays.
    EXPECT_EQ(input_size, 1024);
    EXPECT_EQ(constant_size, 24);
    // The two blocks need different binding points, and 0 is the one the scene pass uses for its
    // own uniform block.
    EXPECT_EQ(query_input_buffer.binding, 1);
    EXPECT_EQ(query_constant_buffer.binding, 2);
    EXPECT_EQ(program_query, levels[level_index_tutorial].query_program);
}

struct failed_map_case {
    const char* name;
    bool constant_buffer; // which buffer is already mapped when the pass starts
};

// Joins the scene fixture with the parameter, so each case gets a fresh context and freshly made
// query objects.
class physics_query_failed_map : public physics_scene_test, public ::testing::WithParamInterface<failed_map_case> {};

// A buffer that cannot be mapped (here: it is mapped already) skips the pass: every ray is a miss,
// nothing is written through a null pointer, and the next pass works again.
TEST_P(physics_query_failed_map, answers_every_ray_as_a_miss)
{
    ask(rays_at_wall_a(4)); // answers in the row that a skipped pass must not hand out
    const ubo& blocked = GetParam().constant_buffer ? query_constant_buffer : query_input_buffer;
    glBindBuffer(GL_UNIFORM_BUFFER, blocked.buffer);
    // The buffer stays mapped during the next pass. OpenGL refuses to map a mapped buffer and
    // returns null, which is the failure wanted here; if this first map failed, the test would
    // prove nothing.
    ASSERT_NE(glMapBuffer(GL_UNIFORM_BUFFER, GL_WRITE_ONLY), nullptr);

    std::vector<query_result> answers = ask(rays_at_wall_a(4));
    ASSERT_EQ(answers.size(), 4u);
    for (const query_result& answer : answers)
        expect_miss(answer, GetParam().name);

    // glUnmapBuffer acts on the bound buffer, and the pass in between may have changed that
    // binding.
    glBindBuffer(GL_UNIFORM_BUFFER, blocked.buffer);
    glUnmapBuffer(GL_UNIFORM_BUFFER);
    // The refused map raised a GL error, which must not be carried into later checks.
    check_gl_drain();
    answers = ask(rays_at_wall_a(4));
    ASSERT_EQ(answers.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i)
        expect_answer(answers[i], wall_a_distance(i), {0, 0, -1}, "after the buffer is free again");
}

// Test names may hold only letters, digits and underscores, so the case names have to keep to
// these.
INSTANTIATE_TEST_SUITE_P(buffers, physics_query_failed_map,
                         ::testing::Values(failed_map_case{"constant_buffer", true},
                                           failed_map_case{"input_buffer", false}),
                         [](const auto& info) { return std::string(info.param.name); });
