// src_gl3/sdf.glsl -- the scene-file contract, the shape library and the ray helpers shared by scenes and kernels
//
// This file and every scene file are compiled twice: after header.glsl and noise.glsl (the picture,
// followed by kernel.glsl) and after query_header.glsl alone (the physics ray queries, followed by
// query.glsl). So a scene may use only what both give: GLSL itself, scene_time() (animation seconds,
// wrapped at 2 pi) and the functions of this file. Noise functions and the frame's values are for
// kernel.glsl only. Like every GLSL file here, a scene file must end with a newline.
//
// A scene file must define one function:
//   float scene(vec3 p)   signed distance (or a lower bound of it) from p to the nearest solid, in
//                         world units, y up. This is the level: the physics marches it, and unless
//                         the scene traces itself (below) so does the picture, which also takes its
//                         normals, shadows and occlusion from it.
// Everything else is optional. A scene announces a part with `#define` before defining it; the
// kernels choose at compile time, so a part a scene leaves out costs nothing, and a default stands in:
//   SCENE_HAS_BOUNDS   const vec3 scene_bounds_min, scene_bounds_max: every surface of scene() lies in
//                      this box. Both kernels clip their rays to it before marching, so a tight box
//                      makes every pixel cheaper; geometry outside it exists for nobody. Default: a
//                      cube of sdf_default_reach around the origin.
//   SCENE_HAS_GROUND   const float scene_ground: height of an endless flat ground plane, met exactly
//                      instead of marched (rays grazing a marched floor take many steps). Leave it out
//                      of scene(). Default: no ground plane.
//   SCENE_HAS_ALBEDO   vec3 scene_albedo(vec3 p, vec3 n): surface colour (linear, 0..1) at a hit p with
//                      normal n, ground included; only the picture calls it. Default: paved stone.
//   SCENE_HAS_SHADOW   float scene_shadow(vec3 origin, vec3 direction, float penumbra): light arriving
//                      at origin from afar along the ray, 1 where nothing is in the way, 0 where a
//                      solid is, softly in between; penumbra is the softening per unit of distance to
//                      the occluder (sdf_shadow_box does it for a box). Return 1.0 for no shadows.
//                      Default: a short soft-shadow march of scene().
//   SCENE_HAS_OCCLUSION float scene_occlusion(vec3 p): the distance the picture's ambient occlusion
//                      taps, one call a pixel; it must equal scene() up to 1.5 wherever the shade shows
//                      and may leave out pieces that shade nothing a player sees. Default: scene().
//   SCENE_HAS_AIR      const vec3 scene_sky_zenith, scene_sky_horizon (the sky's colour overhead and at the
//                      horizon), scene_fog_color (the haze distant surfaces fade into), scene_abyss_color
//                      (the haze looking steeply down) and const float scene_fog_density (per world
//                      unit): the level's own sky and air; only the picture reads them. Default: a blue
//                      sky over a grey-blue haze.
//   SCENE_HAS_TRACE    vec4 scene_trace(vec3 origin, vec3 direction): the picture's closed-form
//                      intersection of the ray with the solids (boxes through sdf_trace_box): (distance
//                      along the ray, outward unit normal), distance sdf_infinity when it meets none;
//                      hits behind the origin do not count. The picture then marches nothing (unless
//                      SCENE_HAS_DETAIL), so scene_trace must meet every surface scene() has, and
//                      the agreement test (docs/levels.md) checks that it does. Default: the picture
//                      sphere-traces scene() within the bounds.
//   SCENE_HAS_DETAIL   with SCENE_HAS_TRACE only: float scene_detail(vec3 p), the distance to the solids
//                      scene_trace leaves out, and const vec3 scene_detail_min, scene_detail_max, a box
//                      holding all of them; the picture marches them inside that box. scene() must
//                      still cover both kinds.
//   SCENE_POINTER_LIGHT  the pointer carries a warm light into the world (the menu).
//   SCENE_NO_MARKERS     nothing of a course is drawn over the scene (the menu): see below.
// Every instruction a pixel could need is paid by every pixel on the software rasteriser (see
// kernel.glsl), so keep these functions short: scene() is evaluated dozens of times a pixel.
//
// Names: the shape library below uses the prefixes sd_ (distances to shapes), op_ (combining and
// moving them) and sdf_ (rays, constants, SDF_NORMAL, the box tables); the contract's names start
// with scene_ or SCENE_. The kernels that follow a scene define more: query_ names in query.glsl;
// in kernel.glsl picture_ and course_ names, march, trace, the light's constants and functions (sun_, sky_, fog_,
// shadow_, occlusion, lighting, ...) and its glows. A scene that defines one of those names gets a
// compile error naming it; names after the level's own pieces (as tutorial.glsl has) never clash.
//
// Where shared additions go: what the game draws over every course, whatever its scene (the
// checkpoint beacon, the blink target, a ghost runner, a mark on the ground), belongs in kernel.glsl,
// in its "course markers" section: course_light() for light they cast on surfaces and
// course_markers() for what shows in front of the first surface. Both are compiled out for scenes
// that define SCENE_NO_MARKERS, and they read the frame's values (checkpoint, blink, ...) that
// post.vp hands down. Nothing scene-independent belongs in a scene file or in this file.

