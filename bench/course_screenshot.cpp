// bench/course_screenshot.cpp -- a picture of a course taken from the game itself: the course's
// scripted run plays up to a chosen frame and the window is saved with ImageMagick's import
//
//   xvfb-run -a -s "-screen 0 800x480x24" build/bench/course_screenshot 300 /abs/path/tutorial.png
//   xvfb-run -a -s "-screen 0 800x480x24" build/bench/course_screenshot 600 /abs/path/flow.png 1
//   xvfb-run -a -s "-screen 0 800x480x24" build/bench/course_screenshot 500 /abs/path/spires.png 3
//   xvfb-run -a -s "-screen 0 800x480x24" build/bench/course_screenshot checkpoints /abs/dir 4
//
// The optional last argument is the course's wire number (0, the tutorial, when left out). In place
// of a frame, "checkpoints" saves what the player sees a moment after the start and after reaching
// each checkpoint, as checkpoint_00.png (the start) to checkpoint_NN.png in the directory: whether
// the next beacon can be seen from where the last one was reached.
// On a screen of the window's size with no window manager the window lies at the screen's origin,
// so the root window holds exactly the frame the game last swapped, HUD included.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "game/levels.h"
#include "game/loop.h"
#include "game/transitions.h"
#include "render/graphics.h"
#include "tests/support/course_script.h"

constexpr double import_timeout = 120.0; // seconds: import is slow on a loaded machine
constexpr uint64_t checkpoint_view_delay = 20; // frames after a checkpoint (or the start) before the picture
constexpr const char* checkpoints_word = "checkpoints";

// The window as it was last swapped, saved to path.
static bool save_window(const course_session& session, const std::string& path) {
    char crop[64];
    std::snprintf(crop, sizeof crop, "%.0fx%.0f+0+0", gsettings.framebuffer_size.x, gsettings.framebuffer_size.y);
    return test_run_process({"/usr/bin/import", "-window", "root", "-crop", crop, path}, session.tree.root,
                            import_timeout)
               .exit_status == 0;
}

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || argv[2][0] != '/') {
        std::fprintf(stderr, "usage: course_screenshot FRAME|checkpoints /ABSOLUTE/PATH.png|/ABSOLUTE/DIR [COURSE]\n");
        return 2;
    }
    const uint32_t course_number = argc == 4 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : course_tutorial;
    if (!course_route_ready(course_number)) {
        std::fprintf(stderr, "course %s has no scripted route\n", argv[3]);
        return 2;
    }
    const bool at_checkpoints = std::string(argv[1]) == checkpoints_word;
    const uint64_t wanted = std::strtoull(argv[1], nullptr, 10);
    const std::string path = argv[2];
    course_session session = course_session_start("screenshot");
    uint64_t frames = 0;
    bool saved = !at_checkpoints;
    bool started = false;
    uint32_t checkpoint = 0;  // the last checkpoint reached in the run
    uint64_t due = UINT64_MAX; // the frame of the next checkpoint picture
    const course_frame_function frame = [&] {
        loop_frame();
        frames++;
        if (!at_checkpoints) {
            if (frames == wanted) saved = save_window(session, path);
            return;
        }
        const bool on_course = current_level != nullptr && current_level->index >= level_index_tutorial;
        if (on_course && !started && level_in_transition == 0) {
            started = true;
            due = frames + checkpoint_view_delay;
        }
        if (on_course && current_level->current_checkpoint > checkpoint) {
            checkpoint = current_level->current_checkpoint;
            due = frames + checkpoint_view_delay;
        }
        if (frames != due) return;
        char name[32];
        std::snprintf(name, sizeof name, "/checkpoint_%02u.png", checkpoint);
        saved = save_window(session, path + name) && saved;
        std::printf("frame %llu: %s%s\n", static_cast<unsigned long long>(frames), path.c_str(), name);
    };
    course_log log;
    course_play_to_results(&log, frame, 0, course_number);
    course_session_stop(&session);
    std::printf("%s", course_phase_summary(log).c_str());
    if (!at_checkpoints) {
        std::printf("frame %llu %s %s\n", static_cast<unsigned long long>(wanted), saved ? "saved to" : "NOT saved to",
                    path.c_str());
    }
    return saved ? 0 : 1;
}
