// tests/unit/util_stable_array_test.cpp -- stable vector: tier layout, pointer stability, removal, walks, contracts
#include "util/tov_stable_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// ---- counting hooks around malloc and free --------------------------------------------------------

// Owned by the hooks below; reset by each fixture's SetUp.
std::vector<size_t> allocated_sizes; // byte count of every allocation, in order
int releases = 0;                    // deallocator calls
int fail_allocations_from = -1;      // allocation number from which the hook returns null; -1 never

void* counting_alloc(size_t bytes)
{
    if (fail_allocations_from >= 0 && static_cast<int>(allocated_sizes.size()) >= fail_allocations_from)
        return nullptr;
    allocated_sizes.push_back(bytes);
    return malloc(bytes);
}

void counting_free(void* block)
{
    ++releases;
    free(block);
}

class stable_vector : public ::testing::Test {
protected:
    void SetUp() override
    {
        allocated_sizes.clear();
        releases = 0;
        fail_allocations_from = -1;
    }
    tov_svector* make(uint32_t base_size, uint32_t element_size = sizeof(uint32_t))
    {
        return tov_svector_create(element_size, base_size, counting_alloc, counting_free);
    }
    static void fill(tov_svector* vec, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t value = tov_svector_size(vec);
            tov_svector_append(vec, &value);
        }
    }
    static uint32_t at(tov_svector* vec, uint32_t index)
    {
        uint32_t value = 0;
        memcpy(&value, tov_svector_get(vec, index), sizeof value);
        return value;
    }
};

// ---- tier layout ----------------------------------------------------------------------------------

TEST_F(stable_vector, tier_and_offset_of_an_index)
{
    struct layout_case {
        uint32_t base_size, index, tier, offset;
    };
    const layout_case cases[] = {
        {1, 0, 0, 0},   {1, 1, 1, 0},    {1, 5, 5, 0},    {1, 99, 99, 0},                  // one slot a tier
        {2, 0, 0, 0},   {2, 1, 0, 1},    {2, 2, 1, 0},    {2, 5, 1, 3},    {2, 6, 2, 0},   // 2, 4, 8, 16
        {2, 13, 2, 7},  {2, 14, 3, 0},   {2, 29, 3, 15},  {2, 30, 4, 0},
        {8, 0, 0, 0},   {8, 7, 0, 7},    {8, 8, 1, 0},    {8, 71, 1, 63},  {8, 72, 2, 0},  // 8, 64, 512, 4096
        {8, 583, 2, 511}, {8, 584, 3, 0}, {8, 4679, 3, 4095}, {8, 4680, 4, 0},
    };
    for (const layout_case& c : cases) {
        const uint32_t tier = tov__stable_vector_calculate_buffer_index(c.base_size, c.index);
        EXPECT_EQ(tier, c.tier) << "base " << c.base_size << " index " << c.index;
        EXPECT_EQ(tov__stable_vector_calculate_relative_index(c.base_size, tier, c.index), c.offset)
            << "base " << c.base_size << " index " << c.index;
    }
    EXPECT_EQ(tov__stable_vector_tier_capacity(8, 0), 8u);
    EXPECT_EQ(tov__stable_vector_tier_capacity(8, 2), 512u);
    EXPECT_EQ(tov__stable_vector_tier_capacity(3, 3), 81u);
}

// Every element lands in its tier's buffer at its offset, and tiers appear when first reached.
TEST_F(stable_vector, appends_fill_tiers_in_order)
{
    struct growth_case {
        uint32_t base_size, count;
    };
    const growth_case cases[] = {{1, 6}, {2, 31}, {8, 600}};
    for (const growth_case& g : cases) {
        SetUp();
        tov_svector* vec = make(g.base_size);
        for (uint32_t e = 0; e < g.count; ++e) {
            const uint32_t tier = tov__stable_vector_calculate_buffer_index(g.base_size, e);
            auto* slot = static_cast<uint8_t*>(tov_svector_append(vec, &e));
            ASSERT_EQ(vec->buffer_count, tier + 1) << "base " << g.base_size << " element " << e;
            const uint32_t offset = tov__stable_vector_calculate_relative_index(g.base_size, tier, e);
            ASSERT_EQ(slot, static_cast<uint8_t*>(vec->buffers[tier]) + offset * sizeof(uint32_t));
            ASSERT_EQ(tov_svector_get(vec, e), slot);
        }
        EXPECT_EQ(tov_svector_size(vec), g.count);
        for (uint32_t e = 0; e < g.count; ++e)
            ASSERT_EQ(at(vec, e), e);
        tov_svector_destroy(vec);
    }
}

