// bench/course_bench.cpp -- every course's scripted run timed frame by frame on the machine's real GL
// (run it under xvfb-run): the whole frame's work against the floor, what the pacing makes of it, and
// the process's peak resident memory with every level compiled
//
// Every frame of the run is loop_frame as the game runs it (physics query, scene pass, post pass,
// overlays, swap), timed on the wall clock up to a glFinish, with no pacing sleep. A first run warms
// up every program (shaders compile on first use); the second is measured. The floor is two trivial
// full-screen passes and a swap, measured beside each run: a floor frame takes its turn between the
// run's frames, so that a change of load on the shared machine weighs on a run and on the floor it is
// held against alike, and every course's ratio is to its own floor. The game clock advances 16666 us per
// frame whatever the frame costs, so the pacing rule of the main loop, replayed on the measured
// spans, says how fast game time would pass against real time.
//
// The run is measured in three conditions that take turns frame by frame, so that a change in the
// load of other work on the machine weighs on all three alike: racing the ghost of the personal
// best; no best (the ghost's lines still in the scene shader, the ghost hidden); and the ghost's
// lines taken out of kernel.glsl, the shader as it was before there was a ghost. Given another
// tree's src_gl3 directory (course_bench /path/to/src_gl3), a fourth condition races the ghost with
// that tree's shaders: before and after a change to them, in the same run. The ghost takes no
// part in physics and the shaders none either, so every condition plays the same frames; a frame
// hides the ghost by marking the best absent for that frame (its split then is not shown either).
//
// Then every other course with a route is run once, timed the same way, from its choice in the
// course list to its results screen and back; a course without a route, or whose route does not
// reach the finish, is reported as such. Every level's programs are built at start-up, so the first
// frame of a course pays at most for the driver's first use of its program: one frame of the run.
#include <sys/resource.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "courses/courses.h"
#include "game/best_run.h"
#include "game/levels.h"
#include "game/loop.h"
#include "game/transitions.h"
#include "tests/support/course_script.h"
#include "render/frame_timing.h"
#include "tests/support/level_programs.h"
#include "tests/support/test_support.h"
#include "util/tov_units.h"

constexpr int floor_warmup_frames = 10;
constexpr int rounds = 3;
constexpr size_t course_frames_per_floor = 2; // frames of a course's run between two floor frames
constexpr double kilobytes_per_megabyte = 1024.0; // ru_maxrss counts kilobytes on Linux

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

// The floor measured beside a run: one floor frame before every `every` frames of the run.
struct floor_beside {
    std::function<void()> work;
    size_t every;
    size_t frames;               // of the run so far
    std::vector<double> samples; // milliseconds
};

static floor_beside floor_start(const std::function<void()>& work, size_t every) {
    return {work, every, 0, {}};
}

// Called before each frame of the run: the floor's turn when it is due.
static void floor_turn(floor_beside* floor) {
    if (floor->frames++ % floor->every == 0) floor->samples.push_back(frame_timing_ms(floor->work));
}

static double floor_median(floor_beside floor) {
    return frame_timing_quantile(&floor.samples, 0.5);
}

static void print_floor(const floor_beside& floor) {
    std::printf("%-16s %5zu frames  median %7.2f ms, measured beside the run\n", "floor", floor.samples.size(),
                floor_median(floor));
}

struct condition {
    const char* name;
    std::vector<double> all;    // every frame of its runs, milliseconds
    std::vector<double> course; // the frames in the course
};

// The scene programs each condition draws with: the shipped ones, those without the ghost's lines,
// and another tree's (the shipped ones again when none is given).
struct program_choice {
    level_programs shipped;
    level_programs without_ghost_code;
    level_programs other;
};

static const level_programs& programs_of(size_t condition, const program_choice& programs) {
    if (condition == 2) return programs.without_ghost_code;
    return condition == 3 ? programs.other : programs.shipped;
}

// One run from the menu to the results screen and back with the given programs, untimed.
static bool warm_up(const level_programs& set) {
    course_log log;
    level_programs_use(set);
    return course_play_to_results(&log, loop_frame) && course_play_back_to_menu(&log, loop_frame);
}

// One timed run: frame k in condition k mod their count, which sets the scene programs and whether
// the best is there (raced with the shipped programs and with another tree's); the floor takes a turn
// once per round of the conditions.
static bool play_once(std::vector<condition>* conditions, const program_choice& programs, floor_beside* floor) {
    course_log log;
    uint64_t k = 0;
    const course_frame_function timed = [&] {
        const size_t c = k % conditions->size();
        floor_turn(floor);
        const bool best_valid = best_run_best_valid;
        best_run_best_valid = best_valid && (c == 0 || c == 3);
        level_programs_use(programs_of(c, programs));
        const double ms = frame_timing_ms(loop_frame);
        best_run_best_valid = best_run_best_valid || best_valid;
        (*conditions)[c].all.push_back(ms);
        if (current_level->index == level_index_tutorial) (*conditions)[c].course.push_back(ms);
        k++;
    };
    const bool played = course_play_to_results(&log, timed) && course_play_back_to_menu(&log, timed);
    level_programs_use(programs.shipped);
    return played;
}

