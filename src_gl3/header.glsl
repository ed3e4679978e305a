// src_gl3/header.glsl -- first part of every scene shader: version, the scene's uniform block, output
#version 150

// Filled every frame from the game's 128-byte record; the std140 offsets are fixed by that record.
layout(std140) uniform uniform_buffer {
    vec2 resolution;          // framebuffer pixels
    float near_distance;      // world units
    float far_distance;       // world units
    vec3 forward;             // camera basis, unit vectors
    float time_wrapped;       // seconds, wraps every 2 pi
    vec3 up;
    float unused;
    vec3 side;                // forward x up: points to the right of the screen
    float pointer_x;          // framebuffer pixels from the left
    vec3 eye;                 // world position of the eye
    float pointer_y;          // framebuffer pixels from the bottom
    vec3 unit_x;
    float pointer_enabled;    // 1 when pointer_x and pointer_y are set
    vec3 checkpoint_position; // world position of the next checkpoint
    float checkpoint_enabled; // 1 in a course
    vec3 blink_target;        // world position the blink would take the player to
    float blink_enabled;      // 1 while the blink is aimed
};

out vec4 frag_color;

// Seconds of animation time; the query header offers the same function over its own clock.
float scene_time() {
    return time_wrapped;
}
