// src_gl3/query_header.glsl -- first part of every query shader: version, the ray batch, output
#version 150

const int query_max_rays = 32; // width of the answer texture and of the ray block

// One ray; std140 puts direction at byte 16, so the 4 bytes after each vec3 are never read.
struct query_ray {
    vec3 origin;    // world units
    vec3 direction; // unit length
};

layout(std140) uniform input_buffer {
    query_ray rays[query_max_rays]; // only the first ray_count belong to this batch
};

// The instance name keeps these apart from the uniforms of the same names in post.vp, the vertex
// stage this shader is linked with.
layout(std140) uniform constant_buffer {
    uint ray_count;
    float near_distance; // world units
    float far_distance;  // world units: a hit farther than this is a miss
    float time;          // seconds since the window system started, not wrapped
    vec2 resolution;     // framebuffer pixels
} constants;

out vec4 query_answer; // distance, normal x, normal y, normal z; all 0 for a miss

// Seconds of animation time, wrapped as the scene shader's clock is.
float scene_time() {
    return mod(constants.time, 6.2831855);
}
