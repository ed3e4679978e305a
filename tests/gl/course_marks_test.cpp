// tests/gl/course_marks_test.cpp -- what the player sees of where to go, from the scripted run with the
// shipped course: the mark on the ground of each next checkpoint lies where the checkpoint counts, and
// on the menu the pointer is drawn where the cursor is
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "game/camera.h"
#include "game/input.h"
#include "game/levels.h"
#include "game/loop.h"
#include "game/transitions.h"
#include "render/graphics.h"
#include "tests/support/course_script.h"
#include "tests/support/e2e_support.h"
#include "tests/support/gl_support.h"

namespace {

constexpr uint32_t checkpoint_total = 5;
// The height of the top each checkpoint lies on (the layout of scenes/tutorial.glsl): the first point
// is half a unit above the deck.
constexpr std::array<float, checkpoint_total> ground_under = {2.0f, 4.0f, 4.0f, 7.2f, 5.5f};
constexpr float reach = 1.0f;             // a checkpoint counts for feet nearer than this
constexpr float ring_middle = 0.925f;     // within the ring along the mark's edge
constexpr float just_outside = 1.12f;     // across the top from under the point: beyond the beam too
constexpr float focal_length = 1.6f;      // the screen's half-height is 1 at this distance (post.vp)
constexpr float nearest_view = 3.0f;      // horizontal units from the eye to the checkpoint for a view
constexpr float farthest_view = 10.0f;
constexpr float eye_above_mark = 0.5f;    // the mark is seen from above
constexpr float sight_tolerance = 0.01f;  // world units: a ray to a point on a top meets the top there
constexpr float full_turn = 6.2831853f;
constexpr int ring_samples = 16;
constexpr float marked = 0.15f;           // added blue of a marked surface, linear
constexpr float unmarked = 0.05f;
constexpr float centred = 3.0f;           // pixels

struct screen_point {
    float x, y;   // pixels from the left and from the bottom, as the scene texture's rows run
    bool in_front;
};

// Where a world point lands in the picture, as post.vp casts the pixels' rays.
screen_point project(vector3 p) {
    vector3 forward, up, side;
    camera_calculate_view_matrix(&forward, &up, &side);
    const vector3 d = vsub3(p, camera_position());
    const float depth = vdot3(d, forward);
    const float w = gsettings.framebuffer_size.x;
    const float h = gsettings.framebuffer_size.y;
    return {(focal_length * vdot3(d, side) / depth * h + w) * 0.5f,
            (focal_length * vdot3(d, up) / depth * h + h) * 0.5f, depth > 0.1f};
}

// Added blue at a pixel between the picture with the course's markers and the one without.
struct marker_picture {
    std::vector<float> with, without;
    int width, height;
    float added_blue(float x, float y) const {
        const int ix = static_cast<int>(x), iy = static_cast<int>(y);
        if (ix < 0 || iy < 0 || ix >= width || iy >= height) return 0.0f;
        const size_t i = (static_cast<size_t>(iy) * width + ix) * 4 + 2;
        return with[i] - without[i];
    }
};

marker_picture take_marker_picture() {
    marker_picture m;
    m.width = static_cast<int>(gsettings.framebuffer_size.x);
    m.height = static_cast<int>(gsettings.framebuffer_size.y);
    graphics_start_frame();
    graphics_render();
    m.with = gl_support_read_texture(fbo_texture, m.width, m.height);
    const uint32_t count = current_level->checkpoint_count;
    current_level->checkpoint_count = 0;
    graphics_start_frame();
    graphics_render();
    m.without = gl_support_read_texture(fbo_texture, m.width, m.height);
    current_level->checkpoint_count = count;
    return m;
}

// A point of the top under checkpoint i, `across` units from the point right under it.
vector3 on_ground(uint32_t i, float angle, float across) {
    const vector3 c = levels[level_index_tutorial].checkpoints[i];
    return {c.x + across * std::cos(angle), ground_under[i], c.z + across * std::sin(angle)};
}

// How far across the top the feet may stand from under checkpoint i for a point `distance` from it.
float across_at(uint32_t i, float distance) {
    const float below = levels[level_index_tutorial].checkpoints[i].y - ground_under[i];
    return std::sqrt(distance * distance - below * below);
}

// Nothing solid between the eye and a point.
bool in_sight(vector3 eye, vector3 point) {
    const vector3 to_point = vsub3(point, eye);
    const float hit = course_query_ray(eye, to_point);
    return hit == 0.0f || hit > vnorm3(to_point) - sight_tolerance;
}

// A frame of the run from which checkpoint i's mark can be judged: near, seen from above, and with
// its whole edge and the ground around it in sight.
bool good_view(uint32_t i) {
    const vector3 c = levels[level_index_tutorial].checkpoints[i];
    const vector3 eye = camera_position();
    const float across = std::hypot(c.x - eye.x, c.z - eye.z);
    if (across < nearest_view || across > farthest_view || eye.y < ground_under[i] + eye_above_mark) return false;
    for (int k = 0; k < ring_samples; k++) {
        if (!in_sight(eye, on_ground(i, k * full_turn / ring_samples, just_outside))) return false;
        if (!in_sight(eye, on_ground(i, k * full_turn / ring_samples, across_at(i, ring_middle)))) return false;
    }
    return true;
}

struct mark_report {
    bool seen = false;
    uint64_t frame = 0;
    int ring_marked = 0;     // ring samples with the mark's colour
    int near_outside = 0;    // samples just outside the reach on the side toward the eye
    int near_outside_marked = 0;
    float centre_offset_x = 0.0f; // pixels: middle of the marked run on the centre's row, from the centre
    float near_rim_offset = 0.0f; // pixels: nearest marked pixel below the centre, from the near rim
};

// Judges the mark from where the player is, looking at it (the run's view may pass over it), then
// turns the view back as it was.
mark_report judge(uint32_t i, uint64_t frame) {
    mark_report r;
    r.seen = true;
    r.frame = frame;
    const vector3 c = levels[level_index_tutorial].checkpoints[i];
    const vector3 eye = camera_position();
    const camera run_pose = gcamera;
    gcamera.yaw = std::atan2(c.x - eye.x, c.z - eye.z);
    gcamera.pitch = std::atan2(ground_under[i] - eye.y, std::hypot(c.x - eye.x, c.z - eye.z));
    const marker_picture m = take_marker_picture();
    const float toward_eye = std::atan2(eye.z - c.z, eye.x - c.x);
    for (int k = 0; k < ring_samples; k++) {
        const float angle = k * full_turn / ring_samples;
        const screen_point in = project(on_ground(i, angle, across_at(i, ring_middle)));
        r.ring_marked += m.added_blue(in.x, in.y) > marked;
        if (std::cos(angle - toward_eye) > 0.7f) {
            const screen_point out = project(on_ground(i, angle, just_outside));
            r.near_outside++;
            r.near_outside_marked += m.added_blue(out.x, out.y) > unmarked;
        }
    }
    // The marked run along the row through the centre: its middle is the centre's column.
    const screen_point centre = project({c.x, ground_under[i], c.z});
    float left = centre.x, right = centre.x;
    while (left > centre.x - 200 && m.added_blue(left - 1, centre.y) > marked) left -= 1;
    while (right < centre.x + 200 && m.added_blue(right + 1, centre.y) > marked) right += 1;
    r.centre_offset_x = 0.5f * (left + right) - centre.x;
    // Down the centre's column: the last marked pixel is the mark's near rim.
    const screen_point rim = project(on_ground(i, toward_eye, across_at(i, reach)));
    float y = centre.y;
    while (y > rim.y - 40 && m.added_blue(centre.x, y - 1) > marked) y -= 1;
    r.near_rim_offset = y - rim.y;
    gcamera = run_pose;
    return r;
}

// The game's window as a screenshot of the X screen shows it (the window lies at the screen's origin,
// there being no window manager), as RGBA rows bottom-up.
std::vector<unsigned char> window_screenshot(const test_tree& tree, int width, int height) {
    const e2e_screen screen = e2e_screenshot(tree);
    std::vector<unsigned char> rgba(static_cast<size_t>(width) * height * 4, 0);
    if (screen.width < width || screen.height < height) return rgba;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < 3; c++)
                rgba[(static_cast<size_t>(height - 1 - y) * width + x) * 4 + c] =
                    static_cast<unsigned char>(e2e_channel(screen, x, y, c));
    return rgba;
}

