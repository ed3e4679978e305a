// physics/sliding.cpp -- horizontal motion of one frame, stopping at walls and sliding along them
#include "physics/physics_local.h"
#include "game/camera.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr float wall_clearance = 0.3f;            // units of free space a guard ray must show beyond the step
constexpr float smallest_approach = 0.000001f;    // units; the approach never shrinks below this
constexpr float reference_axis_limit = 0.99f;     // |x| of the travel beyond which the x axis is too close
constexpr vector3 second_reference = {0.0f, 0.70710677f, 0.70710677f};
constexpr vector3 world_x = {1.0f, 0.0f, 0.0f};
constexpr float never_behind = nothing_hit_distance; // a guard ray whose hits all count as in the way

// ---- types -------------------------------------------------------------------------------------

// A guard ray may meet a surface that lies behind the player: one that starts behind the player
// (the back-off) and looks the way of the move meets it before it has come level with the player;
// one that starts ahead and looks back meets it beyond its back-off. That surface is not in the way
// of the move, so the ray counts as having met nothing ahead. Without this, a player within the
// back-off of a wall has rays that start inside the wall or look back at it, and every move away
// from the wall reads as blocked.
struct guard_answer {
    const query_result* answer;
    float behind_below;    // hits nearer than this lie behind the player (a ray starting behind)
    float behind_from;     // hits at least this far lie behind the player (a ray looking back)
};

// ---- internal helpers --------------------------------------------------------------------------

static float counted_distance(float distance) {
    return distance == 0.0f ? nothing_hit_distance : distance;
}

static bool met_behind(guard_answer g) {
    float d = g.answer->distance;
    return d > 0.0f && (d < g.behind_below || d >= g.behind_from);
}

// How far off a surface in the way is, as far as the ray can tell; a miss counts as infinitely far.
static float ahead_distance(guard_answer g) {
    return met_behind(g) ? nothing_hit_distance : counted_distance(g.answer->distance);
}

// The guard rays leave room for a step when the foot ray hit nothing, or both rays show the step
// plus the clearance (or met their surface behind the player).
static bool is_free(guard_answer feet, guard_answer head, float step) {
    float needed = wall_clearance + step;
    auto clear = [needed](guard_answer g) { return g.answer->distance >= needed || met_behind(g); };
    return feet.answer->distance == 0.0f || (clear(feet) && clear(head));
}

// The answer of the nearer surface in the way (ties go to the head ray) and the room before it: its
// distance less the clearance.
static const query_result* nearer_wall(guard_answer feet, guard_answer head, float* room) {
    float to_feet_wall = ahead_distance(feet);
    float to_head_wall = ahead_distance(head);
    *room = std::fmin(to_feet_wall, to_head_wall) - wall_clearance;
    return to_feet_wall < to_head_wall ? feet.answer : head.answer;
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
    guard_answer feet = {&answers[ray_forward_feet], 0.0f, never_behind};
    guard_answer head = {&answers[ray_forward_head], ray_back_off, never_behind};
    if (is_free(feet, head, step)) {
        gcamera.position = vadd3(gcamera.position, vmuls3(heading, step));
        return;
    }
    if (player_move_speed <= 0.0f) {
        return;
    }
    float room = 0.0f;
    const query_result* wall = nearer_wall(feet, head, &room);
    if (room > step) {
        gcamera.position = vadd3(gcamera.position, vmuls3(heading, step));
        return;
    }
    float approach = std::fmax(room, smallest_approach);
    slide(vmuls3(player_direction, approach), vmuls3(heading, approach), approach, step, wall->normal);
}

// The side rays are cast along the world x axis, so they look the way the sideways move goes only
// for some views (at zero pitch, toward -z). Then they start behind the player, and the clearance
// they must show is measured by the step's length: a leftward step is as long as a rightward one.
// Otherwise they start ahead and look back, the signed step keeps the player out of a wall in front,
// and the reverse side ray is the one that starts behind: when it meets a wall within its back-off,
// the player has that wall right behind it, and what the side rays see beyond their back-off is it.
void physics_move_sideways(const query_result* answers, vector3 side_ray) {
    float step = player_strafe_speed * frame_seconds;
    vector3 forward, up, right;
    camera_calculate_view_matrix(&forward, &up, &right);
    bool rays_along_move = vdot3(side_ray, right) * step > 0.0f;
    guard_answer reverse = {&answers[ray_side_reverse], ray_back_off, never_behind};
    bool wall_behind = !rays_along_move && met_behind(reverse);
    float behind_below = rays_along_move ? ray_back_off : 0.0f;
    float behind_from = wall_behind ? ray_back_off : never_behind;
    guard_answer feet = {&answers[ray_side_feet], behind_below, behind_from};
    guard_answer head = {&answers[ray_side_head], behind_below, behind_from};
    if (is_free(feet, head, rays_along_move ? std::fabs(step) : step)) {
        camera_strafe(step);
        return;
    }
    if (player_strafe_speed <= 0.0f) {
        return;
    }
    vector3 axis = sideways_slide_axis(horizontal(player_direction));
    float room = 0.0f;
    const query_result* wall = nearer_wall(feet, head, &room);
    if (room > step) {
        gcamera.position = vadd3(gcamera.position, vmuls3(axis, step));
        return;
    }
    float approach = std::fmin(step, std::fmax(room, smallest_approach));
    vector3 approach_vector = vmuls3(axis, approach);
    slide(approach_vector, approach_vector, approach, step, wall->normal);
}
