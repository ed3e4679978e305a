// physics/sliding.cpp -- horizontal motion of one frame, stopping at walls and sliding along them
#include "physics/physics_local.h"
#include "game/camera.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr float wall_clearance = 0.3f;            // units of free space a guard ray must show beyond the step
constexpr float smallest_approach = 0.000001f;    // units; the approach never shrinks below this
constexpr float push_off = 0.001f;                // units moved away from the wall along its normal
constexpr float slide_factor = 0.5f;              // share of the step that remains for sliding
constexpr float reference_axis_limit = 0.99f;     // |x| of the travel beyond which the x axis is too close
constexpr vector3 second_reference = {0.0f, 0.70710677f, 0.70710677f};
constexpr vector3 world_x = {1.0f, 0.0f, 0.0f};

// ---- internal helpers --------------------------------------------------------------------------

static float counted_distance(float distance) {
    return distance == 0.0f ? nothing_hit_distance : distance;
}

// The guard rays leave room for a step when the foot ray hit nothing, or both rays show the step
// plus the clearance.
static bool is_free(float feet, float head, float step) {
    float needed = wall_clearance + step;
    return feet == 0.0f || (feet >= needed && head >= needed);
}

static vector3 horizontal(vector3 v) {
    return vnormalize3(vec3(v.x, 0.0f, v.z));
}

// Walks `advance` toward the wall, steps off it along its normal, then spends what is left of half the
// step sliding along the wall in the direction of the approach `approach_vector`.
static void slide(vector3 advance, vector3 approach_vector, float approach, float step, vector3 normal) {
    gcamera.position = vadd3(gcamera.position, vadd3(advance, vmuls3(normal, push_off)));
    vector3 along = vsub3(approach_vector, vmuls3(normal, vdot3(normal, approach_vector)));
    float along_length = vnorm3(along);
    if (along_length != 0.0f) {
        gcamera.position = vadd3(gcamera.position, vdivs3(vmuls3(along, slide_factor * step - approach), along_length));
    }
}

// The horizontal axis a blocked sideways move slides along, built from the direction of travel.
static vector3 sideways_slide_axis(vector3 travel) {
    vector3 reference = std::fabs(travel.x) <= reference_axis_limit ? world_x : vcross3(travel, second_reference);
    vector3 across = vnormalize3(vcross3(travel, reference));
    return horizontal(vnormalize3(vcross3(across, travel)));
}

// ---- public functions --------------------------------------------------------------------------

const query_result* physics_nearer_hit(const query_result* first, const query_result* second) {
    return counted_distance(first->distance) < counted_distance(second->distance) ? first : second;
}

void physics_move_forward(const query_result* answers) {
    float step = player_move_speed * frame_seconds;
    vector3 heading = horizontal(player_direction);
    if (is_free(answers[ray_forward_feet].distance, answers[ray_forward_head].distance, step)) {
        gcamera.position = vadd3(gcamera.position, vmuls3(heading, step));
        return;
    }
    if (player_move_speed <= 0.0f) {
        return;
    }
    const query_result* wall = physics_nearer_hit(&answers[ray_forward_feet], &answers[ray_forward_head]);
    float room = counted_distance(wall->distance) - wall_clearance;
    if (room > step) {
        gcamera.position = vadd3(gcamera.position, vmuls3(heading, step));
        return;
    }
    float approach = std::fmax(room, smallest_approach);
    slide(vmuls3(player_direction, approach), vmuls3(heading, approach), approach, step, wall->normal);
}

void physics_move_sideways(const query_result* answers) {
    float step = player_strafe_speed * frame_seconds;
    if (is_free(answers[ray_side_feet].distance, answers[ray_side_head].distance, step)) {
        camera_strafe(step);
        return;
    }
    if (player_strafe_speed <= 0.0f) {
        return;
    }
    vector3 axis = sideways_slide_axis(horizontal(player_direction));
    const query_result* wall = physics_nearer_hit(&answers[ray_side_feet], &answers[ray_side_head]);
    float room = counted_distance(wall->distance) - wall_clearance;
    if (room > step) {
        gcamera.position = vadd3(gcamera.position, vmuls3(axis, step));
        return;
    }
    float approach = std::fmin(step, std::fmax(room, smallest_approach));
    vector3 approach_vector = vmuls3(axis, approach);
    slide(approach_vector, approach_vector, approach, step, wall->normal);
}