class course_marks : public ::testing::Test {
protected:
    void SetUp() override { session = course_session_start("marks"); }
    void TearDown() override { course_session_stop(&session); }
    course_session session;
};

TEST_F(course_marks, the_menu_pointer_and_each_next_checkpoints_mark_are_where_they_belong) {
    // The menu: the pointer is found where the cursor is, over the scene and over the buttons.
    const int w = static_cast<int>(gsettings.framebuffer_size.x);
    const int h = static_cast<int>(gsettings.framebuffer_size.y);
    const gl_support_point places[] = {{200, 300}, {610, 210}, {500, 370}};
    for (const gl_support_point& place : places) {
        SCOPED_TRACE(std::to_string(place.x) + "," + std::to_string(place.y));
        glfw_mouse_cursor_callback(gsettings.window, place.x, place.y);
        loop_frame();
        const std::vector<gl_support_point> found =
            gl_support_find_pointer(window_screenshot(session.tree, w, h), w, h);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].x, place.x);
        EXPECT_EQ(found[0].y, place.y);
    }

    // The run: for each checkpoint, the first frame that sees its mark from near and above.
    std::array<mark_report, checkpoint_total> reports;
    uint64_t frames = 0;
    const course_frame_function frame = [&] {
        loop_frame();
        frames++;
        const uint32_t i = levels[level_index_tutorial].current_checkpoint;
        if (current_level->index != level_index_tutorial || level_in_transition != 0 || reports[i].seen) return;
        if (good_view(i)) reports[i] = judge(i, frames);
    };
    course_log log;
    ASSERT_TRUE(course_play_to_results(&log, frame)) << course_phase_summary(log);

    for (uint32_t i = 0; i < checkpoint_total; i++) {
        SCOPED_TRACE("checkpoint " + std::to_string(i));
        const mark_report& r = reports[i];
        ASSERT_TRUE(r.seen) << "no frame of the run sees the mark from near and above";
        SCOPED_TRACE("frame " + std::to_string(r.frame));
        std::printf("checkpoint %u: frame %llu, ring %d/%d marked, %d/%d just outside marked, centre %+.1f px, near rim %+.1f px\n",
                    i, static_cast<unsigned long long>(r.frame), r.ring_marked, ring_samples, r.near_outside_marked,
                    r.near_outside, r.centre_offset_x, r.near_rim_offset);
        EXPECT_EQ(r.ring_marked, ring_samples) << "the ring along the reach is marked all round";
        EXPECT_GT(r.near_outside, 0);
        EXPECT_EQ(r.near_outside_marked, 0) << "nothing is marked beyond the reach";
        EXPECT_LT(std::fabs(r.centre_offset_x), centred);
        EXPECT_LT(std::fabs(r.near_rim_offset), centred);
    }
}

