// src_gl3/scenes/menu.glsl -- the main menu's world: a colonnade leading to a standing ring
//
// Seen from (0, 4.2, -8) looking slightly left of +z and down; the pointer carries a warm light
// through it. The results screen shows it too, first from wherever the finished run left the eye.
// Kept sparse on purpose, since every pixel pays for every piece: open ground fills most of the view,
// the pillars are met exactly by stepping along the few cells of a row that a ray crosses, and the
// ring by a few sphere-tracing steps inside its box. Correct from any eye: the agreement test casts
// the physics' rays through the picture's trace from the menu's pose and from the course's finish.
// Scene-file contract: see the top of sdf.glsl.

#define SCENE_HAS_BOUNDS
const vec3 scene_bounds_min = vec3(-22.0, -0.5, -4.0);
const vec3 scene_bounds_max = vec3(22.0, 13.5, 64.0);
#define SCENE_HAS_GROUND
const float scene_ground = 0.0;
#define SCENE_POINTER_LIGHT
#define SCENE_NO_MARKERS

const float pillar_period = 8.0;      // world units between pillars along z
const float pillar_row_x = 14.0;      // the two rows stand at x = +-14
const float pillar_half_width = 1.1;  // world units
const float pillar_last = 7.0;        // pillars stand in cells 0 to pillar_last, z = 0 to 56
const vec3 ring_centre = vec3(-4.0, 6.8, 34.0);
const float ring_radius = 6.0;        // world units, centre line of the ring
const float ring_thickness = 0.7;     // world units
const vec3 ring_box_min = ring_centre - vec3(ring_radius + ring_thickness, ring_radius + ring_thickness, ring_thickness);
const vec3 ring_box_max = ring_centre + vec3(ring_radius + ring_thickness, ring_radius + ring_thickness, ring_thickness);
const int ring_steps = 24;            // face on a ray meets the tube in two or three; edge on in more
const float ring_hit = 1.0e-3;        // tracing stops this close to the tube, per unit of distance
const vec3 plinth_min = ring_centre - vec3(3.5, 7.0, 1.5);
const vec3 plinth_max = ring_centre + vec3(3.5, -ring_radius + 0.4, 1.5);

// Height of the pillar in cell `cell` of the row on side `row` (-1 left, 1 right): 4 to 12, spread
// by the golden ratio so that neighbours differ; one fract, as every pixel pays for it.
float pillar_height(float row, float cell) {
    return 4.0 + 8.0 * fract(cell * 0.381966 + row * 0.25);
}

// One pillar of the row on side `row`, in cell `cell`, from p.
float pillar(vec3 p, float row, float cell) {
    vec3 q = vec3(abs(p.x) - pillar_row_x, p.y, p.z - cell * pillar_period);
    return sd_box_bound(q, vec3(-pillar_half_width, 0.0, -pillar_half_width),
                        vec3(pillar_half_width, pillar_height(row, cell), pillar_half_width));
}

// The row on p's side is the nearer; within it, the pillar of p's cell and the neighbour on p's
// side of that cell's middle, since a taller neighbour can be nearer than a short pillar below p.
float colonnade(vec3 p) {
    float row = p.x < 0.0 ? -1.0 : 1.0;
    float cell;
    float along = op_repeat_row(p.z, pillar_period, 0.0, pillar_last, cell);
    float neighbour = clamp(cell + (along < 0.0 ? -1.0 : 1.0), 0.0, pillar_last);
    return min(pillar(p, row, cell), pillar(p, row, neighbour));
}

float ring(vec3 p) {
    return sd_ring(p - ring_centre, ring_radius, ring_thickness);
}

float scene(vec3 p) {
    return min(min(ring(p), sd_box_bound(p, plinth_min, plinth_max)), colonnade(p));
}

