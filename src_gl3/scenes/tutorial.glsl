// src_gl3/scenes/tutorial.glsl -- the tutorial course: stone towers rising out of a hazy canyon, joined
// by a bridge to run, a step to jump, a wall to run along, a wall to jump off and a gap to blink over
//
// Feet positions the course must carry: start (0, 2, -12) looking along +z; checkpoints (0, 2.5, 22),
// (-9, 4, 34), (-29, 4, 34), (-33, 7.2, 25), (-30, 5.5, -5). Distances between the pieces follow the
// player's movement: a plain jump rises 2.45 and covers about 9.8 at full speed, a jump along a wall
// about 14.7, a blink up to 18. Every top a player is meant to stand on is named with its height.
// Scene-file contract: see the top of sdf.glsl. Every piece is a box, so besides scene() the picture
// gets its own closed-form trace and shadows of the same box table: no marching at all.

#define SCENE_HAS_BOUNDS
const vec3 scene_bounds_min = vec3(-50.0, -60.0, -17.0); // the deck reaches back to z = -16
const vec3 scene_bounds_max = vec3(14.0, 26.0, 46.0);
#define SCENE_HAS_GROUND
const float scene_ground = -60.0; // the canyon floor, below the fall-out height: nobody stands on it

// Running: a bridge deck (top 2) on pillars from the start to a square tower (top 2), where the first
// checkpoint lies on the deck.
const vec3 deck_min = vec3(-3.0, 1.0, -16.0);
const vec3 deck_max = vec3(3.0, 2.0, 24.0);
const vec3 pillar_min = vec3(-1.0, -60.0, -1.0); // the pillar at z = 0; the others stand every
const vec3 pillar_max = vec3(1.0, 1.0, 1.0);     // pillar_step along z
const vec3 pillar_step = vec3(0.0, 0.0, 10.0);
const vec3 square_min = vec3(-5.0, -60.0, 24.0);
const vec3 square_max = vec3(3.0, 2.0, 38.0);
// A jump up: the step tower beside the square, 2 higher (a jump rises 2.45).
const vec3 step_min = vec3(-13.0, -60.0, 28.0);
const vec3 step_max = vec3(-5.0, 4.0, 38.0);
// Wall running: a 12-unit gap along -x (a plain jump covers 9.8, a jump along the wall 14.7) to the
// landing tower (top 4); the wall's face is 0.6 from the checkpoints' line z = 34, within the 1.0
// that keeps a wall run going.
const vec3 run_wall_min = vec3(-26.0, 0.0, 34.6);
const vec3 run_wall_max = vec3(-12.0, 11.0, 35.6);
const vec3 landing_min = vec3(-33.0, -60.0, 30.0);
const vec3 landing_max = vec3(-25.0, 4.0, 38.0);
// Jumping off a wall: a corridor (top 4) runs from the landing toward -z between a wall on its +x
// side and a ledge (top 7.2, 3.2 higher: out of reach of a jump) on its -x side, 3 from the wall.
// Running down the corridor 0.6 from the wall (within the 0.7 a wall jump needs), jumping, then
// jumping off the wall carries the player across onto the ledge.
const vec3 corridor_min = vec3(-31.4, -60.0, 17.0);
const vec3 corridor_max = vec3(-25.0, 4.0, 30.0);
const vec3 climb_wall_min = vec3(-28.4, 4.0, 17.0);
const vec3 climb_wall_max = vec3(-27.4, 13.0, 31.0);
const vec3 ledge_min = vec3(-39.0, -60.0, 19.0);
const vec3 ledge_max = vec3(-31.4, 7.2, 29.0);
// The landing's far end: a board whose arrow points down the corridor.
const vec3 sign_min = vec3(-33.6, 4.0, 31.0);
const vec3 sign_max = vec3(-33.0, 9.0, 37.0);
// Blinking: the last tower (top 5.5) lies 16 beyond the ledge's edge, out of reach of any jump (about
// 11.4 from the ledge's height) and with no wall to run along, within one blink of 18.
const vec3 finish_min = vec3(-36.0, -60.0, -11.0);
const vec3 finish_max = vec3(-24.0, 5.5, 3.0);
const vec3 finish_mark = vec3(-30.0, 5.5, -5.0);
// Landmarks far off the route: two spires that place the course in its canyon.
const vec3 spire_a_min = vec3(9.0, -60.0, 40.0);
const vec3 spire_a_max = vec3(13.0, 25.0, 44.0);
const vec3 spire_b_min = vec3(-49.0, -60.0, 4.0);
const vec3 spire_b_max = vec3(-45.0, 21.0, 8.0);

// Every piece is an axis-aligned box: lo and hi corners in pairs.
const int box_count = 16;
const vec3 boxes[2 * box_count] = vec3[](
    deck_min, deck_max,
    pillar_min - pillar_step, pillar_max - pillar_step,
    pillar_min, pillar_max,
    pillar_min + pillar_step, pillar_max + pillar_step,
    pillar_min + 2.0 * pillar_step, pillar_max + 2.0 * pillar_step,
    square_min, square_max,
    step_min, step_max,
    run_wall_min, run_wall_max,
    landing_min, landing_max,
    corridor_min, corridor_max,
    climb_wall_min, climb_wall_max,
    ledge_min, ledge_max,
    sign_min, sign_max,
    finish_min, finish_max,
    spire_a_min, spire_a_max,
    spire_b_min, spire_b_max);

