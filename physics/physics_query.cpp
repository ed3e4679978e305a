// physics/physics_query.cpp -- a batch of rays marched through the level's scene on the GPU
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <epoxy/gl.h>
#include <GLFW/glfw3.h>
#include "physics/physics_local.h"
#include "game/levels.h"
#include "render/graphics.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr float query_near_distance = 0.01f;    // units the shader skips at the ray's start
constexpr float query_far_distance = 1000.0f;   // units beyond which a ray counts as a miss
constexpr GLuint input_binding = 1;             // uniform-buffer binding point of "input_buffer"
constexpr GLuint constant_binding = 2;          // uniform-buffer binding point of "constant_buffer"
constexpr GLsizei quad_vertex_count = 4;        // the screen-covering strip of post.vp

// ---- types -------------------------------------------------------------------------------------

// The shader's "constant_buffer" block, std140.
struct query_constant_data {
    uint32_t ray_count;
    float near_distance; // units
    float far_distance;  // units
    float time;          // seconds since GLFW started, not wrapped
    vector2 resolution;  // framebuffer pixels
};
static_assert(sizeof(query_constant_data) == 24);
static_assert(sizeof(query_ray) == 32);
static_assert(sizeof(query_result) == 16);

// One texel of the answer row: the distance, then the normal.
struct query_texel {
    float distance;
    vector3 normal;
};

// ---- state -------------------------------------------------------------------------------------

// Owned here; created once by physics_init and kept for the whole run.
uint32_t query_fbo_texture;   // 32 x 1 RGBA32F, texel i answers ray i
uint32_t query_fbo;           // query_fbo_texture as its only attachment
ubo query_input_buffer;       // "input_buffer": query_max_rays rays of 32 bytes
ubo query_constant_buffer;    // "constant_buffer": one query_constant_data
uint32_t program_query;       // the current level's query program; set by physics_init and every reset

// ---- internal helpers --------------------------------------------------------------------------

// The 32 x 1 answer row and its framebuffer; an incomplete one leaves the game no physics.
static void create_answer_target() {
    if (!float_target_create(query_max_rays, 1, GL_NEAREST, &query_fbo_texture, &query_fbo)) {
        printf("Could not create query framebuffer object.");
        fflush(stdout);
        exit(1);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// A batch outside 1..query_max_rays is a caller's mistake that would overrun the input block and the
// answer row (or make an answer vector of base size 0); refused in every build, not only with asserts.
static void require_batch_size(uint32_t count) {
    if (count == 0 || count > query_max_rays) {
        fprintf(stderr, "physics_query_rays: a batch holds 1 to %u rays, this one has %u.\n", query_max_rays, count);
        abort();
    }
}

static void bind_block(const char* name, GLuint binding, const ubo& buffer) {
    GLuint block = glGetUniformBlockIndex(program_query, name);
    if (block != GL_INVALID_INDEX) {
        glUniformBlockBinding(program_query, block, binding);
    }
    glBindBufferBase(GL_UNIFORM_BUFFER, binding, buffer.buffer);
}

// Binds a uniform buffer and maps it for writing; null when the mapping failed.
static void* map_for_writing(const ubo& buffer) {
    glBindBuffer(GL_UNIFORM_BUFFER, buffer.buffer);
    return glMapBuffer(GL_UNIFORM_BUFFER, GL_WRITE_ONLY);
}

// False when the written contents were lost while mapped.
static bool unmap() {
    return glUnmapBuffer(GL_UNIFORM_BUFFER) == GL_TRUE;
}

static bool upload_constants(uint32_t count) {
    query_constant_data constants = {count, query_near_distance, query_far_distance,
                                     static_cast<float>(glfwGetTime()), gsettings.framebuffer_size};
    void* target = map_for_writing(query_constant_buffer);
    if (target == nullptr) {
        return false;
    }
    memcpy(target, &constants, sizeof(constants));
    return unmap();
}

// Slots past the batch keep the rays of an earlier, larger batch; the shader only reads ray_count of them.
static bool upload_rays(tov_svector* batch, uint32_t count) {
    void* target = map_for_writing(query_input_buffer);
    if (target == nullptr) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        memcpy(static_cast<char*>(target) + i * sizeof(query_ray), tov_svector_get(batch, i), sizeof(query_ray));
    }
    return unmap();
}

static void set_vertex_uniforms(uint32_t count) {
    GLint fbo_size = glGetUniformLocation(program_query, "vp_fbo_size");
    if (fbo_size != -1) {
        glUniform2f(fbo_size, gsettings.framebuffer_size.x, gsettings.framebuffer_size.y);
    }
    GLint ray_count = glGetUniformLocation(program_query, "vp_ray_count");
    if (ray_count != -1) {
        glUniform1ui(ray_count, count);
    }
}

// Every texel gets exactly one fragment, added onto a row cleared to zero.
static void draw_pass() {
    glDisable(GL_DEPTH_TEST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, query_fbo);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ONE);
    glBindVertexArray(post_vao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, quad_vertex_count);
}

// ---- public functions --------------------------------------------------------------------------

void physics_init() {
    program_query = current_level->query_program;
    create_answer_target();
    query_input_buffer = ubo_create(query_max_rays * sizeof(query_ray), nullptr, input_binding);
    query_constant_buffer = ubo_create(sizeof(query_constant_data), nullptr, constant_binding);
    physics_reset();
}

tov_svector* physics_query_rays(tov_svector* batch) {
    uint32_t count = tov_svector_size(batch);
    require_batch_size(count);
    glUseProgram(program_query);
    check_gl();
    bind_block("input_buffer", input_binding, query_input_buffer);
    bind_block("constant_buffer", constant_binding, query_constant_buffer);

    // A failed mapping leaves the GPU without this batch: skip the pass and answer every ray as a miss.
    bool uploaded = upload_constants(count) && upload_rays(batch, count);
    if (uploaded) {
        set_vertex_uniforms(count);
        draw_pass();
    }

    tov_svector* answers = tov_svector_create(sizeof(query_result), count, malloc, free);
    std::array<query_texel, query_max_rays> texels{};
    glBindTexture(GL_TEXTURE_2D, query_fbo_texture);
    if (uploaded) {
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
    }
    for (uint32_t i = 0; i < count; ++i) {
        query_result* answer = static_cast<query_result*>(tov_svector_append_empty(answers));
        answer->normal = texels[i].normal;
        answer->distance = texels[i].distance;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return answers;
}
