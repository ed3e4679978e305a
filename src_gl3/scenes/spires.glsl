// src_gl3/scenes/spires.glsl -- the course "Spires": slate towers standing far apart over a deep
// canyon, crossed by blinking over gaps too wide to jump, blinking up faces too tall to jump, a stair
// of towers jumped up and a drop onto a lower tower
//
// Feet positions the course must carry: start (0, 10, -12) looking along +z; checkpoints (0, 8.2, 24),
// (0, 18.2, 39.5), (0, 23.6, 71), (26, 22.2, 71), (50, 12.2, 71), (68, 16.2, 71), (68, 16.2, 99),
// finish (68, 26.2, 114). A plain jump
// rises 2.45 and covers about 9.8 at full speed, about 11.5 when it lands 2 lower; a blink carries
// the feet to where the view ray meets a surface (less 0.3) or 18 along the view from the eye, so
// level at most about 18 ahead and 1.7 up, aimed 0.75 up about 13 ahead and 14 up. Every gap to blink
// is 14 wide with its far top at most 2 lower (out of reach of a jump); every face to blink up is 10
// or more away from where the blink starts, so the view ray clears its edge. Every piece is a box:
// besides scene() the picture gets a closed-form trace and shadows of the same table.

#define SCENE_HAS_BOUNDS
const vec3 scene_bounds_min = vec3(-31.0, -60.0, -17.0);
const vec3 scene_bounds_max = vec3(97.0, 46.0, 122.0);
#define SCENE_HAS_GROUND
const float scene_ground = -60.0; // the canyon floor, below the fall-out height: nobody stands on it

// The start tower (top 10); its edge at z = 4 faces a 14-unit gap to the first landing (top 8),
// whose checkpoint stands 10 short of the face to blink up.
const vec3 start_min = vec3(-4.0, -60.0, -16.0);
const vec3 start_max = vec3(4.0, 10.0, 4.0);
const vec3 landing_min = vec3(-4.0, -60.0, 18.0);
const vec3 landing_max = vec3(4.0, 8.0, 34.0);
// The first face to blink up: the high tower (top 18) rises 10 above the landing it stands on.
const vec3 high_min = vec3(-6.0, -60.0, 34.0);
const vec3 high_max = vec3(6.0, 18.0, 46.0);
// A stair of three towers, each 1.8 higher than the last (a jump rises 2.45) and 10 deep: run and
// jump up each, jumping about 4 before its face.
const vec3 stair_min = vec3(-5.0, -60.0, 46.0); // the first step; each next one lies stair_step on
const vec3 stair_max = vec3(5.0, 19.8, 56.0);
const vec3 stair_step = vec3(0.0, 1.8, 10.0);
// Beside the top step (top 23.4) a 14-unit gap along +x to the drop tower (top 22), whose far edge
// (x = 33) falls 10 onto the low tower (top 12) 2 beyond it: a run off the edge lands about 10 on.
const vec3 drop_min = vec3(19.0, -60.0, 64.0);
const vec3 drop_max = vec3(33.0, 22.0, 78.0);
const vec3 low_min = vec3(35.0, -60.0, 64.0);
const vec3 low_max = vec3(55.0, 12.0, 78.0);
// A face to blink up across a gap: the corner tower (top 16), 4 above the low tower and 5 beyond it.
const vec3 corner_min = vec3(60.0, -60.0, 63.0);
const vec3 corner_max = vec3(76.0, 16.0, 79.0);
// Along +z a last 14-unit gap at the same height to the twin tower, and behind it the finish tower
// (top 26), 10 above it: blinked up from the checkpoint 10 short of its face.
const vec3 twin_min = vec3(60.0, -60.0, 93.0);
const vec3 twin_max = vec3(76.0, 16.0, 109.0);
const vec3 finish_min = vec3(58.0, -60.0, 109.0);
const vec3 finish_max = vec3(78.0, 26.0, 121.0);
const vec3 finish_mark = vec3(68.0, 26.0, 114.0);
// Landmarks off the route: two far spires that give the canyon its depth.
const vec3 spire_a_min = vec3(-30.0, -60.0, 40.0);
const vec3 spire_a_max = vec3(-24.0, 40.0, 46.0);
const vec3 spire_b_min = vec3(90.0, -60.0, 100.0);
const vec3 spire_b_max = vec3(96.0, 45.0, 106.0);