float scene(vec3 p);

const float sdf_infinity = 1.0e20;
const float sdf_epsilon = 1.0e-3;        // world units: keeps divisions by a distance finite
const float sdf_default_reach = 1000.0;  // world units: half the side of the default bounds

// Corners of a tetrahedron around a point: the sum of each corner times the distance sampled there
// points along the distance field's gradient, for four-tap normals.
const vec3 sdf_tetrahedron[4] = vec3[](vec3(1.0, -1.0, -1.0), vec3(-1.0, -1.0, 1.0), vec3(-1.0, 1.0, -1.0), vec3(1.0));

// Unit normal of the distance function f at p from four taps on a tetrahedron of size h. A macro so
// that each kernel can take it of its own function (GLSL passes no functions); one line, as GLSL 1.50
// knows no line continuation.
#define SDF_NORMAL(f, p, h) normalize(sdf_tetrahedron[0] * f((p) + sdf_tetrahedron[0] * (h)) + sdf_tetrahedron[1] * f((p) + sdf_tetrahedron[1] * (h)) + sdf_tetrahedron[2] * f((p) + sdf_tetrahedron[2] * (h)) + sdf_tetrahedron[3] * f((p) + sdf_tetrahedron[3] * (h)))

// ---- primitives ---------------------------------------------------------------------------------

// Everything below `height` is solid: a floor to stand on, as a marched surface (SCENE_HAS_GROUND
// meets a flat ground exactly instead, which is cheaper when it is endless).
float sd_floor(vec3 p, float height) {
    return p.y - height;
}

float sd_sphere(vec3 p, float radius) {
    return length(p) - radius;
}

// Box centred at the origin with the given half extents.
float sd_box(vec3 p, vec3 half_size) {
    vec3 q = abs(p) - half_size;
    return length(max(q, 0.0)) + min(max(q.x, max(q.y, q.z)), 0.0);
}

// Box from lo to hi, the way level layouts are written down.
float sd_box_span(vec3 p, vec3 lo, vec3 hi) {
    return sd_box(p - 0.5 * (lo + hi), 0.5 * (hi - lo));
}

// Lower bound of the distance to the box from lo to hi: exact on the faces and inside, shorter
// near edges and corners. No square root, so about half the cost of sd_box_span; marching with it
// takes a step or two more around corners.
float sd_box_bound(vec3 p, vec3 lo, vec3 hi) {
    vec3 q = max(lo - p, p - hi);
    return max(q.x, max(q.y, q.z));
}

// Vertical cylinder centred at the origin.
float sd_cylinder(vec3 p, float radius, float half_height) {
    vec2 d = vec2(length(p.xz) - radius, abs(p.y) - half_height);
    return min(max(d.x, d.y), 0.0) + length(max(d, 0.0));
}

// Torus lying in the xz plane.
float sd_torus(vec3 p, float major_radius, float minor_radius) {
    return length(vec2(length(p.xz) - major_radius, p.y)) - minor_radius;
}

// Torus standing in the xy plane (an arch or a ring seen from the z axis).
float sd_ring(vec3 p, float major_radius, float minor_radius) {
    return length(vec2(length(p.xy) - major_radius, p.z)) - minor_radius;
}

