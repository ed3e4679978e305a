// physics/physics_constants.h -- the movement's numbers: what the physics runs on and what a
// recorded run is checked against (GL-free, so the score server includes it too)
#pragma once
#include <cstdint>

// ---- the frame ---------------------------------------------------------------------------------

constexpr uint64_t level_tick_micros = 16666;    // game time added by every frame
constexpr float frame_seconds = 0.016666668f;    // seconds per physics frame: speeds times this are distances

// ---- the body ----------------------------------------------------------------------------------

constexpr float foot_probe_height = 0.3125f;     // units above the feet where the foot rays start
constexpr float camera_eye_height = 1.7f;        // world units from the feet to the eye, before the head bob
constexpr float bob_height = 0.05f;              // world units the eye moves up and down

// ---- running, jumping, falling -----------------------------------------------------------------

constexpr float jump_speed = 12.0f;                // units/s upward at a ground jump
constexpr float gravity_per_frame = 0.48900002f;   // units/s lost every airborne frame (29.34 units/s^2)
constexpr float wall_run_lift = 0.16350001f;       // units/s given back every frame of a wall run
constexpr float wall_jump_speed = 10.0f;           // units/s upward at a wall jump
constexpr float wall_jump_boost = 4.0f;            // units/s more per unit of the boost factor (at most 1)
constexpr float move_speed_min = -6.0f;            // units/s, backwards
constexpr float move_speed_max = 12.0f;            // units/s
constexpr float strafe_speed_max = 7.0f;           // units/s either way
constexpr float push_off = 0.001f;                 // units moved away from a wall along its normal
constexpr float slide_factor = 0.5f;               // share of a blocked step that remains for sliding

// ---- the blink ---------------------------------------------------------------------------------

constexpr float blink_reach = 18.0f;                     // units ahead of the eye at most
constexpr float blink_cost = 0.5f;                       // energy of a trip of up to blink_reach from the feet
constexpr uint64_t blink_travel_frames = 12;             // frames from the release to the arrival
constexpr float blink_travel_share = 0.5f;               // part of the way left covered by each travel frame
constexpr uint64_t blink_regen_delay_frames = 59;        // frames after a release without regeneration
constexpr float blink_regen_per_frame = 0.008403362f;    // energy per frame: an empty bar fills in 119 frames
constexpr float energy_full = 1.0f;
