// game/camera.h -- the player's body and eyes: feet position, pitch, yaw and head bob
#pragma once
#include "physics/physics_constants.h"
#include "util/tov_math.h"

struct camera {
    vector3 position; // feet, world units
    float pitch;      // radians, positive looks up, within +-1.5707964
    float yaw;        // radians, 0 looks along +z, growing turns toward +x
    float bob_offset; // head-bob height added to the eye, within +-0.05
    float bob_phase;  // head-bob phase, radians
};

// Owned here; set by camera_init at start-up and by every physics reset.
extern camera gcamera;

void camera_init();
vector3 camera_fwd();
vector3 camera_up();
vector3 camera_left();
void camera_advance(vector3 direction, float amount);
void camera_advance_headbob();
void camera_strafe(float amount);
void camera_raise(float amount);
void camera_pitch(float delta);
void camera_yaw(float delta);
void camera_calculate_view_matrix(vector3* forward, vector3* up, vector3* side);
vector3 camera_position();
