// physics/movement.cpp -- one physics frame of the player's body, and the reset to a level's start
#include <array>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include "physics/physics_local.h"
#include "audio/audio.h"
#include "game/camera.h"
#include "game/input.h"
#include "game/levels.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr float jump_reach = 0.3325f;              // units; a down distance below this allows a ground jump
constexpr float wall_run_reach = 1.3f;             // units; a side wall nearer than this keeps a wall run going
constexpr float wall_jump_reach = 1.0f;            // units; a side wall nearer than this allows a wall jump
constexpr uint64_t jump_interval_frames = 3;       // frames at least between two jumps
constexpr float run_acceleration = 0.8f;           // units/s per frame of the run key (and of the brake key)
constexpr float strafe_acceleration = 1.1666666f;  // units/s per frame of a strafe key
constexpr float top_speed = 12.0f;                 // units/s; caps the ground speed and scales the loop volumes
constexpr float run_friction = 2.0f;               // units/s per frame without a forward key
constexpr float strafe_friction = 2.3333333f;      // units/s per frame without a strafe key
constexpr float footstep_standing = 1.0f;          // running-sound factor on the ground or on a wall
constexpr float footstep_landing = 2.0f;           // running-sound factor on the frame of a landing
constexpr double landing_sound_end = 1.0125;       // the landing boost of the running sound ends below this
constexpr float wind_volume_factor = 0.1f;
constexpr uint32_t batch_base_size = 8;            // the whole batch fits in the vector's first tier

// ---- state -------------------------------------------------------------------------------------

// Owned here; physics_reset clears all but dirs and distances, which every frame rewrites.
float player_move_speed;       // units/s along player_direction, within [-6, 12] on the ground
float player_strafe_speed;     // units/s sideways, within [-7, 7]; positive moves as camera_strafe does
float player_vertical_speed;   // units/s, positive rises
vector3 player_direction;      // unit direction of forward travel
uint64_t pframe;               // physics frames since the last reset
uint64_t last_jump_frame;      // pframe of the last jump or wall jump
float current_footstep_volume; // running-sound factor: 0 in the air, 1 on ground or wall, 2 at a landing
vector3 dirs[2];               // forward and side ray directions of the last frame, for the debug panel
float distances[6];            // answer distances of rays 0 to 5 of the last frame, for the debug panel

// ---- internal helpers --------------------------------------------------------------------------

static vector3 ground_forward() {
    vector3 f = camera_fwd();
    return vnormalize3(vec3(f.x, 0.0f, f.z));
}

// camera_left without its vertical part: the world x axis with the view's share removed.
static vector3 side_axis() {
    vector3 left = camera_left();
    return vnormalize3(vec3(left.x, 0.0f, left.z));
}

static float signed_like(float value, float sign_source) {
    return sign_source < 0.0f ? -value : value;
}

static vector3 turned_like(vector3 v, float sign_source) {
    return sign_source < 0.0f ? vmuls3(v, -1.0f) : v;
}

static void restart() {
    camera_init();
    level_reset();
    physics_reset();
    player_reset = 0;
}

static void add_ray(tov_svector* batch, vector3 origin, vector3 direction) {
    query_ray* ray = static_cast<query_ray*>(tov_svector_append_empty(batch));
    ray->origin = origin;
    ray->direction = direction;
}

static tov_svector* build_batch() {
    vector3 forward = turned_like(ground_forward(), player_move_speed);
    vector3 side = turned_like(side_axis(), player_strafe_speed);
    const vector3& p = gcamera.position;
    vector3 feet = vec3(0.0f, foot_probe_height, 0.0f);
    vector3 head = vec3(0.0f, camera_eye_height, 0.0f);
    tov_svector* batch = tov_svector_create(sizeof(query_ray), batch_base_size, malloc, free);
    add_ray(batch, vadd3(p, feet), vec3(0.0f, -1.0f, 0.0f));
    add_ray(batch, vadd3(p, feet), forward);
    add_ray(batch, vsub3(vadd3(p, head), vmuls3(forward, ray_back_off)), forward);
    add_ray(batch, vsub3(vadd3(p, feet), vmuls3(side, ray_back_off)), side);
    add_ray(batch, vsub3(vadd3(p, head), vmuls3(side, ray_back_off)), side);
    add_ray(batch, camera_position(), camera_fwd());
    add_ray(batch, vadd3(vadd3(p, feet), vmuls3(side, ray_back_off)), vmuls3(side, -1.0f));
    dirs[0] = forward;
    dirs[1] = side;
    return batch;
}

static std::array<query_result, frame_ray_count> read_answers(tov_svector* results) {
    std::array<query_result, frame_ray_count> answers{};
    for (uint32_t i = 0; i < frame_ray_count; ++i) {
        answers[i] = *static_cast<const query_result*>(tov_svector_get(results, i));
    }
    for (uint32_t i = 0; i < std::size(distances); ++i) {
        distances[i] = answers[i].distance;
    }
    return answers;
}

static bool may_jump() {
    return pframe - last_jump_frame >= jump_interval_frames;
}

static void wall_jump(vector3 wall_normal) {
    vector3 left = turned_like(camera_left(), player_strafe_speed);
    float boost = vdot3(vnormalize3(vec3(left.x, 1.0f, left.z)), wall_normal);
    player_vertical_speed = boost <= 0.0f ? wall_jump_speed : wall_jump_speed + wall_jump_boost * boost;
    player_direction = vnormalize3(wall_normal);
    last_jump_frame = pframe;
    player_jumping = 0;
}