TEST_F(stable_vector, tier_buffers_have_the_tier_capacity)
{
    tov_svector* vec = make(8, 4);
    ASSERT_EQ(allocated_sizes.size(), 1u); // the record only: no tier yet
    EXPECT_EQ(vec->buffer_count, 0u);
    EXPECT_EQ(vec->buffers, nullptr);
    fill(vec, 8);
    ASSERT_EQ(allocated_sizes.size(), 2u);
    EXPECT_EQ(allocated_sizes[1], 8u * 4u);
    fill(vec, 1); // the ninth append opens tier 1 of 64 elements
    ASSERT_EQ(allocated_sizes.size(), 3u);
    EXPECT_EQ(allocated_sizes[2], 64u * 4u);
    EXPECT_EQ(vec->buffer_count, 2u);
    EXPECT_EQ(tov_svector_get(vec, 8), vec->buffers[1]);
    tov_svector_destroy(vec);
}

TEST_F(stable_vector, base_size_one_makes_one_tier_per_element)
{
    tov_svector* vec = make(1);
    for (uint32_t n = 1; n <= 5; ++n) {
        fill(vec, 1);
        EXPECT_EQ(vec->buffer_count, n);
        EXPECT_EQ(allocated_sizes.back(), sizeof(uint32_t));
        EXPECT_EQ(tov_svector_get(vec, n - 1), vec->buffers[n - 1]);
    }
    tov_svector_destroy(vec);
}

TEST_F(stable_vector, pointer_survives_growth)
{
    tov_svector* vec = make(8);
    const uint32_t first = 0xC0FFEE;
    auto* held = static_cast<uint32_t*>(tov_svector_append(vec, &first));
    std::vector<void*> pointers{held};
    for (uint32_t i = 1; i <= 600; ++i)
        pointers.push_back(tov_svector_append(vec, &i));
    EXPECT_EQ(*held, first);
    for (uint32_t i = 1; i <= 600; ++i)
        ASSERT_EQ(tov_svector_get(vec, i), pointers[i]) << i;
    tov_svector_destroy(vec);
}

// ---- removal --------------------------------------------------------------------------------------

TEST_F(stable_vector, remove_swap_moves_the_last_element_into_the_hole)
{
    struct remove_case {
        uint32_t size, index;
        std::vector<uint32_t> after;
    };
    const remove_case cases[] = {
        {5, 2, {0, 1, 4, 3}}, // last element fills the hole
        {5, 4, {0, 1, 2, 3}}, // removing the last copies nothing
        {5, 0, {4, 1, 2, 3}},
        {1, 0, {}},
        {1, 12345, {}}, // size 1 empties whatever index is passed
    };
    for (const remove_case& c : cases) {
        tov_svector* vec = make(2); // small tiers, so the hole and the last element are in different tiers
        fill(vec, c.size);
        const uint32_t tiers = vec->buffer_count;
        tov_svector_remove_swap(vec, c.index);
        ASSERT_EQ(tov_svector_size(vec), c.after.size()) << "size " << c.size << " index " << c.index;
        for (uint32_t i = 0; i < c.after.size(); ++i)
            EXPECT_EQ(at(vec, i), c.after[i]) << "size " << c.size << " index " << c.index << " slot " << i;
        if (c.size == 1) {
            EXPECT_EQ(vec->buffer_count, tiers);
        }
        tov_svector_destroy(vec);
    }
}

TEST_F(stable_vector, last_tier_released_only_when_the_next_slot_leaves_it)
{
    tov_svector* vec = make(2); // tiers of 2, 4 and 8 slots
    fill(vec, 7);
    ASSERT_EQ(vec->buffer_count, 3u);
    void* tier2 = vec->buffers[2];

    tov_svector_remove_swap(vec, 0); // 6 left: index 6, the next free slot, is tier 2's first
    EXPECT_EQ(vec->buffer_count, 3u);
    EXPECT_EQ(releases, 0);
    EXPECT_EQ(vec->buffers[2], tier2);

    tov_svector_remove_swap(vec, 0); // 5 left: the next free slot is in tier 1
    EXPECT_EQ(vec->buffer_count, 2u);
    EXPECT_EQ(releases, 1);

    const size_t allocations = allocated_sizes.size();
    fill(vec, 2); // index 6 re-creates tier 2
    EXPECT_EQ(vec->buffer_count, 3u);
    ASSERT_EQ(allocated_sizes.size(), allocations + 1);
    EXPECT_EQ(allocated_sizes.back(), 8u * sizeof(uint32_t));
    EXPECT_EQ(at(vec, 6), 6u);
    tov_svector_destroy(vec);
}

