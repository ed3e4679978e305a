// src_gl3/header.glsl -- first part of every scene shader: version, the scene's uniform block, inputs, output
#version 150

// Filled every frame from the game's 160-byte record; the std140 offsets are fixed by that record.
// post.vp declares the same block (instance name included, as the linker wants them alike) and
// reads it; the pixels here take its values from there.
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
    vec3 ghost_position;      // world position of the feet of the personal best's ghost
    float ghost_enabled;      // 1 while the ghost runs
    vec3 record_position;     // world position of the feet of the course record's ghost
    float record_enabled;     // 1 while the record's ghost runs
} frame_values;

// The block's values as post.vp hands them down (see there why the pixels do not read the block).
noperspective in vec3 pixel_ray; // view ray through the pixel, not normalised
noperspective in vec2 screen_uv; // 0..1 across the framebuffer
flat in vec3 eye_position;       // world units
flat in vec4 ray_limits;         // near and far distance, a pixel's radius per unit of distance, animation seconds
flat in vec4 pointer_light;      // world position of the pointer's light, 1 when the pointer is set
flat in vec4 checkpoint;         // world position of the next checkpoint, 1 when there is one
flat in vec4 blink;              // world position of the blink target, 1 while aiming
flat in vec4 ghost;              // world position of the ghost's feet, how strongly it shows 0..1
flat in vec4 course_record_ghost; // the same for the course record's ghost
flat in vec3 ray_per_uv_x;       // change of pixel_ray across the framebuffer, left to right
flat in vec3 ray_per_uv_y;       // and bottom to top

out vec4 frag_color;

// Seconds of animation time; the query header offers the same function over its own clock.
float scene_time() {
    return ray_limits.w;
}
