// src_gl3/scenes/gauntlet.glsl -- the course "Gauntlet": every skill in turn along one long line of
// red basalt towers: running and jumping down a broken runway, a wall run, a blink over a gap, a
// wall jump up to a ledge, a blink up a tall face, a drop, a second wall run, a second gap to blink
// and a last face to blink up to the finish
//
// Feet positions the course must carry: start (0, 20, -12) looking along +z; checkpoints (0, 18.2, 75),
// (0, 18.2, 106), (0, 16.2, 138), (-4.1, 19.4, 153), (-6, 29.4, 175.5), (-6, 19.4, 198),
// (-6, 19.4, 222), (-6, 17.4, 252), finish (-6, 27.4, 267). The pieces follow the player's movement:
// a plain jump rises 2.45 and covers about 9.8 at full speed (10.7 landing 1 lower), a jump along a
// wall about 14.7, a jump off a wall lifts about 1.7 more, a blink carries up to 18 from the eye.
// Each skill's piece is laid out as the tutorial's is, with the same margins: the wall runs cross
// 12-unit gaps 0.6 from their wall, the wall jump climbs 3.2 from a corridor 0.5 from its wall onto a
// ledge 2.5 beyond it, the blinks cross 14-unit gaps to tops 2 lower and climb 10-unit faces from 10
// before them. Every piece is a box: besides scene() the picture gets a closed-form trace and shadows.

#define SCENE_HAS_BOUNDS
const vec3 scene_bounds_min = vec3(-41.0, -60.0, -17.0);
const vec3 scene_bounds_max = vec3(31.0, 51.0, 277.0);
#define SCENE_HAS_GROUND
const float scene_ground = -60.0; // the canyon floor, below the fall-out height: nobody stands on it

// The broken runway: three lengths, each 1 lower than the last, across 7-unit gaps (jumped from
// about 0.5 before each edge).
const vec3 runway_a_min = vec3(-3.0, -60.0, -16.0);
const vec3 runway_a_max = vec3(3.0, 20.0, 30.0);
const vec3 runway_b_min = vec3(-3.0, -60.0, 37.0);
const vec3 runway_b_max = vec3(3.0, 19.0, 60.0);
const vec3 runway_c_min = vec3(-3.0, -60.0, 67.0);
const vec3 runway_c_max = vec3(3.0, 18.0, 90.0);
// The first wall run: a 12-unit gap to the far landing (top 18), along a wall whose face is 0.6 from
// the runway's middle line x = 0.
const vec3 wall_a_min = vec3(0.6, 14.0, 89.0);
const vec3 wall_a_max = vec3(1.6, 25.0, 103.0);
const vec3 landing_min = vec3(-3.0, -60.0, 102.0);
const vec3 landing_max = vec3(3.0, 18.0, 118.0);
// A 14-unit gap to blink over, down 2 to the corridor (top 16), whose wall (face 0.5 from x = 0) is
// jumped off onto the ledge (top 19.2, 3.2 higher) that starts 2.5 to the other side.
const vec3 corridor_min = vec3(-2.5, -60.0, 132.0);
const vec3 corridor_max = vec3(3.0, 16.0, 160.0);
const vec3 climb_wall_min = vec3(0.5, 16.0, 146.0);
const vec3 climb_wall_max = vec3(1.5, 25.0, 160.0);
const vec3 ledge_min = vec3(-10.0, -60.0, 149.0);
const vec3 ledge_max = vec3(-2.5, 19.2, 170.0);
// The first face to blink up: the high tower (top 29.2), 10 above the ledge; its far edge drops 10
// onto the next tower, 2 beyond it.
const vec3 high_min = vec3(-12.0, -60.0, 170.0);
const vec3 high_max = vec3(0.0, 29.2, 182.0);
const vec3 below_min = vec3(-12.0, -60.0, 184.0);
const vec3 below_max = vec3(0.0, 19.2, 204.0);
// The second wall run, with the wall on the other side (face 0.6 from the line x = -6), to the
// far tower (top 19.2).
const vec3 wall_b_min = vec3(-7.6, 15.2, 203.0);
const vec3 wall_b_max = vec3(-6.6, 26.2, 217.0);
const vec3 far_min = vec3(-12.0, -60.0, 216.0);
const vec3 far_max = vec3(0.0, 19.2, 232.0);
// The second gap to blink (14 wide, 2 down) to the last tower, and the finish tower 10 above it.
const vec3 last_min = vec3(-12.0, -60.0, 246.0);
const vec3 last_max = vec3(0.0, 17.2, 262.0);
const vec3 finish_min = vec3(-14.0, -60.0, 262.0);
const vec3 finish_max = vec3(2.0, 27.2, 276.0);
const vec3 finish_mark = vec3(-6.0, 27.2, 267.0);
// Landmarks off the route: two far columns, one each side.
const vec3 column_a_min = vec3(22.0, -60.0, 60.0);
const vec3 column_a_max = vec3(30.0, 50.0, 68.0);
const vec3 column_b_min = vec3(-40.0, -60.0, 200.0);
const vec3 column_b_max = vec3(-32.0, 46.0, 208.0);

