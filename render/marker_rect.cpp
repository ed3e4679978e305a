// render/marker_rect.cpp -- the part of the screen where the course markers can show in a frame
//
// Each marker's light comes from points inside a box of the world (kernel.glsl, "course markers"): a
// ghost's capsule, the beam's tube up to the height where its glow has faded below anything a pixel
// can show. A pixel can show a marker only if its view ray passes through such a box in front of
// the eye, so the markers need drawing only over the screen rectangle that holds each box's part
// inside the view: the box's faces clipped to the view's edges, then projected as post.vp casts the
// pixels' rays. The blink target's glow has no such edge (it fades with the square of the distance),
// so while the blink is aimed the markers cover the screen.
#include "render/marker_rect.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "render/agreement.h"

// ---- constants ----------------------------------------------------------------------------------

// As kernel.glsl draws the markers.
constexpr float checkpoint_reach = 1.0f;  // world units: the beam's radius, and its foot below the point
constexpr float beam_edge_width = 0.05f;  // world units: the beam's edge glow fades out this far outside
constexpr float beam_fade_height = 14.0f; // world units over which the beam's glow halves as it rises
constexpr float ghost_radius = 0.3f;      // world units
constexpr float ghost_height = 1.8f;      // world units from the feet to the top of the capsule
// As post.vp fades a ghost: hidden while the eye is this near it across (a ghost of the run being
// played stands where the player stands).
constexpr float ghost_fade_near = 0.6f; // world units

// The edge glow reaches rays that pass sqrt(r^2 + 2 r w) from the beam's axis, seen from above.
const float beam_half_width = std::sqrt(checkpoint_reach * checkpoint_reach + 2.0f * checkpoint_reach * beam_edge_width);
// Above 21 halvings the beam's glow is below 1e-5 of its light, far under what a pixel shows.
constexpr float beam_shown_height = 21.0f * beam_fade_height;
constexpr float nearest_depth = 1.0e-3f; // world units along the view: keeps the projection finite
constexpr int32_t margin = 1;            // pixels around the projection, for rounding

constexpr size_t box_faces = 6;
constexpr size_t face_corners = 4;
constexpr size_t view_planes = 5;
constexpr size_t most_clipped = face_corners + view_planes; // each plane adds one corner at most

// ---- types --------------------------------------------------------------------------------------

// A convex polygon in camera space: x to the screen's right, y up, z along the view.
struct polygon {
    std::array<vector3, most_clipped> points;
    size_t count;
};

// Camera-space points with dot(plane.xyz, p) + plane.w >= 0 are kept.
using plane = vector4;

// Screen rectangle grown point by point, in pixels.
struct bounds {
    float low_x, low_y, high_x, high_y;
    bool any;
};

// ---- internal helpers (declared) ----------------------------------------------------------------

static void add_box(const render_uniform_data& data, vector3 low, vector3 high, bounds* seen);
static polygon clip(const polygon& in, plane p);
static float plane_side(plane p, vector3 v);

// ---- public functions ---------------------------------------------------------------------------

