// tests/support/gl_support.cpp -- a real window and GL context in a temporary game tree, for GL tests
#include "tests/support/gl_support.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>

#include "game/camera.h"
#include "game/loop.h"
#include "render/graphics.h"
#include "render/marker_rect.h"
#include "render/shaders.h"

// Puts a GL test into a temporary game tree with a live context and reads back what the renderer
// drew there. gl_support_start comes first, because the other calls need its context or camera and
// framebuffer state, and the shader paths are relative to the directory it enters. Pixels are read
// with rows bottom-up; the pointer search turns them to y down, while the projection keeps y up to
// match the scene texture. The marker check draws a frame of its own and compares two versions of
// it.
constexpr const char* post_vertex_path = "../src_gl3/post.vp";
constexpr int rgba = 4; // floats per pixel

test_tree gl_support_start() {
    test_tree tree = test_tree_create(true);
    test_tree_enter(&tree);
    // The tree is entered before this point because shader paths such as post_vertex_path only
    // resolve from its work directory.
    tov_timer_reset(&timer);
    graphics_init();
    return tree;
}

// Undoes gl_support_start in reverse: graphics go while the tree is still the working directory,
// and the directory is left before it is removed.
void gl_support_stop(const test_tree* tree) {
    graphics_destroy();
    test_tree_leave();
    test_tree_destroy(tree);
}

// glGetTexImage writes the whole level whatever the buffer holds, so width and height must be the
// texture's own. The 2D binding of the active unit is 0 afterwards.
std::vector<float> gl_support_read_texture(uint32_t texture, int width, int height) {
    std::vector<float> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * rgba);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

uint32_t gl_support_render_program(const char* scene_path) {
    const uint32_t vertex = shader_load(post_vertex_path, GL_VERTEX_SHADER);
    return program_create(vertex, shader_none, kernel_construct(scene_path));
}

uint32_t gl_support_query_program(const char* scene_path) {
    const uint32_t vertex = shader_load(post_vertex_path, GL_VERTEX_SHADER);
    return program_create(vertex, shader_none, query_kernel_construct(scene_path));
}

std::vector<unsigned char> gl_support_read_window(int width, int height) {
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * rgba);
    // Framebuffer 0 is the window, and it stays bound afterwards. Read before the buffers are
    // swapped, since a swap leaves the back buffer's contents undefined.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// The pointer as the menu draws it, around its centre pixel: white bars reaching 10 pixels out and
// 1 to each side, a black rim one pixel beyond.
constexpr int pointer_arm = 10;
constexpr int pointer_rim = pointer_arm + 1;
constexpr int white_at_least = 235; // every channel
constexpr int black_at_most = 20;

// Tries every pixel as the centre. A neighbour of the true centre fails, because one of its arms
// would have to be white 11 pixels out, where the rim is black.
std::vector<gl_support_point> gl_support_find_pointer(const std::vector<unsigned char>& pixels, int width, int height) {
    auto channel_range = [&](int x, int y, int low, int high) {
        // Outside the image nothing counts as white or black, so a pointer is found only when its
        // centre is at least 11 pixels from every edge.
        if (x < 0 || y < 0 || x >= width || y >= height) return false;
        // Flips y: in a 480-row image, y = 0 is the last row stored, 479.
        const size_t i = (static_cast<size_t>(height - 1 - y) * width + x) * rgba;
        for (int c = 0; c < 3; c++)
            if (pixels[i + c] < low || pixels[i + c] > high) return false;
        return true;
    };
    auto white = [&](int x, int y) { return channel_range(x, y, white_at_least, 255); };
    auto black = [&](int x, int y) { return channel_range(x, y, 0, black_at_most); };
    std::vector<gl_support_point> found;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            bool cross = white(x, y);
            for (int k = 1; cross && k <= pointer_arm; k++)
                cross = white(x - k, y) && white(x + k, y) && white(x, y - k) && white(x, y + k);
            cross = cross && black(x - pointer_rim, y) && black(x + pointer_rim, y) && black(x, y - pointer_rim) &&
                    black(x, y + pointer_rim);
            // Samples the rim along one side of each arm, which rules out large white areas.
            // Nearer the centre the samples would run into the other bar: (x - 1, y - 2) is still
            // white.
            for (int k = 3; cross && k <= pointer_arm; k++)
                cross = black(x - k, y - 2) && black(x + k, y + 2) && black(x - 2, y + k) && black(x + 2, y - k);
            if (cross) found.push_back({x, y});
        }
    }
    return found;
}

// The point must lie in front of the camera, since depth is a divisor. Both axes scale by the
// height, which keeps pixels square: at 800 x 480, a point straight ahead lands on (400, 240), and
// one with side / depth = 0.3125 has u = 0.5 and lands at x = (240 + 800) / 2 = 520. The result is
// not clamped to the screen.
gl_support_point gl_support_project(vector3 p) {
    constexpr float focal_length = 1.6f; // the screen's half height at this distance along the view
    const float width = gsettings.framebuffer_size.x;
    const float height = gsettings.framebuffer_size.y;
    vector3 forward, up, side;
    camera_calculate_view_matrix(&forward, &up, &side);
    const vector3 d = vsub3(p, camera_position());
    const float depth = vdot3(d, forward);
    const float u = vdot3(d, side) / depth * focal_length;
    const float v = vdot3(d, up) / depth * focal_length;
    return {static_cast<int>(std::lround((u * height + width) * 0.5f)),
            static_cast<int>(std::lround((v * height + height) * 0.5f))};
}

gl_support_marker_check gl_support_check_marker_rect() {
    const int w = static_cast<int>(gsettings.framebuffer_size.x);
    const int h = static_cast<int>(gsettings.framebuffer_size.y);
    graphics_start_frame();
    const render_uniform_data data = graphics_scene_pass();
    const std::vector<float> scene = gl_support_read_texture(fbo_texture, w, h);
    graphics_marker_pass(marker_rect_full(data));
    const std::vector<float> everywhere = gl_support_read_texture(fbo_texture, w, h);
    // Puts the saved scene back, so the second marker pass starts from the very pixels the first
    // one had.
    glBindTexture(GL_TEXTURE_2D, fbo_texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, scene.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    const marker_rect area = marker_rect_find(data);
    graphics_marker_pass(area);
    const std::vector<float> bounded = gl_support_read_texture(fbo_texture, w, h);
    // Equal pictures prove nothing about the bounds if the rectangle was empty or covered the
    // screen, hence this flag beside the difference.
    gl_support_marker_check check = {0.0f, area.width > 0 && (area.width < w || area.height < h)};
    for (size_t i = 0; i < bounded.size(); i++) {
        check.largest_difference = std::max(check.largest_difference, std::fabs(bounded[i] - everywhere[i]));
    }
    return check;
}