// The marker pass draws the beacon (and the blink's target while it is aimed) over the screen
// rectangle they can show in: along the whole run, the picture is the one drawn over the whole
// screen, but for the beacon's glow above the height the rectangle stops at, too faint to show.
TEST_F(course_marks, drawn_over_their_rectangle_the_markers_are_drawn_as_over_the_whole_screen) {
    constexpr uint64_t every = 12;             // frames between checks
    constexpr float faint = 1.0e-5f;           // linear light: far below the display's last step
    uint64_t frames = 0;
    uint32_t checked = 0;
    uint32_t partial = 0;
    float largest = 0.0f;
    const course_frame_function frame = [&] {
        loop_frame();
        frames++;
        if (current_level->index != level_index_tutorial || level_in_transition != 0 || frames % every != 0) return;
        const gl_support_marker_check check = gl_support_check_marker_rect();
        checked++;
        partial += check.partial ? 1 : 0;
        largest = std::max(largest, check.largest_difference);
    };
    course_log log;
    ASSERT_TRUE(course_play_to_results(&log, frame)) << course_phase_summary(log);
    std::printf("%u frames checked, %u drawn over a part of the screen, largest difference %g\n", checked, partial,
                static_cast<double>(largest));
    EXPECT_LE(largest, faint);
    EXPECT_GT(partial, checked / 2) << "the beacon ahead takes a part of the screen";
}

} // namespace