marker_rect marker_rect_find(const render_uniform_data& data) {
    if (data.blink_enabled != 0.0f) {
        return marker_rect_full(data);
    }
    bounds seen = {0.0f, 0.0f, 0.0f, 0.0f, false};
    if (data.checkpoint_enabled != 0.0f) {
        const vector3 c = data.checkpoint_position;
        const float foot = c.y - checkpoint_reach;
        add_box(data, {c.x - beam_half_width, foot, c.z - beam_half_width},
                {c.x + beam_half_width, foot + beam_shown_height, c.z + beam_half_width}, &seen);
    }
    for (const vector4 ghost : {vector4{data.ghost_position.x, data.ghost_position.y, data.ghost_position.z, data.ghost_enabled},
                                vector4{data.record_position.x, data.record_position.y, data.record_position.z, data.record_enabled}}) {
        const float across = std::hypot(ghost.x - data.eye.x, ghost.z - data.eye.z);
        if (ghost.w != 0.0f && across > ghost_fade_near) {
            add_box(data, {ghost.x - ghost_radius, ghost.y, ghost.z - ghost_radius},
                    {ghost.x + ghost_radius, ghost.y + ghost_height, ghost.z + ghost_radius}, &seen);
        }
    }
    if (!seen.any) {
        return {0, 0, 0, 0};
    }
    const int32_t width = static_cast<int32_t>(data.resolution.x);
    const int32_t height = static_cast<int32_t>(data.resolution.y);
    const int32_t x0 = std::max(static_cast<int32_t>(std::floor(seen.low_x)) - margin, 0);
    const int32_t y0 = std::max(static_cast<int32_t>(std::floor(seen.low_y)) - margin, 0);
    const int32_t x1 = std::min(static_cast<int32_t>(std::ceil(seen.high_x)) + margin, width);
    const int32_t y1 = std::min(static_cast<int32_t>(std::ceil(seen.high_y)) + margin, height);
    if (x1 <= x0 || y1 <= y0) {
        return {0, 0, 0, 0};
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

marker_rect marker_rect_full(const render_uniform_data& data) {
    return {0, 0, static_cast<int32_t>(data.resolution.x), static_cast<int32_t>(data.resolution.y)};
}

// ---- internal helpers ---------------------------------------------------------------------------

// Grows `seen` by the screen rectangle of the part of the box from `low` to `high` that lies in view.
static void add_box(const render_uniform_data& data, vector3 low, vector3 high, bounds* seen) {
    const float f = agreement_focal_length;
    const float aspect = data.resolution.x / data.resolution.y; // the screen's half-width in half-heights
    // Inside the view: in front of the eye, and within the screen's edges (u = f x / z within the
    // half-width, v = f y / z within the half-height).
    const std::array<plane, view_planes> view = {plane{0.0f, 0.0f, 1.0f, -nearest_depth}, plane{-f, 0.0f, aspect, 0.0f},
                                                 plane{f, 0.0f, aspect, 0.0f}, plane{0.0f, -f, 1.0f, 0.0f},
                                                 plane{0.0f, f, 1.0f, 0.0f}};
    std::array<vector3, 8> corners;
    for (size_t k = 0; k < corners.size(); k++) {
        const vector3 world = {(k & 1) != 0 ? high.x : low.x, (k & 2) != 0 ? high.y : low.y,
                               (k & 4) != 0 ? high.z : low.z};
        const vector3 d = vsub3(world, data.eye);
        corners[k] = {vdot3(d, data.side), vdot3(d, data.up), vdot3(d, data.forward)};
    }
    // Each face as four corner indices in order around it.
    constexpr std::array<std::array<size_t, face_corners>, box_faces> faces = {{
        {0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}}};
    for (const std::array<size_t, face_corners>& face : faces) {
        polygon shape = {{}, face_corners};
        for (size_t k = 0; k < face_corners; k++) {
            shape.points[k] = corners[face[k]];
        }
        for (const plane& p : view) {
            shape = clip(shape, p);
        }
        for (size_t k = 0; k < shape.count; k++) {
            const vector3 v = shape.points[k];
            const float x = (f * v.x / v.z * data.resolution.y + data.resolution.x) * 0.5f;
            const float y = (f * v.y / v.z * data.resolution.y + data.resolution.y) * 0.5f;
            seen->low_x = seen->any ? std::min(seen->low_x, x) : x;
            seen->low_y = seen->any ? std::min(seen->low_y, y) : y;
            seen->high_x = seen->any ? std::max(seen->high_x, x) : x;
            seen->high_y = seen->any ? std::max(seen->high_y, y) : y;
            seen->any = true;
        }
    }
}

// The part of a convex polygon on the kept side of a plane (each edge that crosses it is cut there).
static polygon clip(const polygon& in, plane p) {
    polygon out = {{}, 0};
    for (size_t k = 0; k < in.count; k++) {
        const vector3 a = in.points[k];
        const vector3 b = in.points[(k + 1) % in.count];
        const float side_a = plane_side(p, a);
        const float side_b = plane_side(p, b);
        if (side_a >= 0.0f) {
            out.points[out.count++] = a;
        }
        if ((side_a >= 0.0f) != (side_b >= 0.0f)) {
            out.points[out.count++] = vadd3(a, vmuls3(vsub3(b, a), side_a / (side_a - side_b)));
        }
    }
    return out;
}

static float plane_side(plane p, vector3 v) {
    return p.x * v.x + p.y * v.y + p.z * v.z + p.w;
}
