// physics/blink.cpp -- the blink: aiming, release, travel over twelve frames, energy regeneration
#include "physics/physics_local.h"
#include "audio/audio.h"
#include "game/camera.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr float blink_stop_short = 0.3f;                 // units before the surface the view ray hit

// ---- state -------------------------------------------------------------------------------------

// Owned here; the input callbacks move the state between idle, aiming and release. A player reset
// leaves all of these but player_energy alone.
int32_t player_blink_state;          // 0 idle, 1 aiming, 2 release requested, 3 travelling
vector3 player_blink_target;         // world units; the aimed point, where the feet arrive
uint64_t blink_frames_remaining;     // travel frames left
uint64_t blink_next_regen_frame;     // pframe after which energy grows again; 0 at start-up
float player_energy;                 // 1 is full; set to 1 by every player reset
float player_blink_noise;            // screen noise of this frame's travel step; 0 on every other frame

// ---- public functions --------------------------------------------------------------------------

bool physics_blink_travel() {
    blink_frames_remaining -= 1;
    float left = static_cast<float>(blink_frames_remaining) / static_cast<float>(blink_travel_frames);
    player_blink_noise = left * left;
    if (blink_frames_remaining != 0) {
        vector3 way_left = vsub3(player_blink_target, gcamera.position);
        gcamera.position = vadd3(gcamera.position, vmuls3(way_left, blink_travel_share));
        return false;
    }
    player_blink_state = blink_idle;
    gcamera.position = player_blink_target;
    return true;
}

void physics_blink_aim_release(const query_result* view) {
    if (player_blink_state == blink_aiming) {
        float reach = view->distance == 0.0f ? blink_reach : std::fmin(blink_reach, view->distance - blink_stop_short);
        player_blink_target = vadd3(camera_position(), vmuls3(camera_fwd(), reach));
    }
    if (player_blink_state == blink_release_requested) {
        float trip = vnorm3(vsub3(player_blink_target, gcamera.position)) / blink_reach;
        float cost = trip <= 1.0f ? blink_cost : blink_cost * trip;
        if (cost > player_energy) {
            audio_play_blink_fail();
            player_blink_state = blink_idle;
            return;
        }
        player_energy -= cost;
        blink_frames_remaining = blink_travel_frames;
        player_blink_state = blink_travelling;
        blink_next_regen_frame = pframe + blink_regen_delay_frames;
    }
}

void physics_blink_regenerate() {
    if (player_energy < energy_full) {
        if (pframe > blink_next_regen_frame) {
            player_energy += blink_regen_per_frame;
        }
    } else if (player_energy > energy_full) {
        player_energy = energy_full;
    }
}
