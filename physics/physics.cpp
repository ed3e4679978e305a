// physics/physics.cpp -- placeholder until physics lands
#include "physics/physics.h"
// Gives the shared physics state its storage, zero at start-up; the reset and update below leave
// it so: pframe never counts and player_energy stays 0.
uint32_t query_fbo_texture, query_fbo, program_query;
ubo query_input_buffer, query_constant_buffer;
float player_move_speed, player_strafe_speed, player_vertical_speed;
vector3 player_direction;
uint64_t pframe, last_jump_frame;
float current_footstep_volume;
vector3 dirs[2];
float distances[6];
int32_t player_blink_state;
vector3 player_blink_target;
uint64_t blink_frames_remaining, blink_next_regen_frame;
float player_energy, player_blink_noise;
void physics_init() {}
// The batch is neither read nor freed, and null means no answers to read.
tov_svector* physics_query_rays(tov_svector*) { return nullptr; }
void physics_reset() {}
void physics_update() {}