// One timed run of a course other than the tutorial, from the course list to the results screen and
// back, with the floor beside it; prints its figures, or why there are none.
static void play_course(uint32_t number, const std::function<void()>& floor_work) {
    const course* c = course_find(number);
    std::printf("-- course %u \"%s\"\n", number, c->name);
    if (!course_route_ready(number)) {
        std::printf("   no scripted route yet: not run\n");
        return;
    }
    std::vector<double> all;
    std::vector<double> in_course;
    floor_beside floor = floor_start(floor_work, course_frames_per_floor);
    const course_frame_function timed = [&] {
        floor_turn(&floor);
        const double ms = frame_timing_ms(loop_frame);
        all.push_back(ms);
        if (current_level->index == level_index_tutorial + number) in_course.push_back(ms);
    };
    course_log log;
    const bool finished = course_play_to_results(&log, timed, 0, number);
    if (!finished) {
        std::printf("   the route did not reach the finish:\n%s", course_phase_summary(log).c_str());
        return;
    }
    const time_parts run_time = last_time;
    const bool back = course_play_back_to_menu(&log, timed);
    print_floor(floor);
    print_figures("whole run", all, floor_median(floor));
    print_figures("course frames", in_course, floor_median(floor));
    std::printf("   finishing time %02u:%02u:%03u%s\n", run_time.minutes, run_time.seconds, run_time.millis,
                back ? "" : " (the return to the menu failed)");
}

int main(int argc, char** argv) {
    course_session session = course_session_start("bench");
    if (session.server.pid <= 0) std::printf("vantor-scores did not start: the run's score exchange fails\n");

    // The shipped shaders, the same with the ghost's lines taken out, and another tree's if given,
    // each warmed up by a run.
    program_choice programs;
    programs.shipped = level_programs_current();
    const std::string kernel_path = session.tree.src_gl3 + "/kernel.glsl";
    const std::string kernel = test_read_file(kernel_path);
    // Every line that draws a ghost (the personal best's and the course record's) goes.
    const std::string ghost_call = "    glow += course_ghost(";
    std::string without_ghosts = kernel;
    for (size_t at = without_ghosts.find(ghost_call); at != std::string::npos; at = without_ghosts.find(ghost_call))
        without_ghosts.erase(at, without_ghosts.find('\n', at) + 1 - at);
    if (without_ghosts == kernel) std::printf("kernel.glsl draws no ghost: the third condition is the second\n");
    test_write_file(kernel_path, without_ghosts);
    const auto nothing_more = [] {};
    programs.without_ghost_code = level_programs_build(nothing_more);
    test_write_file(kernel_path, kernel);
    programs.other =
        argc > 1 ? level_programs_build_from(argv[1], session.tree, nothing_more) : programs.shipped;
    bool played = warm_up(programs.without_ghost_code);
    played = played && (argc <= 1 || warm_up(programs.other));
    played = played && warm_up(programs.shipped); // leaves the best the timed runs race

    std::vector<condition> conditions = {
        {"ghost running", {}, {}},
        {"no best", {}, {}},
        {"no ghost code", {}, {}},
    };
    if (argc > 1) conditions.push_back({"other tree", {}, {}});
    const std::function<void()> floor_work = frame_timing_floor();
    for (int i = 0; i < floor_warmup_frames; i++) frame_timing_ms(floor_work);
    floor_beside floor = floor_start(floor_work, conditions.size());
    for (int r = 0; r < rounds && played; r++) played = play_once(&conditions, programs, &floor);

    const double floor_ms = floor_median(floor);
    std::printf("Scripted tutorial run, menu click to results screen and back, %d runs, %zu conditions by "
                "turns, %s\n",
                rounds, conditions.size(), played ? "every phase reached" : "NOT COMPLETED");
    if (argc > 1) std::printf("other tree: the shaders of %s, the best running\n", argv[1]);
    print_floor(floor);
    double medians[4] = {};
    for (size_t c = 0; c < conditions.size() && played; c++) {
        std::printf("-- %s\n", conditions[c].name);
        std::vector<double> all = conditions[c].all;
        medians[c] = all.empty() ? 0.0 : frame_timing_quantile(&all, 0.5);
        print_figures("whole run", conditions[c].all, floor_ms);
        print_figures("course frames", conditions[c].course, floor_ms);
    }
    if (played)
        std::printf("whole-run median frame: ghost running / no best %.3f, no best / no ghost code %.3f\n",
                    medians[0] / medians[1], medians[1] / medians[2]);
    if (played && conditions.size() > 3)
        std::printf("whole-run median frame: ghost running / other tree %.3f\n", medians[0] / medians[3]);
    std::printf("finishing time %02u:%02u:%03u\n", last_time.minutes, last_time.seconds, last_time.millis);

    for (uint32_t number = course_tutorial + 1; number < course_count && played; number++) {
        play_course(number, floor_work);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory %.1f MB, every level compiled\n",
                static_cast<double>(usage.ru_maxrss) / kilobytes_per_megabyte);
    course_session_stop(&session);
    return played ? 0 : 1;
}
