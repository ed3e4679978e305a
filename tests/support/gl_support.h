// tests/support/gl_support.h -- a real window and GL context in a temporary game tree, for GL tests
//
// ctest runs every GoogleTest case in a process of its own, so a fixture's SetUp can simply call
// gl_support_start and its TearDown gl_support_stop:
//   tree = gl_support_start();        // temp tree, cwd = tree.work, graphics_init done
//   ... levels_create(); levels_load(); or shader_* calls on your own files in tree.src_gl3 ...
//   gl_support_stop(&tree);           // graphics_destroy, cwd restored, tree removed
// Runs under Xvfb (./test.sh provides DISPLAY). Standard output of the game code is left alone.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "util/tov_math.h"

// A temporary tree (src_gl3 copied, res/ with the built resources), entered, with the program clock
// reset and graphics_init done: window, context, off-screen target and post program exist.
test_tree gl_support_start();
void gl_support_stop(const test_tree* tree);

// RGBA float pixels of a texture's level 0, rows bottom-up, width * height * 4 values.
std::vector<float> gl_support_read_texture(uint32_t texture, int width, int height);

// Compiles and links a level's render program (post.vp + kernel_construct) or query program
// (post.vp + query_kernel_construct) from a scene path, as the level loader does.
uint32_t gl_support_render_program(const char* scene_path);
uint32_t gl_support_query_program(const char* scene_path);

// The window's back buffer as 8-bit RGBA, rows bottom-up, width * height * 4 bytes.
std::vector<unsigned char> gl_support_read_window(int width, int height);

// Pixel positions (x right, y down from the top-left, as the overlays and the cursor count) where the
// menu's pointer is seen in an RGBA image with rows bottom-up: white along both bars of a cross through
// the pixel, black on its rim. One position for one pointer.
struct gl_support_point {
    int x, y;
};
std::vector<gl_support_point> gl_support_find_pointer(const std::vector<unsigned char>& rgba, int width, int height);

// The pixel (x right, y up from the bottom-left, as the scene texture's rows are) where a world point
// lands for the current camera, as post.vp casts its rays.
gl_support_point gl_support_project(vector3 p);

// The current frame's markers drawn over the rectangle the marker pass takes for them and over the
// whole screen, onto the same scene pass: the largest difference of any channel between the two
// pictures, and whether the rectangle was a part of the screen (neither empty nor all of it).
struct gl_support_marker_check {
    float largest_difference;
    bool partial;
};
gl_support_marker_check gl_support_check_marker_rect();