float sd_capsule(vec3 p, vec3 a, vec3 b, float radius) {
    vec3 pa = p - a;
    vec3 ba = b - a;
    float h = clamp(dot(pa, ba) / dot(ba, ba), 0.0, 1.0);
    return length(pa - ba * h) - radius;
}

// ---- operators ----------------------------------------------------------------------------------

float op_union(float a, float b) {
    return min(a, b);
}

float op_intersect(float a, float b) {
    return max(a, b);
}

float op_subtract(float base, float cut) {
    return max(base, -cut);
}

float op_smooth_union(float a, float b, float k) {
    float h = clamp(0.5 + 0.5 * (b - a) / k, 0.0, 1.0);
    return mix(b, a, h) - k * h * (1.0 - h);
}

vec2 op_rotate(vec2 p, float angle) {
    float c = cos(angle);
    float s = sin(angle);
    return vec2(c * p.x - s * p.y, s * p.x + c * p.y);
}

// Cell-centred coordinates of p repeated every `period` units; `cell` receives the cell index.
vec2 op_repeat(vec2 p, float period, out vec2 cell) {
    cell = floor(p / period + 0.5);
    return p - cell * period;
}

// Cell-centred coordinate of x repeated every `period` units in the cells first..last only (a row
// of pillars); `cell` receives the cell index. Outside the row, the end cells stretch to meet x.
float op_repeat_row(float x, float period, float first, float last, out float cell) {
    cell = clamp(floor(x / period + 0.5), first, last);
    return x - cell * period;
}

// Cheap deterministic hash of a cell index, 0..1, for varying repeated pieces and surface colours.
// Only multiplies and fract: sin() costs far more on a software rasteriser.
float sdf_hash(vec2 cell) {
    vec3 q = fract(vec3(cell.xyx) * 0.1031);
    q += dot(q, q.yzx + 33.33);
    return fract((q.x + q.y) * q.z);
}

// ---- rays ---------------------------------------------------------------------------------------

// The ray's parameters where it crosses the planes of a box's faces, per axis: the nearer of each
// pair is returned, the farther goes to far_t. inverse is 1 / direction, worked out once per ray.
vec3 sdf_slabs(vec3 origin, vec3 inverse, vec3 lo, vec3 hi, out vec3 far_t) {
    vec3 t0 = (lo - origin) * inverse;
    vec3 t1 = (hi - origin) * inverse;
    far_t = max(t0, t1);
    return min(t0, t1);
}

// Parameter span [enter, exit] of the ray inside the box; enter > exit when the ray misses it.
vec2 sdf_ray_box(vec3 origin, vec3 direction, vec3 box_min, vec3 box_max) {
    vec3 far_t;
    vec3 near_t = sdf_slabs(origin, 1.0 / direction, box_min, box_max, far_t);
    float enter = max(max(near_t.x, near_t.y), max(near_t.z, 0.0));
    float leave = min(min(far_t.x, far_t.y), far_t.z);
    return vec2(enter, leave);
}

// Keeps in t the nearest entry so far (ahead of the origin) into the boxes of a scene_trace, and in
// faces the entered box's per-axis plane parameters, which sdf_entry_normal turns into the face
// normal; near_t and far_t are one box's, as sdf_slabs gives them.
void sdf_keep_entry(vec3 near_t, vec3 far_t, inout float t, inout vec3 faces) {
    float enter = max(max(near_t.x, near_t.y), near_t.z);
    float leave = min(min(far_t.x, far_t.y), far_t.z);
    bool nearer = enter >= 0.0 && enter <= leave && enter < t;
    t = nearer ? enter : t;
    faces = nearer ? near_t : faces;
}

// One box of a scene_trace, kept as sdf_keep_entry does.
void sdf_trace_box(vec3 origin, vec3 inverse, vec3 lo, vec3 hi, inout float t, inout vec3 faces) {
    vec3 far_t;
    vec3 near_t = sdf_slabs(origin, inverse, lo, hi, far_t);
    sdf_keep_entry(near_t, far_t, t, faces);
}

