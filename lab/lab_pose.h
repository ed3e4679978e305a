// lab/lab_pose.h -- the player's pose as a line ready to paste into the course table, and back
#pragma once
#include <string>

#include "util/tov_math.h"

// Feet and view, as a course's start pose holds them; the position alone is a checkpoint.
struct lab_pose {
    vector3 position; // feet, world units
    float yaw;        // radians
    float pitch;      // radians
};

// "{x, y, z}, yaw, pitch," as C++ float literals ("{0.5f, 2.0f, -12.0f}, 0.3f, -0.1f,"): the braces
// are a checkpoint, the whole line a start pose. Every number is the shortest text that reads back
// as the same float.
std::string lab_pose_line(lab_pose pose);
// Reads a line lab_pose_line wrote (spaces and the trailing comma are optional); false for any
// other text.
bool lab_pose_parse(const char* line, lab_pose* pose);
