// tests/gl/render_missing_files_test.cpp -- the real game started in a temporary tree with GLSL files
// taken away: the first missing file in opening order is named on standard output, exit status 1
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

struct missing_case {
    const char* name;
    std::vector<const char*> removed; // under src_gl3/
    const char* printed;              // all of standard output
};

// Each file of the scene and query assembly in its opening order, the post files, and pairs where
// only the first in opening order may be reported.
static const std::vector<missing_case> missing_cases = {
    {"post_vp", {"post.vp"}, "Failed to open/find the shader supposedly at '../src_gl3/post.vp'.\n"},
    {"post_fp", {"post.fp"}, "Failed to open/find the shader supposedly at '../src_gl3/post.fp'.\n"},
    {"header", {"header.glsl"}, "Failed to find compute shader header.\n"},
    {"kernel", {"kernel.glsl"}, "Failed to find compute shader core kernel.\n"},
    {"sdf", {"sdf.glsl"}, "Failed to find compute shader SDF functions.\n"},
    {"noise", {"noise.glsl"}, "Failed to find compute shader noise functions.\n"},
    {"menu_scene", {"scenes/menu.glsl"}, "Failed to find scene at supposedly path '../src_gl3/scenes/menu.glsl'.\n"},
    {"tutorial_scene",
     {"scenes/tutorial.glsl"},
     "Failed to find scene at supposedly path '../src_gl3/scenes/tutorial.glsl'.\n"},
    {"query_header", {"query_header.glsl"}, "Failed to find compute shader header.\n"},
    {"query", {"query.glsl"}, "Failed to find compute shader core kernel.\n"},
    {"kernel_and_sdf", {"sdf.glsl", "kernel.glsl"}, "Failed to find compute shader core kernel.\n"},
    {"noise_and_scene", {"scenes/menu.glsl", "noise.glsl"}, "Failed to find compute shader noise functions.\n"},
    {"query_and_sdf", {"sdf.glsl", "query.glsl", "query_header.glsl"}, "Failed to find compute shader SDF functions.\n"},
};

class missing_file : public testing::TestWithParam<missing_case> {};

TEST_P(missing_file, names_the_first_missing_file_and_exits_with_status_1) {
    const missing_case& c = GetParam();
    const test_tree tree = test_tree_create(true);
    for (const char* file : c.removed) {
        std::filesystem::remove(tree.src_gl3 + "/" + file);
    }
    const test_process_result run = test_run_process({test_binary_dir() + "/vantor"}, tree.work, 60.0);
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_EQ(run.out, c.printed);
    test_tree_destroy(&tree);
}

INSTANTIATE_TEST_SUITE_P(glsl, missing_file, testing::ValuesIn(missing_cases),
                         [](const testing::TestParamInfo<missing_case>& info) { return info.param.name; });
