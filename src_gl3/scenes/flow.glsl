// src_gl3/scenes/flow.glsl -- course 1, "flow": a long run over ochre rock towers above a hazy gorge,
// jumping gaps, stepping stones and a stair of steps at full speed, a drop, a narrow beam, a long jump
//
// Feet positions the course must carry: start (0, 12, -14) looking along +z; checkpoints (0, 12, 56),
// (0, 12, 84), (0, 16.5, 131), (8, 10, 165), (8, 10, 229), (-1, 11.5, 294). At full speed (12 a
// second) a plain jump covers about 9.8 on the level, about 8 onto a top 1.5 higher and about 8
// running off a top 6.5 higher; every gap leaves a window of at least 2.8 units to take off in.
// Every piece is a box, so besides scene() the picture gets its own closed-form trace and shadows of
// the same box table, as tutorial.glsl does.

#define SCENE_HAS_BOUNDS
const vec3 scene_bounds_min = vec3(-9.0, -61.0, -17.0); // a unit beyond every piece
const vec3 scene_bounds_max = vec3(16.0, 17.5, 302.0);
#define SCENE_HAS_GROUND
const float scene_ground = -60.0; // the gorge's floor, below the fall-out height: nobody stands on it
#define SCENE_HAS_AIR
// A warm evening: a thin haze, so that the route reads far ahead, and a deep red gorge below it.
const vec3 scene_sky_zenith = vec3(0.16, 0.20, 0.42);
const vec3 scene_sky_horizon = vec3(0.92, 0.66, 0.46);
const vec3 scene_fog_color = vec3(0.80, 0.58, 0.46);
const vec3 scene_abyss_color = vec3(0.30, 0.13, 0.10);
const float scene_fog_density = 0.006; // per world unit

// The start's runway (top 12) and, 5 beyond it, the second runway with the first checkpoint.
const vec3 runway_a_min = vec3(-3.0, -60.0, -16.0);
const vec3 runway_a_max = vec3(3.0, 12.0, 40.0);
const vec3 runway_b_min = vec3(-3.0, -60.0, 45.0);
const vec3 runway_b_max = vec3(3.0, 12.0, 64.0);
// Three stepping stones 8 long with gaps of 4: one jump a stone, in rhythm (top 12).
const vec3 stone_min = vec3(-2.5, -60.0, 68.0); // the first stone; the others every stone_step
const vec3 stone_max = vec3(2.5, 12.0, 76.0);
const vec3 stone_step = vec3(0.0, 0.0, 12.0);
// A stair of three steps, each 1.5 higher than the last, gaps of 3 (tops 13.5, 15, 16.5).
const vec3 stair_min = vec3(-3.0, -60.0, 103.0); // the first step; the next ones every stair_step
const vec3 stair_max = vec3(3.0, 13.5, 111.0);
const vec3 stair_step = vec3(0.0, 1.5, 11.0);
const vec3 summit_min = vec3(-3.0, -60.0, 125.0); // the third step is longer: the drop is seen from it
const vec3 summit_max = vec3(3.0, 16.5, 137.0);
// The drop: a wide terrace 6.5 lower, 5 beyond the summit and reaching right (top 10).
const vec3 terrace_min = vec3(-2.0, -60.0, 142.0);
const vec3 terrace_max = vec3(14.0, 10.0, 190.0);
// The beam: 2 wide and 1 thick, from the terrace to the turning platform (top 10).
const vec3 beam_min = vec3(7.0, 9.0, 189.0);
const vec3 beam_max = vec3(9.0, 10.0, 223.0);
const vec3 turning_min = vec3(1.0, -60.0, 222.0);
const vec3 turning_max = vec3(15.0, 10.0, 236.0);
// The last stretch drifts left: a runway, a long jump of 7 to the next, a jump up 1.5 to the finish.
const vec3 sprint_a_min = vec3(2.0, -60.0, 241.0);
const vec3 sprint_a_max = vec3(8.0, 10.0, 262.0);
const vec3 sprint_b_min = vec3(-2.0, -60.0, 269.0);
const vec3 sprint_b_max = vec3(4.0, 10.0, 284.0);
const vec3 finish_min = vec3(-8.0, -60.0, 287.0);
const vec3 finish_max = vec3(6.0, 11.5, 301.0);
const vec3 finish_mark = vec3(-1.0, 11.5, 294.0);
// Landmarks off the route: a leaning pair of needles beyond the finish and one beside the stair.
const vec3 needle_a_min = vec3(-16.0, -60.0, 305.0);
const vec3 needle_a_max = vec3(-11.0, 30.0, 310.0);
const vec3 needle_b_min = vec3(20.0, -60.0, 112.0);
const vec3 needle_b_max = vec3(25.0, 26.0, 117.0);

