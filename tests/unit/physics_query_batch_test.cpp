// tests/unit/physics_query_batch_test.cpp -- a ray batch outside 1 to 32 rays is refused before the GPU is touched
#include <cstdlib>
#include <gtest/gtest.h>
#include "physics/physics.h"

namespace {

tov_svector* batch_of(uint32_t count)
{
    tov_svector* batch = tov_svector_create(sizeof(query_ray), 8, malloc, free);
    for (uint32_t i = 0; i < count; ++i)
        static_cast<query_ray*>(tov_svector_append_empty(batch))->direction = {0.0f, -1.0f, 0.0f};
    return batch;
}

class physics_query_batch_size : public ::testing::TestWithParam<uint32_t> {};

// Runs without a GL context: the refusal must come before any GL call.
TEST_P(physics_query_batch_size, is_refused_with_a_message)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tov_svector* batch = batch_of(GetParam());
    EXPECT_DEATH(physics_query_rays(batch), "a batch holds 1 to 32 rays, this one has " + std::to_string(GetParam()));
    tov_svector_destroy(batch);
}

INSTANTIATE_TEST_SUITE_P(sizes, physics_query_batch_size, ::testing::Values(0u, 33u, 64u));

} // namespace