TEST_F(stable_vector, one_slot_tiers_release_one_tier_as_the_next_slot_moves_back)
{
    tov_svector* vec = make(1); // one slot a tier: every removal frees one tier
    fill(vec, 4);
    ASSERT_EQ(vec->buffer_count, 4u);
    tov_svector_remove_swap(vec, 3); // 3 left: next free is 3, tier 3 is its first slot: kept
    EXPECT_EQ(vec->buffer_count, 4u);
    tov_svector_remove_swap(vec, 0); // 2 left: tier 3 released, tier 2 kept
    EXPECT_EQ(vec->buffer_count, 3u);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(at(vec, 0), 2u);
    EXPECT_EQ(at(vec, 1), 1u);
    tov_svector_destroy(vec);
}

// ---- lifetime -------------------------------------------------------------------------------------

TEST_F(stable_vector, freemem_returns_to_the_fresh_state)
{
    tov_svector* vec = make(2);
    fill(vec, 7); // record, table (realloc), three tiers
    const size_t allocations = allocated_sizes.size();
    tov_svector_freemem(vec);
    EXPECT_EQ(releases, 3 + 1); // three tiers and the table
    EXPECT_EQ(tov_svector_size(vec), 0u);
    EXPECT_EQ(tov_svector_is_empty(vec), 1);
    EXPECT_EQ(vec->buffer_count, 0u);
    EXPECT_EQ(vec->buffers, nullptr);

    fill(vec, 1); // a new table and tier 0
    EXPECT_EQ(vec->buffer_count, 1u);
    ASSERT_EQ(allocated_sizes.size(), allocations + 1);
    EXPECT_EQ(allocated_sizes.back(), 2u * sizeof(uint32_t));
    EXPECT_EQ(at(vec, 0), 0u);
    EXPECT_EQ(tov_svector_is_empty(vec), 0);
    tov_svector_destroy(vec);
    EXPECT_EQ(releases, 4 + 3); // tier 0, the table, the record
}

TEST_F(stable_vector, destroy_releases_everything_it_obtained)
{
    tov_svector* vec = make(3);
    fill(vec, 20); // tiers of 3, 9, 27
    tov_svector_destroy(vec);
    EXPECT_EQ(static_cast<size_t>(releases), allocated_sizes.size() + 1); // hooks' blocks plus the table
}

// ---- walks ----------------------------------------------------------------------------------------

void record_visit(void* element, uint32_t index, void* user)
{
    auto* seen = static_cast<std::vector<std::pair<uint32_t, uint32_t>>*>(user);
    uint32_t value = 0;
    memcpy(&value, element, sizeof value);
    seen->push_back({index, value});
}

int equals_value(void* user, void* element)
{
    uint32_t value = 0;
    memcpy(&value, element, sizeof value);
    return value == *static_cast<uint32_t*>(user) ? 0 : 1;
}

int compare_calls = 0; // owned by count_compare; reset by each test using it

int count_compare(void*, void*)
{
    ++compare_calls;
    return 0;
}

TEST_F(stable_vector, iterate_visits_every_element_in_order_and_stops_at_size)
{
    tov_svector* vec = make(2);
    fill(vec, 9); // tier 2 (8 slots) holds only 3 elements
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    tov_svector_iterate(vec, record_visit, &seen);
    ASSERT_EQ(seen.size(), 9u);
    for (uint32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(seen[i].first, i);
        EXPECT_EQ(seen[i].second, i);
    }
    tov_svector_remove_swap(vec, 8);
    tov_svector_remove_swap(vec, 7);
    tov_svector_remove_swap(vec, 6); // tier 2 kept but empty
    ASSERT_EQ(vec->buffer_count, 3u);
    seen.clear();
    tov_svector_iterate(vec, record_visit, &seen);
    EXPECT_EQ(seen.size(), 6u);
    tov_svector_destroy(vec);
}

