// game/camera.cpp -- placeholder until the camera lands
#include "game/camera.h"
camera gcamera;
void camera_init() {}
vector3 camera_fwd() { return {0, 0, 1}; }
vector3 camera_up() { return {0, 1, 0}; }
vector3 camera_left() { return {1, 0, 0}; }
void camera_advance(vector3, float) {}
void camera_advance_headbob() {}
void camera_strafe(float) {}
void camera_raise(float) {}
void camera_pitch(float) {}
void camera_yaw(float) {}
void camera_calculate_view_matrix(vector3*, vector3*, vector3*) {}
vector3 camera_position() { return gcamera.position; }
