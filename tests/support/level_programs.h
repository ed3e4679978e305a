// tests/support/level_programs.h -- every level's scene programs as one set, for benchmarks that draw
// the same frames with the shaders of another tree or of a changed file by turns
#pragma once
#include <cstdint>
#include <functional>

#include "game/levels.h"
#include "tests/support/test_support.h"

// The programs a level draws its scene with: the scene pass, and the passes around it (0 for none).
struct level_programs {
    uint32_t render[level_count];
    pass_programs passes[level_count];
};

level_programs level_programs_current(); // what the levels hold now
void level_programs_use(const level_programs& set);

// Every level's programs built by levels_load (then `after_load`, which may replace some) from the
// GLSL as it stands in the current tree; the levels keep the programs they had.
level_programs level_programs_build(const std::function<void()>& after_load);

// The same from the GLSL of another src_gl3 directory, copied into a temporary tree of its own;
// `tree` is the work directory again afterwards.
level_programs level_programs_build_from(const char* src_gl3, const test_tree& tree,
                                         const std::function<void()>& after_load);