// The nearest pillar along the ray, kept in t and faces as sdf_keep_entry does. The rows are tried
// in the order the ray crosses their slabs, in each only the cells the ray crosses inside the slab,
// nearest first, and the search ends at the first hit. Every pillar shares its row's slab across x
// and the ground it stands on, so only its own z span and top are worked out for it. From between
// the rows, where the menu's eye stands, only the row on the ray's side lies ahead.
void trace_rows(vec3 origin, vec3 direction, vec3 inverse, inout float t, inout vec3 faces) {
    float heading_x = direction.x < 0.0 ? -1.0 : 1.0;
    float heading_z = direction.z < 0.0 ? -1.0 : 1.0;
    bool beyond = origin.x * heading_x < pillar_half_width - pillar_row_x;
    vec2 rows = beyond ? vec2(-heading_x, heading_x) : vec2(heading_x);
    vec2 lo = (rows * pillar_row_x - pillar_half_width - origin.x) * inverse.x;
    vec2 hi = (rows * pillar_row_x + pillar_half_width - origin.x) * inverse.x;
    vec2 across_in = min(lo, hi);
    vec2 across_out = max(lo, hi);
    vec2 slab_in = max(across_in, 0.0);
    vec2 slab_out = min(across_out, t);
    vec2 first_cell = clamp(floor((origin.z + slab_in * direction.z) / pillar_period + 0.5), 0.0, pillar_last);
    vec2 last_cell = clamp(floor((origin.z + slab_out * direction.z) / pillar_period + 0.5), 0.0, pillar_last);
    float base = -origin.y * inverse.y; // where the ray crosses the ground the pillars stand on
    float rows_ahead = beyond ? 2.0 : 1.0;
    float row_index = 0.0;
    float cell = first_cell.x;
    float before = t;
    for (int i = 0; i < 2 * (int(pillar_last) + 1) && row_index < rows_ahead && t == before; i++) {
        bool second = row_index > 0.5;
        float row = second ? rows.y : rows.x;
        float end = second ? last_cell.y : last_cell.x;
        bool crossing = (second ? slab_in.y <= slab_out.y : slab_in.x <= slab_out.x) && (end - cell) * heading_z >= 0.0;
        vec2 along = (cell * pillar_period + vec2(-pillar_half_width, pillar_half_width) - origin.z) * inverse.z;
        float top = (pillar_height(row, cell) - origin.y) * inverse.y;
        vec3 near_t = vec3(crossing ? (second ? across_in.y : across_in.x) : sdf_infinity, min(base, top), min(along.x, along.y));
        vec3 far_t = vec3(second ? across_out.y : across_out.x, max(base, top), max(along.x, along.y));
        sdf_keep_entry(near_t, far_t, t, faces);
        bool row_done = !crossing || cell == end;
        cell = row_done ? first_cell.y : cell + heading_z;
        row_index += row_done ? 1.0 : 0.0;
    }
}

// The ring along the ray, if nearer than t: t and normal are replaced then. Sphere tracing of the
// tube from where the ray enters the ring's box, within a pixel or so of it, with the normal worked
// out from the nearest point of the ring's centre line.
void trace_ring(vec3 origin, vec3 direction, vec3 inverse, inout float t, inout vec3 normal) {
    vec3 far_t;
    vec3 near_t = sdf_slabs(origin, inverse, ring_box_min, ring_box_max, far_t);
    float s = max(max(near_t.x, near_t.y), max(near_t.z, 0.0));
    float s_end = min(min(far_t.x, far_t.y), min(far_t.z, t));
    bool hit = false;
    float d = 0.0;
    for (int i = 0; i < ring_steps && s <= s_end && !hit; i++) {
        d = ring(origin + direction * s);
        hit = d < s * ring_hit;
        s += hit ? 0.0 : d;
    }
    s += hit ? d : 0.0; // the last distance too: onto the tube where the ray meets it head on
    // At a hit, q lies about a tube's thickness from the nearest point of the centre line: one
    // Newton step makes that a unit normal without a square root.
    vec3 q = origin + direction * s - ring_centre;
    vec3 n = (q - vec3(q.xy * (ring_radius * inversesqrt(dot(q.xy, q.xy))), 0.0)) * (1.0 / ring_thickness);
    n *= 1.5 - 0.5 * dot(n, n);
    t = hit ? s : t;
    normal = hit ? n : normal;
}

// The same distance for the picture's shading of corners, with the pillar of p's cell alone: its
// neighbours stand 2.9 or more from anywhere in the cell, beyond the occlusion tap's reach of 1.5,
// so the shade is the same.
#define SCENE_HAS_OCCLUSION
float scene_occlusion(vec3 p) {
    float cell;
    op_repeat_row(p.z, pillar_period, 0.0, pillar_last, cell);
    float own_pillar = pillar(p, p.x < 0.0 ? -1.0 : 1.0, cell);
    return min(min(ring(p), sd_box_bound(p, plinth_min, plinth_max)), own_pillar);
}

#define SCENE_HAS_TRACE
vec4 scene_trace(vec3 origin, vec3 direction) {
    vec3 inverse = 1.0 / direction;
    float t = sdf_infinity;
    vec3 faces = vec3(0.0);
    sdf_trace_box(origin, inverse, plinth_min, plinth_max, t, faces);
    trace_rows(origin, direction, inverse, t, faces);
    vec3 normal = sdf_entry_normal(direction, t, faces);
    trace_ring(origin, direction, inverse, t, normal);
    return vec4(t, normal);
}

// No shadows: the menu spends its few instructions on the pointer's light instead.
#define SCENE_HAS_SHADOW
float scene_shadow(vec3 origin, vec3 direction, float penumbra) {
    return 1.0;
}

#define SCENE_HAS_ALBEDO
vec3 scene_albedo(vec3 p, vec3 n) {
    vec2 tile = floor(p.xz * 0.25);
    float checker = mod(tile.x + tile.y, 2.0);
    vec3 ground = mix(vec3(0.36, 0.34, 0.32), vec3(0.44, 0.42, 0.39), checker);
    float band = step(0.5, fract(p.y * 0.5)) * 0.06;
    vec3 stone = vec3(0.62, 0.58, 0.54) + band;
    vec3 ring = vec3(0.80, 0.30, 0.14);
    float on_ground = step(p.y, 0.01);
    // Above its plinth, the ring is the only surface this close to its plane.
    float on_ring = step(abs(p.z - ring_centre.z), ring_thickness + 0.05) * step(plinth_max.y + 0.01, p.y);
    return mix(mix(stone, ground, on_ground), ring, on_ring);
}