// Every piece is an axis-aligned box: lo and hi corners in pairs.
const int box_count = 16;
const vec3 boxes[2 * box_count] = vec3[](
    runway_a_min, runway_a_max,
    runway_b_min, runway_b_max,
    runway_c_min, runway_c_max,
    wall_a_min, wall_a_max,
    landing_min, landing_max,
    corridor_min, corridor_max,
    climb_wall_min, climb_wall_max,
    ledge_min, ledge_max,
    high_min, high_max,
    below_min, below_max,
    wall_b_min, wall_b_max,
    far_min, far_max,
    last_min, last_max,
    finish_min, finish_max,
    column_a_min, column_a_max,
    column_b_min, column_b_max);

// The level, its closed-form trace and its shadows, all from the one table.
#define SCENE_HAS_TRACE
#define SCENE_HAS_SHADOW
SDF_BOX_TABLE(boxes, box_count)

// 1 on or near the box, else 0. The kernel stops short of a surface by up to a pixel's footprint.
float near_box(vec3 p, vec3 lo, vec3 hi) {
    return step(sd_box_bound(p, lo, hi), 0.25);
}

#define SCENE_HAS_ALBEDO
vec3 scene_albedo(vec3 p, vec3 n) {
    float top = step(0.5, n.y);
    // Red basalt in tall columns 1.5 wide, each its own shade, darker toward the canyon.
    float along = dot(p.xz, abs(n.zx));
    float column = floor(along / 1.5);
    float seam = step(0.92, fract(along / 1.5));
    vec3 color = vec3(0.42, 0.17, 0.12) * (0.75 + 0.45 * sdf_hash(vec2(column, floor(p.y * 0.25))));
    color *= (1.0 - 0.4 * seam) * clamp((p.y + 60.0) / 80.0, 0.3, 1.0);
    // Walkable tops: pale grey flags 2 wide, a dark line down the middle of the way.
    vec2 grid = abs(fract(p.xz * 0.5) - 0.5);
    vec3 flags = vec3(0.70, 0.69, 0.66) * (1.0 - 0.3 * step(0.46, max(grid.x, grid.y)));
    float way = p.z < 160.0 ? p.x : p.x + 6.0;
    flags = mix(flags, vec3(0.25, 0.22, 0.20), step(abs(way), 0.12));
    // The finish: rings around the last checkpoint.
    float from_mark = length(p.xz - finish_mark.xz);
    flags = mix(flags, vec3(0.75, 0.55, 0.15), step(0.5, fract(from_mark * 0.5)) * step(from_mark, 5.0) *
                                               step(finish_mark.y - 0.2, p.y));
    color = mix(color, flags, top * step(0.0, p.y));
    // Walls to run along and to jump off: pale teal with a gold band at the height of a run.
    float walls = max(max(near_box(p, wall_a_min, wall_a_max), near_box(p, wall_b_min, wall_b_max)),
                      near_box(p, climb_wall_min, climb_wall_max));
    float band = step(abs(fract((p.y - 1.0) / 6.0) - 0.5), 0.04);
    color = mix(color, mix(vec3(0.35, 0.62, 0.62), vec3(0.90, 0.75, 0.30), band), walls * (1.0 - top));
    // Faces to blink up: magenta rungs up their middle, the blink's own colour.
    float faces = max(near_box(p, high_min, high_max) * step(p.z, high_min.z + 0.3),
                      near_box(p, finish_min, finish_max) * step(p.z, finish_min.z + 0.3));
    float rungs = step(abs(p.x + 6.0), 1.5) * step(0.6, fract(p.y * 0.5)) * step(p.y, high_max.y + 0.5);
    color = mix(color, vec3(0.80, 0.20, 0.70), faces * rungs * (1.0 - top));
    // The canyon floor.
    return p.y < scene_ground + 0.5 ? vec3(0.14, 0.10, 0.09) : color;
}