// Running along a wall: a little lift back, and the travel bent along the wall when it points into it.
static void wall_run(vector3 wall_normal) {
    player_vertical_speed += wall_run_lift;
    float into = vdot3(player_direction, wall_normal);
    if (into < 0.0f) {
        vector3 along = vsub3(player_direction, vmuls3(wall_normal, into));
        if (vnorm3(along) != 0.0f) {
            player_direction = vnormalize3(along);
        }
    }
    current_footstep_volume = footstep_standing;
}

// Jumps, gravity, wall runs and standing, from the down distance and the nearer side wall.
static void vertical_decision(float down, const query_result* wall) {
    if (player_jumping != 0) {
        if (down > 0.0f && down < jump_reach && may_jump()) {
            player_vertical_speed = jump_speed;
            last_jump_frame = pframe;
            player_jumping = 0;
        } else if (wall->distance > 0.0f && wall->distance < wall_jump_reach && may_jump()) {
            wall_jump(wall->normal);
        } else {
            player_vertical_speed -= gravity_per_frame;
        }
        return;
    }
    if (down > foot_probe_height) {
        player_vertical_speed -= gravity_per_frame;
        current_footstep_volume = 0.0f;
        if (wall->distance > 0.0f && wall->distance < wall_run_reach) {
            wall_run(wall->normal);
        }
    } else if (player_vertical_speed <= 0.0f) {
        player_vertical_speed = 0.0f;
        current_footstep_volume = footstep_standing;
    }
}

// Applies this frame's vertical speed; true when the player ends the step on the ground.
static bool vertical_motion(float down) {
    float dy = player_vertical_speed * frame_seconds;
    float sink_to_floor = down - foot_probe_height;
    if (down != 0.0f && dy < 0.0f && -dy > sink_to_floor) {
        player_vertical_speed = 0.0f;
        current_footstep_volume = footstep_landing;
        gcamera.position.y -= sink_to_floor;
        return true;
    }
    gcamera.position.y += dy;
    return player_vertical_speed == 0.0f;
}

static float toward_zero(float speed, float amount) {
    return speed - signed_like(std::fmin(std::fabs(speed), amount), speed);
}

static void ground_control() {
    player_direction = ground_forward();
    float accel = (player_running ? run_acceleration : 0.0f) + (player_breaking ? -run_acceleration : 0.0f);
    float strafe_accel =
        (player_strafing_left ? -strafe_acceleration : 0.0f) + (player_strafing_right ? strafe_acceleration : 0.0f);
    player_move_speed = std::fmin(std::fmax(player_move_speed + accel, move_speed_min), move_speed_max);
    player_strafe_speed = std::fmin(std::fmax(player_strafe_speed + strafe_accel, -strafe_speed_max), strafe_speed_max);
    float squares = player_move_speed * player_move_speed + player_strafe_speed * player_strafe_speed;
    if (std::sqrt(static_cast<double>(squares)) > top_speed) {
        player_move_speed = std::sqrt(top_speed * top_speed - player_strafe_speed * player_strafe_speed);
    }
    if (accel == 0.0f && player_move_speed != 0.0f) {
        player_move_speed = toward_zero(player_move_speed, run_friction);
    }
    if (strafe_accel == 0.0f && player_strafe_speed != 0.0f) {
        player_strafe_speed = toward_zero(player_strafe_speed, strafe_friction);
    }
}

// The running and wind loops follow the speed; a landing boosts the steps and fades back to normal.
static void set_loop_volumes() {
    float squares = player_vertical_speed * player_vertical_speed + player_strafe_speed * player_strafe_speed +
                    player_move_speed * player_move_speed;
    float r = static_cast<float>(std::sqrt(static_cast<double>(squares)) / top_speed);
    float run_volume = current_footstep_volume * r;
    if (current_footstep_volume > footstep_standing) {
        double boost = current_footstep_volume;
        double faded = boost - 0.5 * (boost - 1.0);
        current_footstep_volume = faded < landing_sound_end ? footstep_standing : static_cast<float>(faded);
        run_volume = current_footstep_volume;
    }
    audio_adjust_volume_effects(run_volume, wind_volume_factor * (r * r));
}

// ---- public functions --------------------------------------------------------------------------

void physics_reset() {
    program_query = current_level->query_program;
    pframe = 0;
    last_jump_frame = 0;
    camera_init();
    player_move_speed = 0.0f;
    player_strafe_speed = 0.0f;
    player_vertical_speed = 0.0f;
    player_direction = camera_fwd();
    current_footstep_volume = footstep_standing;
    player_energy = 1.0f;
}

void physics_update() {
    physics_update_with_query(physics_query_rays);
}

void physics_update_with_query(tov_svector* (*query)(tov_svector* batch)) {
    player_blink_noise = 0.0f;
    camera_advance_headbob();
    pframe += 1;
    if (player_reset != 0) {
        restart();
    }
    if (player_blink_state == blink_travelling && !physics_blink_travel()) {
        return;
    }

    tov_svector* batch = build_batch();
    tov_svector* results = query(batch);
    std::array<query_result, frame_ray_count> answers = read_answers(results);
    float down = answers[ray_down].distance;
    // The side wall: the side ray's answer unless the reverse side ray hit strictly nearer.
    const query_result* wall = physics_nearer_hit(&answers[ray_side_reverse], &answers[ray_side_feet]);

    vertical_decision(down, wall);
    if (vertical_motion(down)) {
        ground_control();
    }
    physics_move_forward(answers.data());
    physics_move_sideways(answers.data(), dirs[1]);
    physics_blink_aim_release(&answers[ray_view]);
    physics_blink_regenerate();
    input_mouse_look();
    tov_svector_destroy(batch);
    tov_svector_destroy(results);
    set_loop_volumes();
}