// The level, its closed-form trace and its shadows, all from the one table.
#define SCENE_HAS_TRACE
#define SCENE_HAS_SHADOW
SDF_BOX_TABLE(boxes, box_count)

// The same distance for the picture's shading of corners, cheaper: the four pillars, alike and
// evenly spaced, as the one nearest along z, which gives exactly their nearest distance. The two
// spires stand 6 or more from every other piece, so they shade nothing but the canyon floor at their
// feet, 60 below in the haze; they are left out.
const int occluder_first = 5; // boxes[2 * 1 .. 2 * 4 + 1] are the pillars, in order along z
const int occluder_end = box_count - 2; // the spires are the last two boxes
#define SCENE_HAS_OCCLUSION
float scene_occlusion(vec3 p) {
    float cell;
    float along = op_repeat_row(p.z, pillar_step.z, -1.0, 2.0, cell);
    float d = min(sd_box_bound(p, boxes[0], boxes[1]), sd_box_bound(vec3(p.xy, along), pillar_min, pillar_max));
    SDF_BOXES_NEAREST(boxes, occluder_first, occluder_end)
    return d;
}

// 1 on or near the box, else 0: which piece a surface point belongs to. The kernel stops short of
// a surface by up to a pixel's footprint, a few hundredths at the course's distances.
float on_box(vec3 p, vec3 lo, vec3 hi) {
    return step(sd_box_bound(p, lo, hi), 0.25);
}

// A chevron pointing toward -z on the board's face, in the face's (z, y) coordinates.
float arrow(vec2 q) {
    vec2 c = q - vec2(34.0, 6.5);
    float chevron = abs(abs(c.y) - c.x * 0.8 - 0.4);
    return step(chevron, 0.35) * step(abs(c.y), 1.5) * step(abs(c.x), 2.4);
}

#define SCENE_HAS_ALBEDO
vec3 scene_albedo(vec3 p, vec3 n) {
    float top = step(0.5, n.y);
    // Masonry of the towers: courses 1 high, joints staggered every 2 along the face, quieter far
    // below the course where they would only shimmer; a light string course under every walkable
    // height; the stone darkens with depth. Stone and paving are pale and nearly grey: the hints' dark
    // red text on its translucent box reads best over bright, unreddened ground at the bottom of the view.
    float course = floor(p.y);
    float along = dot(p.xz, abs(n.zx)) + course;
    float joint = max(step(0.92, fract(p.y)), step(0.95, fract(along * 0.5)));
    float near = clamp((p.y + 12.0) / 12.0, 0.0, 1.0);
    vec3 color = vec3(0.70, 0.67, 0.64) * (0.9 + 0.12 * sdf_hash(vec2(floor(along * 0.5), course)));
    color *= 1.0 - 0.35 * joint * near;
    float below_top = min(min(abs(p.y - 1.8), abs(p.y - 3.8)), min(abs(p.y - 5.3), abs(p.y - 7.0)));
    color = mix(color, vec3(0.80, 0.74, 0.64), step(below_top, 0.2));
    color *= clamp((p.y + 60.0) / 64.0, 0.35, 1.0);
    // Walkable tops: paving with joints every 2 units, each height in its own stone.
    vec2 grid = abs(fract(p.xz * 0.5) - 0.5);
    float paving_joint = step(0.46, max(grid.x, grid.y));
    vec3 paving = p.y < 3.0 ? vec3(0.84, 0.83, 0.80) : (p.y < 5.0 ? vec3(0.86, 0.80, 0.70) : vec3(0.82, 0.76, 0.68));
    paving = mix(paving, paving * 0.6, paving_joint);
    // A guide line down the middle of the deck.
    paving = mix(paving, vec3(0.85, 0.30, 0.18), step(abs(p.x), 0.15) * step(p.z, 24.0));
    // The finish: rings around the last checkpoint.
    float ring = step(0.5, fract(length(p.xz - finish_mark.xz) * 0.5)) * step(length(p.xz - finish_mark.xz), 4.0);
    paving = mix(paving, vec3(0.85, 0.30, 0.18), ring * step(p.y, 5.6) * step(5.4, p.y));
    color = mix(color, paving, top * step(0.0, p.y));
    // The two walls of the skills: pale blue stone, lighter than the towers (the tutorial's dark red
    // hints are read against them at the bottom of the view), with a bright band at the height of a run
    // along them.
    float walls = max(on_box(p, run_wall_min, run_wall_max), on_box(p, climb_wall_min, climb_wall_max));
    float band = step(abs(p.y - 6.0), 0.25);
    vec3 wall_stone = color * vec3(1.25, 1.45, 1.75);
    color = mix(color, mix(wall_stone, vec3(0.90, 0.80, 0.35), band), walls * (1.0 - top));
    // The board with its arrow.
    float board = on_box(p, sign_min, sign_max) * (1.0 - top);
    color = mix(color, mix(vec3(0.20, 0.32, 0.42), vec3(0.90, 0.80, 0.35), arrow(p.zy)), board);
    // The canyon floor.
    return p.y < scene_ground + 0.5 ? vec3(0.30, 0.26, 0.22) : color;
}
