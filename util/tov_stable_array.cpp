// util/tov_stable_array.cpp -- the stable vector: tiers of geometrically growing capacity, never moved
#include "util/tov_stable_array.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// The game builds with NDEBUG, but every precondition here is a contract that must abort with the
// standard assertion report in every build, so assertions stay on in this file.
#undef NDEBUG
#include <cassert>

// ---- types -------------------------------------------------------------------------------------

// One step of a walk over the elements; returns true to stop the walk there.
typedef bool (*visit_fn)(void* element, uint32_t index, void* context);

// What tov_svector_iterate and tov_svector_find hand to each step of the walk.
struct iterate_context {
    void (*callback)(void* element, uint32_t index, void* user);
    void* user;
};

struct find_context {
    int (*compare)(void* user, void* element);
    void* user;
};

static void* walk(tov_svector* vec, visit_fn visit, void* context);
static bool iterate_visit(void* element, uint32_t index, void* context);
static bool find_visit(void* element, uint32_t index, void* context);
static void release_storage(tov_svector* vec);

// ---- public functions --------------------------------------------------------------------------

tov_svector* tov_svector_create(uint32_t element_size, uint32_t base_size, void* (*allocator)(size_t),
                                void (*deallocator)(void*))
{
    // A base size of 0 gives tiers of no capacity: the tier search would never end.
    assert(base_size >= 1);
    tov_svector* ret = static_cast<tov_svector*>(allocator(sizeof(tov_svector)));
    assert(ret);
    ret->buffer_count = 0;
    ret->size = 0;
    ret->base_size = base_size;
    ret->element_size = element_size;
    ret->buffers = NULL;
    ret->allocator = allocator;
    ret->deallocator = deallocator;
    return ret;
}

void tov_svector_destroy(tov_svector* vec)
{
    assert(vec);
    release_storage(vec);
    vec->deallocator(vec);
}

void tov_svector_freemem(tov_svector* vec)
{
    assert(vec);
    release_storage(vec);
    vec->buffers = NULL;
    vec->buffer_count = 0;
    vec->size = 0;
}

void* tov_svector_append_empty(tov_svector* vec)
{
    assert(vec);
    const uint32_t e = vec->size;
    uint32_t bi = 0;
    uint32_t offset = e;
    if (e >= vec->base_size) {
        bi = tov__stable_vector_calculate_buffer_index(vec->base_size, e);
        offset = tov__stable_vector_calculate_relative_index(vec->base_size, bi, e);
    }
    vec->size += 1;
    if (bi > 0)
        assert(bi <= vec->buffer_count);
    if (bi == vec->buffer_count) {
        vec->buffer_count += 1;
        void** ret = static_cast<void**>(realloc(vec->buffers, vec->buffer_count * sizeof(void*)));
        assert(ret);
        vec->buffers = ret;
        vec->buffers[bi] = NULL;
    }
    if (vec->buffers[bi] == NULL)
        vec->buffers[bi] =
            vec->allocator(vec->element_size * tov__stable_vector_tier_capacity(vec->base_size, bi));
    assert(vec->buffers[ bi ]);
    return tov__stable_vector_get_tiered(vec, bi, offset);
}

void* tov_svector_append(tov_svector* vec, const void* element)
{
    void* slot = tov_svector_append_empty(vec);
    memcpy(slot, element, vec->element_size);
    return slot;
}

void* tov_svector_get(tov_svector* vec, uint32_t index)
{
    assert(vec);
    assert(index < vec->size);
    if (index < vec->base_size)
        return tov__stable_vector_get_tiered(vec, 0, index);
    const uint32_t bi = tov__stable_vector_calculate_buffer_index(vec->base_size, index);
    return tov__stable_vector_get_tiered(vec, bi, tov__stable_vector_calculate_relative_index(vec->base_size, bi, index));
}

