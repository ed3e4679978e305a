// src_gl3/scenes/ascent.glsl -- course 2, "ascent": slate towers climbed in the cold morning air by
// wall jumps onto ledges too high to jump to and wall runs over gaps onto higher floors, chained
//
// Feet positions the course must carry: start (0, 4, -6) looking along +z; checkpoints (3.6, 7.2, 40),
// (3.5, 9.2, 85), (7.1, 12.4, 110), (7, 14.4, 145), (10.6, 17.6, 170), (10.5, 19.6, 209),
// (15, 22.8, 226). The route climbs in four steps of one pattern, each shifted 3.5 toward +x:
// - a floor (a corridor 3.5 wide) runs along +z beside a tall wall on its right (-x) and a ledge 3.2
//   higher on its left: out of reach of a jump (2.45), reached by jumping, then jumping off the wall,
//   which throws the player across at full speed, rising about 2.8 more; the ledge is 11 wide, as a
//   jump off the wall late in the first jump carries 11.4 across (and one 10 frames in, 9.4);
// - the ledge runs on to a gap of 9 along the next wall, flush with the ledge's right edge, beyond
//   which the next floor lies 2 higher: a plain jump reaches a top 2 higher only about 7 away, a jump
//   along the wall about 12.4.
// Every piece is a box, so besides scene() the picture gets its own closed-form trace and shadows of
// the same box table, as tutorial.glsl does.

#define SCENE_HAS_BOUNDS
const vec3 scene_bounds_min = vec3(-3.5, -61.0, -11.0); // a unit beyond every piece
const vec3 scene_bounds_max = vec3(25.5, 30.6, 237.0);
#define SCENE_HAS_GROUND
const float scene_ground = -60.0; // far below the fall-out height: nobody stands on it
#define SCENE_HAS_AIR
// A cold, clear morning: pale sky, a light blue haze, a deep blue-grey drop below the towers.
const vec3 scene_sky_zenith = vec3(0.18, 0.36, 0.62);
const vec3 scene_sky_horizon = vec3(0.78, 0.86, 0.92);
const vec3 scene_fog_color = vec3(0.66, 0.76, 0.86);
const vec3 scene_abyss_color = vec3(0.10, 0.16, 0.26);
const float scene_fog_density = 0.008; // per world unit

// The first step: the start's floor (top 4) between the first wall and the first ledge (top 7.2).
const vec3 floor_a_min = vec3(-0.5, -60.0, -10.0);
const vec3 floor_a_max = vec3(3.0, 4.0, 36.0);
const vec3 wall_a_min = vec3(-2.5, -60.0, 8.0);
const vec3 wall_a_max = vec3(-0.5, 14.0, 36.0);
const vec3 ledge_a_min = vec3(3.0, -60.0, 8.0);
const vec3 ledge_a_max = vec3(14.0, 7.2, 62.0);
// Each further step: the same pieces 3.5 further along +x, with tops 5.2 higher and the floor
// starting 9 beyond the last ledge's end.
const vec3 wall_b_min = vec3(1.0, -60.0, 60.0);
const vec3 wall_b_max = vec3(3.0, 19.2, 100.0);
const vec3 floor_b_min = vec3(3.0, -60.0, 71.0);
const vec3 floor_b_max = vec3(6.5, 9.2, 100.0);
const vec3 ledge_b_min = vec3(6.5, -60.0, 71.0);
const vec3 ledge_b_max = vec3(17.5, 12.4, 126.0);
const vec3 wall_c_min = vec3(4.5, -60.0, 124.0);
const vec3 wall_c_max = vec3(6.5, 24.4, 164.0);
const vec3 floor_c_min = vec3(6.5, -60.0, 135.0);
const vec3 floor_c_max = vec3(10.0, 14.4, 164.0);
const vec3 ledge_c_min = vec3(10.0, -60.0, 135.0);
const vec3 ledge_c_max = vec3(21.0, 17.6, 190.0);
const vec3 wall_d_min = vec3(8.0, -60.0, 188.0);
const vec3 wall_d_max = vec3(10.0, 29.6, 228.0);
const vec3 floor_d_min = vec3(10.0, -60.0, 199.0);
const vec3 floor_d_max = vec3(13.5, 19.6, 228.0);
// The summit: the last ledge, where the course ends.
const vec3 summit_min = vec3(13.5, -60.0, 199.0);
const vec3 summit_max = vec3(24.5, 22.8, 236.0);
const vec3 finish_mark = vec3(15.0, 22.8, 226.0);

