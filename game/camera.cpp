// game/camera.cpp -- the player's body and eyes: feet position, pitch, yaw and head bob
#include "game/camera.h"

#include <algorithm>
#include <cmath>

#include "game/levels.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr float pitch_limit = 1.5707964f;       // radians, just above pi / 2 in single precision
constexpr float full_turn = 6.2831855f;         // radians, 2 pi in single precision
constexpr float bob_phase_step = 0.083333336f;  // radians added per head-bob call
constexpr vector3 world_x = {1.0f, 0.0f, 0.0f};
constexpr vector3 world_y = {0.0f, 1.0f, 0.0f};

// ---- state -------------------------------------------------------------------------------------

camera gcamera; // owned here; zero until camera_init, set back to the start pose by every physics reset

// ---- internal helpers (declared) ---------------------------------------------------------------

static vector3 up_of(vector3 forward);
static vector3 side_of(vector3 forward, vector3 up);

// ---- public functions --------------------------------------------------------------------------

void camera_init() {
    gcamera.position = current_level->start_position;
    gcamera.yaw = current_level->start_yaw;
    gcamera.pitch = current_level->start_pitch;
    gcamera.bob_phase = 0.0f;
    gcamera.bob_offset = 0.0f;
}

vector3 camera_fwd() {
    const float flat = std::cos(gcamera.pitch);
    return vnormalize3({std::sin(gcamera.yaw) * flat, std::sin(gcamera.pitch), std::cos(gcamera.yaw) * flat});
}

vector3 camera_up() { return up_of(camera_fwd()); }

// Built from the world x axis rather than from the up vector, so it tilts with the pitch.
vector3 camera_left() {
    const vector3 forward = camera_fwd();
    const vector3 l = vnormalize3(vcross3(forward, world_x));
    return vnormalize3(vcross3(l, forward));
}

void camera_advance(vector3 direction, float amount) {
    gcamera.position = vadd3(gcamera.position, vmuls3(direction, amount));
}

void camera_advance_headbob() {
    gcamera.bob_offset = bob_height * std::sin(gcamera.bob_phase);
    gcamera.bob_phase = std::fmod(gcamera.bob_phase + bob_phase_step, full_turn);
}

void camera_strafe(float amount) {
    const vector3 forward = camera_fwd();
    camera_advance(side_of(forward, up_of(forward)), amount);
}

void camera_raise(float amount) { gcamera.position.y += amount; }

void camera_pitch(float delta) {
    gcamera.pitch = std::max(-pitch_limit, std::min(pitch_limit, gcamera.pitch + delta));
}

// fmod keeps the sign of the dividend: turning left from 0 gives a small negative yaw.
void camera_yaw(float delta) { gcamera.yaw = std::fmod(gcamera.yaw + delta, full_turn); }

void camera_calculate_view_matrix(vector3* forward, vector3* up, vector3* side) {
    *forward = camera_fwd();
    *up = up_of(*forward);
    *side = side_of(*forward, *up);
}

vector3 camera_position() {
    return vadd3(gcamera.position, {0.0f, camera_eye_height + gcamera.bob_offset, 0.0f});
}

// ---- internal helpers --------------------------------------------------------------------------

static vector3 up_of(vector3 forward) {
    const vector3 right = vnormalize3(vcross3(forward, world_y));
    return vnormalize3(vcross3(right, forward));
}

static vector3 side_of(vector3 forward, vector3 up) { return vnormalize3(vcross3(forward, up)); }