// The last tier is released only once the next free slot falls into an earlier tier, and at most one
// tier per call, so a vector that shrinks and grows by one around a tier boundary does not thrash.
void tov_svector_remove_swap(tov_svector* vec, uint32_t index)
{
    assert(vec);
    if (vec->size == 1) {
        vec->size = 0;
        return;
    }
    void* slot = tov_svector_get(vec, index);
    void* last = tov_svector_get(vec, vec->size - 1);
    if (slot != last)
        memcpy(slot, last, vec->element_size);
    vec->size -= 1;
    if (vec->buffer_count >= 2) {
        const uint32_t next_tier = tov__stable_vector_calculate_buffer_index(vec->base_size, vec->size);
        if (next_tier < vec->buffer_count - 1) {
            vec->buffer_count -= 1;
            vec->deallocator(vec->buffers[vec->buffer_count]);
        }
    }
}

void tov_svector_iterate(tov_svector* vec, void (*callback)(void* element, uint32_t index, void* user), void* user)
{
    assert(vec);
    iterate_context context{callback, user};
    walk(vec, iterate_visit, &context);
}

void* tov_svector_find(tov_svector* vec, void* user, int (*compare)(void* user, void* element))
{
    assert(vec);
    find_context context{compare, user};
    return walk(vec, find_visit, &context);
}

uint32_t tov_svector_size(tov_svector* vec)
{
    assert(vec);
    return vec->size;
}

int32_t tov_svector_is_empty(tov_svector* vec)
{
    assert(vec);
    return vec->size == 0 ? 1 : 0;
}

// ---- tier layout -------------------------------------------------------------------------------

// base_size^(tier+1), computed as the layout defines it: a float base raised in double, truncated.
uint32_t tov__stable_vector_tier_capacity(uint32_t base_size, uint32_t tier)
{
    return static_cast<uint32_t>(std::pow(static_cast<double>(static_cast<float>(base_size)), tier + 1));
}

uint32_t tov__stable_vector_calculate_buffer_index(uint32_t base_size, uint32_t index)
{
    if (index < base_size)
        return 0;
    uint32_t bound = base_size; // first index past tier t
    uint32_t t = 0;
    do {
        bound += tov__stable_vector_tier_capacity(base_size, t + 1);
        t += 1;
    } while (bound <= index);
    return t;
}

uint32_t tov__stable_vector_calculate_relative_index(uint32_t base_size, uint32_t tier, uint32_t index)
{
    uint32_t start = 0; // first index of the tier
    for (uint32_t i = 0; i < tier; ++i)
        start += tov__stable_vector_tier_capacity(base_size, i);
    return index - start;
}

void* tov__stable_vector_get_tiered(tov_svector* vec, uint32_t tier, uint32_t offset)
{
    return static_cast<uint8_t*>(vec->buffers[tier]) + offset * vec->element_size;
}

// ---- internal helpers --------------------------------------------------------------------------

// Visits the elements in index order, tier by tier, stopping at size; returns the element at which
// visit asked to stop, or null.
static void* walk(tov_svector* vec, visit_fn visit, void* context)
{
    uint32_t index = 0;
    for (uint32_t t = 0; t < vec->buffer_count; ++t) {
        const uint32_t capacity = tov__stable_vector_tier_capacity(vec->base_size, t);
        for (uint32_t slot = 0; slot < capacity && index < vec->size; ++slot, ++index) {
            void* element = tov__stable_vector_get_tiered(vec, t, slot);
            if (visit(element, index, context))
                return element;
        }
    }
    return NULL;
}

static bool iterate_visit(void* element, uint32_t index, void* context)
{
    const iterate_context* c = static_cast<const iterate_context*>(context);
    c->callback(element, index, c->user);
    return false;
}

static bool find_visit(void* element, uint32_t, void* context)
{
    const find_context* c = static_cast<const find_context*>(context);
    return c->compare(c->user, element) == 0;
}

static void release_storage(tov_svector* vec)
{
    for (uint32_t t = 0; t < vec->buffer_count; ++t)
        vec->deallocator(vec->buffers[t]);
    if (vec->buffers != NULL)
        vec->deallocator(vec->buffers);
}