// Every piece is an axis-aligned box: lo and hi corners in pairs, the walls first.
const int box_count = 12;
const vec3 boxes[2 * box_count] = vec3[](
    wall_a_min, wall_a_max,
    wall_b_min, wall_b_max,
    wall_c_min, wall_c_max,
    wall_d_min, wall_d_max,
    floor_a_min, floor_a_max,
    ledge_a_min, ledge_a_max,
    floor_b_min, floor_b_max,
    ledge_b_min, ledge_b_max,
    floor_c_min, floor_c_max,
    ledge_c_min, ledge_c_max,
    floor_d_min, floor_d_max,
    summit_min, summit_max);
const int wall_count = 4;       // the first four boxes are the walls
const float wall_height = 10.0; // world units each wall rises above the floor beside it

// The level, its closed-form trace and its shadows, all from the one table; the trace keeps the
// corners and the place of the box it met for the colours (walls, and where a top's lip runs).
#define SCENE_HAS_TRACE
#define SCENE_HAS_SHADOW
SDF_BOX_TABLE(boxes, box_count)

#define SCENE_HAS_ALBEDO
vec3 scene_albedo(vec3 p, vec3 n) {
    float top = step(0.5, n.y);
    // Slate: blue-grey courses of stone 1 high, joints staggered every 2, darkening with depth.
    float course = floor(p.y);
    float along = dot(p.xz, abs(n.zx)) + course;
    float joint = max(step(0.93, fract(p.y)), step(0.96, fract(along * 0.5)));
    vec3 slate = vec3(0.36, 0.42, 0.50) * (0.88 + 0.2 * sdf_hash(vec2(floor(along * 0.5), course)));
    slate *= 1.0 - 0.3 * joint;
    slate *= clamp((p.y + 60.0) / 66.0, 0.3, 1.0);
    // The walls to run along and jump off: pale turquoise, with a bright band 1.5 above the floor
    // beside them (each wall rises wall_height above it).
    vec3 wall_stone = vec3(0.30, 0.60, 0.64) * (1.0 - 0.25 * joint);
    float below_wall_top = sdf_traced_max.y - p.y;
    wall_stone = mix(wall_stone, vec3(0.95, 0.85, 0.40), step(abs(below_wall_top - wall_height + 1.5), 0.15));
    float wall = step(float(sdf_traced_index), float(wall_count) - 0.5) * (1.0 - top);
    // Tops: pale paving in 2-unit slabs with a white lip along every edge, so ledges and gaps read.
    vec2 grid = abs(fract(p.xz * 0.5) - 0.5);
    vec3 paving = vec3(0.52, 0.57, 0.63) * (1.0 - 0.3 * step(0.46, max(grid.x, grid.y)));
    vec2 inside = min(p.xz - sdf_traced_min.xz, sdf_traced_max.xz - p.xz);
    paving = mix(vec3(0.85, 0.89, 0.94), paving, step(0.49, min(inside.x, inside.y)));
    // The finish: rings around the last checkpoint.
    float from_mark = length(p.xz - finish_mark.xz);
    float ring = step(0.5, fract(from_mark * 0.5)) * step(from_mark, 4.0);
    paving = mix(paving, vec3(0.90, 0.45, 0.20), ring * step(abs(p.y - finish_mark.y), 0.1));
    vec3 color = mix(mix(slate, wall_stone, wall), paving, top);
    return p.y < scene_ground + 0.5 ? vec3(0.14, 0.17, 0.22) : color;
}