TEST_F(stable_vector, find_returns_first_match_among_live_elements)
{
    tov_svector* vec = make(2);
    fill(vec, 10);
    uint32_t wanted = 7;
    EXPECT_EQ(tov_svector_find(vec, &wanted, equals_value), tov_svector_get(vec, 7));
    wanted = 10;
    EXPECT_EQ(tov_svector_find(vec, &wanted, equals_value), nullptr);

    tov_svector_remove_swap(vec, 9); // value 9 stays in its slot's bytes but is past size
    wanted = 9;
    EXPECT_EQ(tov_svector_find(vec, &wanted, equals_value), nullptr);

    const uint32_t duplicate = 3;
    tov_svector_append(vec, &duplicate);
    wanted = 3;
    EXPECT_EQ(tov_svector_find(vec, &wanted, equals_value), tov_svector_get(vec, 3)); // the first of two
    tov_svector_destroy(vec);
}

TEST_F(stable_vector, find_on_empty_vector_never_calls_compare)
{
    tov_svector* vec = make(2);
    compare_calls = 0;
    EXPECT_EQ(tov_svector_find(vec, nullptr, count_compare), nullptr); // no tiers at all
    fill(vec, 1);
    tov_svector_remove_swap(vec, 0); // tier 0 stays allocated
    ASSERT_EQ(vec->buffer_count, 1u);
    EXPECT_EQ(tov_svector_find(vec, nullptr, count_compare), nullptr);
    EXPECT_EQ(compare_calls, 0);
    tov_svector_destroy(vec);
}

// ---- contracts ------------------------------------------------------------------------------------

// glibc's report: "<file>:<line>: <function>: Assertion `<expression>' failed."
std::string assertion_pattern(const char* expression)
{
    std::string escaped;
    for (const char* p = expression; *p; ++p) {
        if (strchr("[]()*+?.^$|\\{}", *p))
            escaped += '\\';
        escaped += *p;
    }
    return "Assertion `" + escaped + "' failed";
}

using stable_vector_death = stable_vector;

TEST_F(stable_vector_death, null_vector_fails_vec)
{
    const std::string pattern = assertion_pattern("vec");
    EXPECT_DEATH(tov_svector_size(nullptr), pattern);
    EXPECT_DEATH(tov_svector_is_empty(nullptr), pattern);
    EXPECT_DEATH(tov_svector_append_empty(nullptr), pattern);
    const uint32_t value = 1;
    EXPECT_DEATH(tov_svector_append(nullptr, &value), pattern);
    EXPECT_DEATH(tov_svector_get(nullptr, 0), pattern);
    EXPECT_DEATH(tov_svector_remove_swap(nullptr, 0), pattern);
    EXPECT_DEATH(tov_svector_iterate(nullptr, record_visit, nullptr), pattern);
    EXPECT_DEATH(tov_svector_find(nullptr, nullptr, count_compare), pattern);
    EXPECT_DEATH(tov_svector_freemem(nullptr), pattern);
    EXPECT_DEATH(tov_svector_destroy(nullptr), pattern);
}

TEST_F(stable_vector_death, index_at_size_fails_bounds)
{
    tov_svector* vec = make(8);
    fill(vec, 3);
    const std::string pattern = assertion_pattern("index < vec->size");
    EXPECT_DEATH(tov_svector_get(vec, 3), pattern);
    EXPECT_DEATH(tov_svector_remove_swap(vec, 3), pattern);
    tov_svector_destroy(vec);
    tov_svector* empty = make(8);
    EXPECT_DEATH(tov_svector_remove_swap(empty, 0), pattern);
    tov_svector_destroy(empty);
}

TEST_F(stable_vector_death, failing_record_allocation_fails_ret)
{
    fail_allocations_from = 0;
    EXPECT_DEATH(make(8), assertion_pattern("ret"));
}

TEST_F(stable_vector_death, failing_tier_allocation_fails_buffer_check)
{
    tov_svector* vec = make(2);
    fill(vec, 2);
    fail_allocations_from = static_cast<int>(allocated_sizes.size()); // the next tier fails
    EXPECT_DEATH(fill(vec, 1), assertion_pattern("vec->buffers[ bi ]"));
    fail_allocations_from = -1;
    tov_svector_destroy(vec);
}

// A record whose size runs ahead of its table (tiers skipped) breaks the append contract.
TEST_F(stable_vector_death, tier_beyond_the_table_fails_table_check)
{
    tov_svector* vec = make(2);
    fill(vec, 1);
    vec->size = 6; // the next append would need tier 2 while the table has one entry
    EXPECT_DEATH(fill(vec, 1), assertion_pattern("bi <= vec->buffer_count"));
    vec->size = 1;
    tov_svector_destroy(vec);
}

} // namespace
