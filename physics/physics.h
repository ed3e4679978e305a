// physics/physics.h -- the player's body: GPU ray queries, movement, blink and energy
#pragma once
#include <cstdint>
#include "render/shaders.h"
#include "util/tov_math.h"
#include "util/tov_stable_array.h"

constexpr uint32_t query_max_rays = 32;

struct query_ray {
    vector3 origin;    // world units
    float unused0;     // not written; the shader ignores it
    vector3 direction; // unit length
    float unused1;
};

struct query_result {
    vector3 normal;  // surface normal at the hit
    float distance;  // distance along the ray to the hit, 0 when nothing was hit
};

// Query objects, created by physics_init.
extern uint32_t query_fbo_texture;
extern uint32_t query_fbo;
extern ubo query_input_buffer;
extern ubo query_constant_buffer;
extern uint32_t program_query; // current level's query program, set by every reset

// Movement state, owned here; cleared by physics_reset.
extern float player_move_speed;     // units/s along player_direction
extern float player_strafe_speed;   // units/s sideways
extern float player_vertical_speed; // units/s, positive rises
extern vector3 player_direction;
extern uint64_t pframe;
extern uint64_t last_jump_frame;
extern float current_footstep_volume;
extern vector3 dirs[2];     // forward and side ray directions of the last frame
extern float distances[6];  // answers of rays 0 to 5 of the last frame

// Values of player_blink_state. The input callbacks move it between the first three; the physics
// frame does the rest.
constexpr int32_t blink_idle = 0;
constexpr int32_t blink_aiming = 1;
constexpr int32_t blink_release_requested = 2;
constexpr int32_t blink_travelling = 3;

// Blink state, owned here; a player reset refills player_energy and leaves the rest alone.
extern int32_t player_blink_state; // one of the blink_ values above
extern vector3 player_blink_target;
extern uint64_t blink_frames_remaining;
extern uint64_t blink_next_regen_frame;
extern float player_energy;        // 1 is full
extern float player_blink_noise;   // screen noise of the current blink travel frame, 0 otherwise

void physics_init();
tov_svector* physics_query_rays(tov_svector* batch); // 1 to query_max_rays rays; the caller destroys the answers
void physics_reset();
void physics_update(); // one frame, its rays answered by physics_query_rays

// One physics frame whose rays are answered by `query` instead of the GPU: the frame hands it the
// batch and takes ownership of the vector of answers it returns. Tests use it to choose the answers.
void physics_update_with_query(tov_svector* (*query)(tov_svector* batch));
