// util/tov_stable_array.h -- growable array whose elements never move
#pragma once
#include <cstddef>
#include <cstdint>

// Tier i holds base_size^(i+1) elements and is allocated on the first append that reaches it; tiers
// are never reallocated, so a pointer to an element stays valid while the element exists.
struct tov_svector {
    uint32_t buffer_count; // entries in buffers
    uint32_t size;         // elements stored
    uint32_t base_size;    // capacity of tier 0 and the growth factor
    uint32_t element_size; // bytes per element
    void** buffers;        // tier i's storage, null until allocated
    void* (*allocator)(size_t bytes);
    void (*deallocator)(void* block);
};

tov_svector* tov_svector_create(uint32_t element_size, uint32_t base_size, void* (*allocator)(size_t),
                                void (*deallocator)(void*));
void tov_svector_destroy(tov_svector* vec);
void tov_svector_freemem(tov_svector* vec);
void* tov_svector_append_empty(tov_svector* vec);
void* tov_svector_append(tov_svector* vec, const void* element);
void* tov_svector_get(tov_svector* vec, uint32_t index);
void tov_svector_remove_swap(tov_svector* vec, uint32_t index);
void tov_svector_iterate(tov_svector* vec, void (*callback)(void* element, uint32_t index, void* user),
                         void* user);
void* tov_svector_find(tov_svector* vec, void* user, int (*compare)(void* user, void* element));
uint32_t tov_svector_size(tov_svector* vec);
int32_t tov_svector_is_empty(tov_svector* vec);

// Tier layout, shared by the operations above (exposed for tests).
uint32_t tov__stable_vector_tier_capacity(uint32_t base_size, uint32_t tier);
uint32_t tov__stable_vector_calculate_buffer_index(uint32_t base_size, uint32_t index);
uint32_t tov__stable_vector_calculate_relative_index(uint32_t base_size, uint32_t tier, uint32_t index);
void* tov__stable_vector_get_tiered(tov_svector* vec, uint32_t tier, uint32_t offset);
