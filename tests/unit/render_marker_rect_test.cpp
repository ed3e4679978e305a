// tests/unit/render_marker_rect_test.cpp -- the screen rectangle the marker pass draws over: every
// pixel a marker's box shows in lies inside it, and it stays small where the markers are
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "game/camera.h"
#include "render/agreement.h"
#include "render/marker_rect.h"

namespace {

constexpr float width = 800.0f;  // pixels
constexpr float height = 480.0f; // pixels
constexpr float beam_half_width = 1.05f; // world units: the beam's glow, edge included, across from its axis
constexpr float beam_top = 200.0f;       // world units above its foot that a rectangle must still hold
constexpr float ghost_radius = 0.3f;
constexpr float ghost_height = 1.8f;
constexpr float ghost_faded_within = 0.6f; // world units across from the eye
constexpr float eye_height = 2.0f;
constexpr float narrow = 0.25f; // of the screen's width: what a beacon ahead may take at most
constexpr int samples_per_box = 4000;

// The frame's values with the eye at `eye` looking along yaw and pitch (radians), the view's
// vectors as the camera gives them, and no marker.
render_uniform_data view(vector3 eye, float yaw, float pitch) {
    render_uniform_data data = {};
    data.resolution = {width, height};
    data.eye = eye;
    gcamera = camera{};
    gcamera.yaw = yaw;
    gcamera.pitch = pitch;
    camera_calculate_view_matrix(&data.forward, &data.up, &data.side);
    return data;
}

render_uniform_data with_beam(render_uniform_data data, vector3 checkpoint) {
    data.checkpoint_position = checkpoint;
    data.checkpoint_enabled = 1.0f;
    return data;
}

render_uniform_data with_ghost(render_uniform_data data, vector3 feet) {
    data.ghost_position = feet;
    data.ghost_enabled = 1.0f;
    return data;
}

struct pixel_point {
    float x, y;
    bool seen; // in front of the eye and on the screen
};

// Where a world point lands, as post.vp casts the pixels' rays.
pixel_point project(const render_uniform_data& data, vector3 p) {
    const vector3 d = vsub3(p, data.eye);
    const float depth = vdot3(d, data.forward);
    const float f = agreement_focal_length;
    const pixel_point q = {(f * vdot3(d, data.side) / depth * height + width) * 0.5f,
                           (f * vdot3(d, data.up) / depth * height + height) * 0.5f, depth > 0.0f};
    return {q.x, q.y, q.seen && q.x >= 0.0f && q.x < width && q.y >= 0.0f && q.y < height};
}

bool holds(marker_rect r, pixel_point p) {
    return p.x >= static_cast<float>(r.x) && p.x <= static_cast<float>(r.x + r.width) &&
           p.y >= static_cast<float>(r.y) && p.y <= static_cast<float>(r.y + r.height);
}

bool is_full(marker_rect r) {
    return r.x == 0 && r.y == 0 && r.width == static_cast<int32_t>(width) && r.height == static_cast<int32_t>(height);
}

// Points spread through a box, its faces and corners included, each seen point inside the rectangle.
void expect_box_held(const render_uniform_data& data, marker_rect r, vector3 low, vector3 high, std::mt19937* random) {
    std::uniform_real_distribution<float> share(0.0f, 1.0f);
    for (int k = 0; k < samples_per_box; k++) {
        vector3 t = {share(*random), share(*random), share(*random)};
        // A quarter of the points on a face, where the box's outline lies.
        if (k % 4 == 0) {
            const int axis = k / 4 % 3;
            const float face = static_cast<float>(k / 12 % 2);
            t = {axis == 0 ? face : t.x, axis == 1 ? face : t.y, axis == 2 ? face : t.z};
        }
        const vector3 p = {low.x + (high.x - low.x) * t.x, low.y + (high.y - low.y) * t.y, low.z + (high.z - low.z) * t.z};
        const pixel_point q = project(data, p);
        if (q.seen) {
            ASSERT_TRUE(holds(r, q)) << "(" << p.x << ", " << p.y << ", " << p.z << ") shows at " << q.x << ", " << q.y
                                     << " outside " << r.x << " " << r.y << " " << r.width << " " << r.height;
        }
    }
}

TEST(render_marker_rect, nothing_enabled_or_nothing_in_view_needs_no_pass_and_the_aimed_blink_the_whole_screen) {
    const render_uniform_data level = view({0.0f, eye_height, 0.0f}, 0.0f, 0.0f);
    EXPECT_EQ(marker_rect_find(level).width, 0) << "no marker";
    EXPECT_EQ(marker_rect_find(with_beam(level, {0.0f, 3.0f, -20.0f})).width, 0) << "the beacon behind the eye";
    EXPECT_EQ(marker_rect_find(with_ghost(level, {0.0f, 0.0f, -3.0f})).width, 0) << "the ghost behind the eye";
    EXPECT_EQ(marker_rect_find(with_ghost(level, {30.0f, 0.0f, 1.0f})).width, 0) << "the ghost far to the right";
    EXPECT_EQ(marker_rect_find(with_ghost(level, {0.3f, 0.0f, 0.4f})).width, 0)
        << "a ghost where the player stands, faded out (the run it races keeps pace)";
    render_uniform_data aiming = level;
    aiming.blink_enabled = 1.0f;
    EXPECT_TRUE(is_full(marker_rect_find(aiming)));
}

struct beam_case {
    const char* name;
    vector3 eye;
    float yaw, pitch;
    vector3 checkpoint;
    bool narrow; // a beacon ahead takes a narrow column, whatever part of it lies behind the eye
};

TEST(render_marker_rect, the_beacon_and_the_ghosts_lie_inside_their_rectangle_which_stays_narrow_ahead) {
    const std::vector<beam_case> cases = {
        {"ahead, level view", {0.0f, eye_height, 0.0f}, 0.0f, 0.0f, {0.0f, 3.0f, 20.0f}, true},
        {"ahead, looking down at it", {0.0f, eye_height, 0.0f}, 0.0f, -0.3f, {0.0f, 1.0f, 20.0f}, true},
        {"ahead, looking up along it", {0.0f, eye_height, 0.0f}, 0.0f, 1.2f, {0.0f, 1.0f, 8.0f}, false},
        {"far ahead and below", {0.0f, 40.0f, 0.0f}, 0.5f, -0.6f, {15.0f, 3.0f, 30.0f}, true},
        {"beside, across the screen's edge", {0.0f, eye_height, 0.0f}, 0.0f, 0.0f, {-6.2f, 3.0f, 6.0f}, true},
        {"near", {0.0f, eye_height, 0.0f}, 0.3f, -0.2f, {1.5f, 2.5f, 2.0f}, false},
        {"the eye inside its tube", {0.0f, eye_height, 0.0f}, 0.0f, 0.0f, {0.5f, 2.0f, 0.3f}, false},
    };
    std::mt19937 random(7);
    for (const beam_case& c : cases) {
        SCOPED_TRACE(c.name);
        const render_uniform_data data = with_beam(view(c.eye, c.yaw, c.pitch), c.checkpoint);
        const marker_rect r = marker_rect_find(data);
        const float foot = c.checkpoint.y - 1.0f;
        expect_box_held(data, r, {c.checkpoint.x - beam_half_width, foot, c.checkpoint.z - beam_half_width},
                        {c.checkpoint.x + beam_half_width, foot + beam_top, c.checkpoint.z + beam_half_width}, &random);
        if (c.narrow) {
            EXPECT_GT(r.width, 0);
            EXPECT_LT(static_cast<float>(r.width), narrow * width);
        }
        // A ghost standing beside the beacon adds its own box.
        const vector3 feet = {c.checkpoint.x + 2.0f, foot, c.checkpoint.z - 1.0f};
        const render_uniform_data both = with_ghost(data, feet);
        const marker_rect r2 = marker_rect_find(both);
        expect_box_held(both, r2, {feet.x - ghost_radius, feet.y, feet.z - ghost_radius},
                        {feet.x + ghost_radius, feet.y + ghost_height, feet.z + ghost_radius}, &random);
        expect_box_held(both, r2, {c.checkpoint.x - beam_half_width, foot, c.checkpoint.z - beam_half_width},
                        {c.checkpoint.x + beam_half_width, foot + beam_top, c.checkpoint.z + beam_half_width}, &random);
    }
}

TEST(render_marker_rect, random_views_of_a_ghost_hold_every_point_of_it_that_shows) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> place(-6.0f, 6.0f);
    std::uniform_real_distribution<float> turn(-3.1f, 3.1f);
    std::uniform_real_distribution<float> tilt(-1.2f, 1.2f);
    for (int k = 0; k < 200; k++) {
        SCOPED_TRACE(k);
        const vector3 feet = {place(random), place(random) * 0.2f, place(random)};
        if (std::hypot(feet.x, feet.z) <= ghost_faded_within) continue; // drawn with no strength at all
        render_uniform_data data = with_ghost(view({0.0f, eye_height, 0.0f}, turn(random), tilt(random)), feet);
        data.record_position = {feet.z, feet.y, feet.x};
        data.record_enabled = 1.0f;
        const marker_rect r = marker_rect_find(data);
        expect_box_held(data, r, {feet.x - ghost_radius, feet.y, feet.z - ghost_radius},
                        {feet.x + ghost_radius, feet.y + ghost_height, feet.z + ghost_radius}, &random);
        expect_box_held(data, r, {feet.z - ghost_radius, feet.y, feet.x - ghost_radius},
                        {feet.z + ghost_radius, feet.y + ghost_height, feet.x + ghost_radius}, &random);
    }
}

} // namespace
