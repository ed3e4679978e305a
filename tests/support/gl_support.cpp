// tests/support/gl_support.cpp -- a real window and GL context in a temporary game tree, for GL tests
#include "tests/support/gl_support.h"

#include <epoxy/gl.h>

#include "game/loop.h"
#include "render/graphics.h"
#include "render/shaders.h"

constexpr const char* post_vertex_path = "../src_gl3/post.vp";
constexpr int rgba = 4; // floats per pixel

test_tree gl_support_start() {
    test_tree tree = test_tree_create(true);
    test_tree_enter(&tree);
    tov_timer_reset(&timer);
    graphics_init();
    return tree;
}

void gl_support_stop(const test_tree* tree) {
    graphics_destroy();
    test_tree_leave();
    test_tree_destroy(tree);
}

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
