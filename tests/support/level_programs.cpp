// tests/support/level_programs.cpp -- every level's scene programs as one set, for benchmarks that draw
// the same frames with the shaders of another tree or of a changed file by turns
#include "tests/support/level_programs.h"

#include <epoxy/gl.h>

#include <filesystem>

// ---- public functions --------------------------------------------------------------------------

level_programs level_programs_current() {
    level_programs set;
    for (uint32_t i = 0; i < level_count; i++) {
        set.render[i] = levels[i].render_program;
        set.passes[i] = levels[i].passes;
    }
    return set;
}

void level_programs_use(const level_programs& set) {
    for (uint32_t i = 0; i < level_count; i++) {
        levels[i].render_program = set.render[i];
        levels[i].passes = set.passes[i];
    }
}

level_programs level_programs_build(const std::function<void()>& after_load) {
    const level_programs kept = level_programs_current();
    uint32_t queries[level_count];
    for (uint32_t i = 0; i < level_count; i++) queries[i] = levels[i].query_program;
    levels_load();
    after_load();
    const level_programs built = level_programs_current();
    level_programs_use(kept);
    for (uint32_t i = 0; i < level_count; i++) {
        glDeleteProgram(levels[i].query_program); // the physics keeps querying with its own
        levels[i].query_program = queries[i];
    }
    return built;
}

level_programs level_programs_build_from(const char* src_gl3, const test_tree& tree,
                                         const std::function<void()>& after_load) {
    const test_tree other = test_tree_create(false);
    std::filesystem::remove_all(other.src_gl3);
    std::filesystem::copy(src_gl3, other.src_gl3, std::filesystem::copy_options::recursive);
    test_tree_enter(&other);
    const level_programs built = level_programs_build(after_load);
    test_tree_enter(&tree);
    test_tree_destroy(&other);
    return built;
}
