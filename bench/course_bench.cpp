// bench/course_bench.cpp -- the scripted tutorial run timed frame by frame on the machine's real GL
// (run it under xvfb-run): the whole frame's work against the floor, and what the pacing makes of it
//
// Every frame of the run is loop_frame as the game runs it (physics query, scene pass, post pass,
// overlays, swap), timed on the wall clock up to a glFinish, with no pacing sleep. A first run warms
// up every program (shaders compile on first use); the second is measured. The floor is two trivial
// full-screen passes and a swap, measured in the same process. The game clock advances 16666 us per
// frame whatever the frame costs, so the pacing rule of the main loop, replayed on the measured
// spans, says how fast game time would pass against real time.
#include <cstdio>
#include <vector>

#include "game/levels.h"
#include "game/loop.h"
#include "game/transitions.h"
#include "tests/support/course_script.h"
#include "tests/support/frame_timing.h"

constexpr int floor_warmup_frames = 10;
constexpr int floor_measured_frames = 60;
constexpr double micros_per_milli = 1000.0;

// Game time over wall time for frames of these spans, with the main loop's pacing: a sleep after
// each frame up to the budget measured from the reading before the previous sleep.
static double game_to_wall(const std::vector<double>& spans_ms) {
    uint64_t wall = 0;      // microseconds
    uint64_t reference = 0; // the pacing reading of the previous frame
    for (double ms : spans_ms) {
        wall += static_cast<uint64_t>(ms * micros_per_milli);
        const int32_t sleep_ms = loop_pacing_millis(wall - reference, 0);
        reference = wall;
        if (sleep_ms != pacing_no_sleep) wall += static_cast<uint64_t>(sleep_ms) * 1000;
    }
    return wall == 0 ? 0.0 : static_cast<double>(spans_ms.size() * level_tick_micros) / static_cast<double>(wall);
}

// The measured spans' figures, and the game-to-wall ratio of the same number of frames all taking
// the median: the pacing counts a frame's sleep into the next frame's budget, so two frames take
// the budget plus their work, and even steady frames keep up with real time only at no work at all.
static void print_figures(const char* name, std::vector<double> spans, double floor_ms) {
    const size_t count = spans.size();
    const double ratio = game_to_wall(spans);
    const double median = frame_timing_quantile(&spans, 0.5);
    const double p95 = frame_timing_quantile(&spans, 0.95);
    std::printf("%-16s %5zu frames  median %7.2f ms (%5.2f x floor)  p95 %7.2f ms (%5.2f x floor)\n", name, count,
                median, median / floor_ms, p95, p95 / floor_ms);
    std::printf("%-16s game/wall %.3f as measured, %.3f with every frame at the median\n", "", ratio,
                game_to_wall(std::vector<double>(count, median)));
}

int main() {
    course_session session = course_session_start("bench");
    if (session.server.pid <= 0) std::printf("vantor-scores did not start: the run's score exchange fails\n");

    course_log warmup;
    const bool warmed = course_play_to_results(&warmup, loop_frame) && course_play_back_to_menu(&warmup, loop_frame);

    std::vector<double> all;
    std::vector<double> course;
    course_log log;
    const course_frame_function timed = [&] {
        const double ms = frame_timing_ms(loop_frame);
        all.push_back(ms);
        if (current_level->index == level_index_tutorial) course.push_back(ms);
    };
    const bool played = warmed && course_play_to_results(&log, timed) && course_play_back_to_menu(&log, timed);

    const double floor_ms = frame_timing_median_ms(frame_timing_floor(), floor_warmup_frames, floor_measured_frames);
    std::printf("Scripted tutorial run, menu click to results screen and back, %s\n",
                played ? "every phase reached" : "NOT COMPLETED");
    std::printf("%s", course_phase_summary(log).c_str());
    std::printf("%-16s %7.2f ms\n", "floor", floor_ms);
    print_figures("whole run", all, floor_ms);
    print_figures("course frames", course, floor_ms);
    std::printf("finishing time %02u:%02u:%03u\n", last_time.minutes, last_time.seconds, last_time.millis);
    course_session_stop(&session);
    return played ? 0 : 1;
}
