// physics/physics_local.h -- what the physics files share and nobody else needs
#pragma once
#include <cstdint>
#include <limits>
#include "physics/physics.h"
#include "physics/physics_constants.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr float ray_back_off = 0.3f;             // units the head and side rays start behind the player
constexpr float nothing_hit_distance = std::numeric_limits<float>::max(); // stands for a miss when walls are compared

// The seven rays of a physics frame, by position in the batch.
constexpr uint32_t ray_down = 0;
constexpr uint32_t ray_forward_feet = 1;
constexpr uint32_t ray_forward_head = 2;
constexpr uint32_t ray_side_feet = 3;
constexpr uint32_t ray_side_head = 4;
constexpr uint32_t ray_view = 5;
constexpr uint32_t ray_side_reverse = 6;
constexpr uint32_t frame_ray_count = 7;

// ---- functions ---------------------------------------------------------------------------------

// Of two answers, `first` when it hit strictly nearer than `second`, else `second`; a miss counts as
// infinitely far.
const query_result* physics_nearer_hit(const query_result* first, const query_result* second);

// Horizontal moves with wall sliding, guarded by the forward rays and the side rays; `side_ray` is
// the direction the frame cast the side rays along.
void physics_move_forward(const query_result* answers);
void physics_move_sideways(const query_result* answers, vector3 side_ray);

// Blink: one travel step (false when the frame ends after it), aiming and release from the view ray's
// answer, energy regeneration.
bool physics_blink_travel();
void physics_blink_aim_release(const query_result* view);
void physics_blink_regenerate();