// Every piece is an axis-aligned box: lo and hi corners in pairs.
const int box_count = 14;
const vec3 boxes[2 * box_count] = vec3[](
    runway_a_min, runway_a_max,
    runway_b_min, runway_b_max,
    stone_min, stone_max,
    stone_min + stone_step, stone_max + stone_step,
    stone_min + 2.0 * stone_step, stone_max + 2.0 * stone_step,
    stair_min, stair_max,
    stair_min + vec3(0.0, 0.0, stair_step.z), stair_max + stair_step,
    summit_min, summit_max,
    terrace_min, terrace_max,
    beam_min, beam_max,
    turning_min, turning_max,
    sprint_a_min, sprint_a_max,
    sprint_b_min, sprint_b_max,
    finish_min, finish_max);

// The level, its closed-form trace and its shadows, all from the one table; the trace keeps the
// corners of the box it met for the colours (which top a lip belongs to).
#define SCENE_HAS_TRACE
#define SCENE_HAS_SHADOW
SDF_BOX_TABLE(boxes, box_count)

const float lip_width = 0.5; // world units: the bright band along the edges of every top

#define SCENE_HAS_ALBEDO
vec3 scene_albedo(vec3 p, vec3 n) {
    float top = step(0.5, n.y);
    // The rock: ochre strata a little over a unit thick, each its own shade, darkening with depth,
    // with a darker band every four so that height and speed read on the towers' faces.
    float stratum = floor(p.y * 0.8);
    vec3 rock = vec3(0.62, 0.30, 0.17) * (0.82 + 0.22 * sdf_hash(vec2(stratum, 7.0)));
    rock *= 1.0 - 0.3 * step(3.5, mod(stratum, 4.0));
    rock *= clamp((p.y + 60.0) / 70.0, 0.3, 1.0);
    // Tops: pale sand slabs 2 units square, and a bright lip along every edge, where the jumps start
    // and land: the gaps read from afar at full speed.
    vec2 grid = abs(fract(p.xz * 0.5) - 0.5);
    float joint = step(0.46, max(grid.x, grid.y));
    vec3 sand = vec3(0.66, 0.50, 0.34) * (1.0 - 0.3 * joint);
    vec2 inside = min(p.xz - sdf_traced_min.xz, sdf_traced_max.xz - p.xz);
    float edge = min(inside.x, inside.y);
    sand = mix(vec3(0.95, 0.90, 0.78), sand, step(lip_width - 0.01, edge));
    // The finish: rings around the last checkpoint.
    float from_mark = length(p.xz - finish_mark.xz);
    float ring = step(0.5, fract(from_mark * 0.5)) * step(from_mark, 5.0);
    sand = mix(sand, vec3(0.25, 0.55, 0.75), ring * step(abs(p.y - finish_mark.y), 0.1));
    vec3 color = mix(rock, sand, top);
    // The gorge's floor.
    return p.y < scene_ground + 0.5 ? vec3(0.32, 0.22, 0.16) : color;
}
