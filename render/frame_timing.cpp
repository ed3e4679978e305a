// render/frame_timing.cpp -- wall time of frame work on the real GL, and the floor it is held against
#include "render/frame_timing.h"

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "render/graphics.h"
#include "render/shaders.h"

// ---- public functions --------------------------------------------------------------------------

double frame_timing_ms(const std::function<void()>& work) {
    // The steady clock never runs backwards, so setting the system time cannot distort a
    // measurement.
    const auto start = std::chrono::steady_clock::now();
    work();
    // GL calls may return before their work is done; without this wait only the time to issue them
    // would count.
    glFinish();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double frame_timing_median_ms(const std::function<void()>& work, int warmup, int measured) {
    std::vector<double> times;
    // With warmup 2 and measured 5, runs 0 and 1 are dropped and runs 2 to 6 are kept.
    for (int i = 0; i < warmup + measured; i++) {
        const double ms = frame_timing_ms(work);
        if (i >= warmup) times.push_back(ms);
    }
    return frame_timing_quantile(&times, 0.5);
}

// Two passes that do nothing but write a colour and copy it, the way the real frame's passes are set up.
std::function<void()> frame_timing_floor() {
    const uint32_t vertex = shader_load("../src_gl3/post.vp", GL_VERTEX_SHADER);
    const uint32_t fill = program_create(
        vertex, shader_none,
        shader_create("#version 150\nout vec4 c;\nvoid main() { c = vec4(0.5, 0.6, 0.7, 1.0); }\n", GL_FRAGMENT_SHADER));
    const uint32_t copy = program_create(
        vertex, shader_none,
        shader_create("#version 150\nuniform sampler2D s;\nuniform vec2 fbo_size;\nout vec4 c;\n"
                      "void main() { c = texture(s, gl_FragCoord.xy / fbo_size); }\n",
                      GL_FRAGMENT_SHADER));
    // The program names are captured by value, so the returned function can outlive this call.
    return [fill, copy] {
        graphics_start_frame();
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        glUseProgram(fill);
        glBindVertexArray(post_vao);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        // The off-screen target must be unbound before the copy samples its texture, as a pass may
        // not read what it draws into.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glUseProgram(copy);
        // glUniform2f writes to the program in use, so it has to follow glUseProgram.
        glUniform2f(glGetUniformLocation(copy, "fbo_size"), gsettings.framebuffer_size.x, gsettings.framebuffer_size.y);
        // The sampler s is never assigned and so reads texture unit 0, which must be the active
        // unit here.
        glBindTexture(GL_TEXTURE_2D, fbo_texture);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glfwSwapBuffers(gsettings.window);
    };
}

double frame_timing_quantile(std::vector<double>* samples, double q) {
    if (samples->empty()) return 0.0;
    std::sort(samples->begin(), samples->end());
    // Ten samples at q 0.95 give ceil(9.5) = rank 10, index 9. Four at 0.5 give rank 2, the lower
    // of the middle pair, with no averaging.
    const double rank = std::ceil(q * static_cast<double>(samples->size()));
    // A q of 0 gives rank 0, which is taken as the smallest sample instead of wrapping below zero.
    const size_t index = rank < 1.0 ? 0 : static_cast<size_t>(rank) - 1;
    return (*samples)[std::min(index, samples->size() - 1)];
}
