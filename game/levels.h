// game/levels.h -- the table of seven levels, the level pointers and the progress file
#pragma once
#include <array>
#include <cstdint>
#include "util/tov_math.h"

constexpr uint32_t level_count = 7;
constexpr uint32_t level_index_menu = 0;
constexpr uint32_t level_index_results = 1;
constexpr uint32_t level_index_tutorial = 2;
constexpr const char* progress_file_path = "../res/progress.dat";

// The programs of the passes around a level's scene pass (kernel.glsl): the cone passes a marched
// picture starts from, the coarse tiles' then the fine tiles' that go on from them (0 both when the
// picture marches nothing), and the pass that adds the course markers after it (0 for a scene that
// shows none).
struct pass_programs {
    uint32_t coarse;
    uint32_t fine;
    uint32_t markers;
};

struct level {
    uint32_t index;              // position in `levels`; 0 menu, 1 results screen, 2 and up courses
    const char* scene_path;      // the scene's GLSL file
    vector3 color;               // HUD text colour, each channel 0..1
    uint32_t current_checkpoint; // index of the checkpoint to reach next
    uint32_t checkpoint_count;   // 0 for the menu and the results screen
    vector3* checkpoints;        // checkpoint_count positions (world units), or null
    vector3 start_position;      // feet at level start
    float start_yaw;             // radians
    float start_pitch;           // radians
    uint32_t render_program;     // GL program drawing the scene
    pass_programs passes;        // GL programs of the passes before and after it
    uint32_t query_program;      // GL program answering ray queries
};

// Owned here; filled by levels_create, programs set by levels_load, arrays freed by levels_unload.
extern std::array<level, level_count> levels;
extern level* current_level; // the level shown and played
extern level* level_next;    // destination of the running fade; equals current_level when none runs

void levels_create();
void levels_load();
void levels_unload();
void level_load(uint32_t index);
void level_reset();
void level_unlock();