// One box of a scene_shadow: lowers `light` (1 when nothing is in the way) where the ray meets the
// box, and softly where it passes close to it, the more softly the farther away the box is, as a
// light of some size casts a penumbra. How narrowly the ray misses is read off the slabs: the gap
// between leaving one axis's slab and entering another's. Boxes behind the origin cast nothing.
// The corners are taken in the order the ray meets their planes, from the direction's signs, rather
// than sorting each axis's two parameters: the picture casts shadows along the sun's fixed direction
// only, so the compiler settles the order and no pixel pays for it.
void sdf_shadow_box(vec3 origin, vec3 inverse, vec3 lo, vec3 hi, float penumbra, inout float light) {
    bvec3 ahead = greaterThanEqual(inverse, vec3(0.0)); // the ray meets lo's plane first on that axis
    vec3 near_t = (mix(hi, lo, ahead) - origin) * inverse;
    vec3 far_t = (mix(lo, hi, ahead) - origin) * inverse;
    float enter = max(max(near_t.x, near_t.y), near_t.z);
    float leave = min(min(far_t.x, far_t.y), far_t.z);
    float miss = clamp((enter - leave) / (penumbra * leave + sdf_epsilon), 0.0, 1.0);
    light = leave > 0.0 ? min(light, miss) : light;
}

// The outward normal of the face a ray entered a box through, from its sdf_trace_box bookkeeping.
vec3 sdf_entry_normal(vec3 direction, float t, vec3 faces) {
    return -sign(direction) * step(t, faces);
}

// A level made of a table of axis-aligned boxes (lo and hi corners in pairs, `count` boxes) gets its
// scene(), scene_trace() and scene_shadow() from this one table, so the picture meets exactly the
// boxes the physics marches, with no marching at all. The scene announces SCENE_HAS_TRACE and
// SCENE_HAS_SHADOW itself (a macro cannot), then writes SDF_BOX_TABLE(its_table, its_count). A scene
// that draws its table several times over (gauntlet.glsl) writes its own three functions around
// SDF_BOXES_NEAREST, SDF_BOXES_TRACE and SDF_BOXES_SHADOW, which try the boxes first to end - 1 with
// the variables named as in the functions below.
// Keep a table within 16 boxes or so: the compiler unrolls a loop that short into constant indices,
// while a longer one indexes the table at run time, which the software rasteriser pays for with a
// search through the whole table at every access; and every unrolled copy lengthens the compile.
// As the trace goes it keeps the corners of the box it met and the box's place in the table in
// sdf_traced_min, sdf_traced_max and sdf_traced_index, for the scene's colours: looking the box up by
// index afterwards costs far more per pixel, and a scene that reads none of them pays nothing.
// One line each, as GLSL 1.50 knows no line continuation.
vec3 sdf_traced_min = vec3(0.0);
vec3 sdf_traced_max = vec3(0.0);
int sdf_traced_index = -1;
#define SDF_BOX_TABLE(table, count) float scene(vec3 p) { float d = sdf_infinity; SDF_BOXES_NEAREST(table, 0, count) return d; } vec4 scene_trace(vec3 origin, vec3 direction) { vec3 inverse = 1.0 / direction; float t = sdf_infinity; vec3 faces = vec3(0.0); SDF_BOXES_TRACE(table, 0, count) return vec4(t, sdf_entry_normal(direction, t, faces)); } float scene_shadow(vec3 origin, vec3 direction, float penumbra) { vec3 inverse = 1.0 / direction; float light = 1.0; SDF_BOXES_SHADOW(table, 0, count) return light; }
#define SDF_BOXES_NEAREST(table, first, end) for (int i = first; i < end; i++) { d = min(d, sd_box_bound(p, table[2 * i], table[2 * i + 1])); }
#define SDF_BOXES_TRACE(table, first, end) for (int i = first; i < end; i++) { float before = t; sdf_trace_box(origin, inverse, table[2 * i], table[2 * i + 1], t, faces); bool met = t < before; sdf_traced_min = met ? table[2 * i] : sdf_traced_min; sdf_traced_max = met ? table[2 * i + 1] : sdf_traced_max; sdf_traced_index = met ? i : sdf_traced_index; }
#define SDF_BOXES_SHADOW(table, first, end) for (int i = first; i < end; i++) { sdf_shadow_box(origin, inverse, table[2 * i], table[2 * i + 1], penumbra, light); }

// Parameter where the ray meets the ground plane from above, or sdf_infinity.
float sdf_ray_ground(vec3 origin, vec3 direction, float ground) {
    if (direction.y >= 0.0 || origin.y < ground) {
        return sdf_infinity;
    }
    return (ground - origin.y) / direction.y;
}