// Every piece is an axis-aligned box: lo and hi corners in pairs.
const int box_count = 13;
const vec3 boxes[2 * box_count] = vec3[](
    start_min, start_max,
    landing_min, landing_max,
    high_min, high_max,
    stair_min, stair_max,
    stair_min + stair_step, stair_max + stair_step,
    stair_min + 2.0 * stair_step, stair_max + 2.0 * stair_step,
    drop_min, drop_max,
    low_min, low_max,
    corner_min, corner_max,
    twin_min, twin_max,
    finish_min, finish_max,
    spire_a_min, spire_a_max,
    spire_b_min, spire_b_max);

// The level, its closed-form trace and its shadows, all from the one table.
#define SCENE_HAS_TRACE
#define SCENE_HAS_SHADOW
SDF_BOX_TABLE(boxes, box_count)

// 1 on or near the box, else 0. The kernel stops short of a surface by up to a pixel's footprint.
float on_face_of(vec3 p, vec3 lo, vec3 hi) {
    return step(sd_box_bound(p, lo, hi), 0.25);
}

// Upward chevrons, 3 wide and 2 apart, in a face's (across, up) coordinates centred on `across`:
// where the way goes up by a blink.
float up_chevrons(vec2 q, float across) {
    float x = abs(q.x - across);
    float rows = fract(q.y * 0.5 + x * 0.4);
    return step(rows, 0.3) * step(x, 1.5);
}

#define SCENE_HAS_ALBEDO
vec3 scene_albedo(vec3 p, vec3 n) {
    float top = step(0.5, n.y);
    // Slate in thin courses, each block a little lighter or darker, darker toward the canyon.
    float course = floor(p.y * 2.0);
    float along = dot(p.xz, abs(n.zx));
    float joint = step(0.9, fract(p.y * 2.0));
    vec3 color = vec3(0.17, 0.22, 0.30) * (0.8 + 0.4 * sdf_hash(vec2(floor(along * 0.33), course)));
    color *= 1.0 - 0.3 * joint;
    color *= clamp((p.y + 60.0) / 70.0, 0.3, 1.0);
    // Walkable tops: warm sandstone slabs 2 wide, against the dark slate of the faces.
    vec2 grid = abs(fract(p.xz * 0.5) - 0.5);
    float slab_joint = step(0.46, max(grid.x, grid.y));
    vec3 slab = vec3(0.66, 0.55, 0.42) * (1.0 - 0.35 * slab_joint);
    // The finish: rings around the last checkpoint.
    float from_mark = length(p.xz - finish_mark.xz);
    float ring = step(0.5, fract(from_mark * 0.5)) * step(from_mark, 5.0);
    slab = mix(slab, vec3(0.70, 0.25, 0.60), ring * step(finish_mark.y - 0.2, p.y));
    color = mix(color, slab, top * step(0.0, p.y));
    // The faces to blink up carry magenta chevrons pointing up, the blink's own colour.
    float high_face = on_face_of(p, high_min, high_max) * step(n.z, -0.5) * up_chevrons(p.xy, 0.0);
    float corner_face = on_face_of(p, corner_min, corner_max) * step(n.x, -0.5) * up_chevrons(p.zy, 71.0);
    float finish_face = on_face_of(p, finish_min, finish_max) * step(n.z, -0.5) * up_chevrons(p.xy, finish_mark.x);
    color = mix(color, vec3(0.80, 0.20, 0.70), max(max(high_face, corner_face), finish_face) * step(0.0, p.y));
    // The canyon floor.
    return p.y < scene_ground + 0.5 ? vec3(0.16, 0.18, 0.22) : color;
}
