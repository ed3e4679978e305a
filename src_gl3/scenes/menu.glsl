// src_gl3/scenes/menu.glsl -- the main menu's world: a colonnade leading to a standing ring
//
// Seen from (0, 4.2, -8) looking slightly left of +z and down; the pointer carries a warm light
// through it. Kept sparse on purpose: every march step near a surface costs, so open ground (met
// exactly, without marching) fills most of the view. Scene-file contract: see the top of sdf.glsl.

const vec3 scene_box_min = vec3(-22.0, -0.5, -4.0);
const vec3 scene_box_max = vec3(22.0, 13.5, 64.0);
const float scene_ground = 0.0;
const float scene_pointer_light = 1.0;

const float pillar_period = 8.0;      // world units between pillars along z
const float pillar_row_x = 14.0;      // the two rows stand at x = +-14
const vec3 ring_centre = vec3(-4.0, 6.8, 34.0);
const float ring_radius = 6.0;        // world units, centre line of the ring
const float ring_thickness = 0.7;     // world units

float colonnade(vec3 p) {
    vec3 q = vec3(abs(p.x) - pillar_row_x, p.y, p.z);
    float cell = floor(q.z / pillar_period + 0.5);
    float local_z = q.z - cell * pillar_period;
    float h = sdf_hash(vec2(sign(p.x), cell));
    float height = 4.0 + 8.0 * h;
    float own = sd_box_bound(vec3(q.x, q.y, local_z), vec3(-1.1, 0.0, -1.1), vec3(1.1, height, 1.1));
    // The rows end at both ends of the walk: beyond them the walk only bounds the distance.
    float rows = max(-4.0 - p.z, p.z - 60.0);
    return max(own, rows);
}

float scene(vec3 p) {
    float ring = sd_ring(p - ring_centre, ring_radius, ring_thickness);
    float plinth = sd_box_bound(p, ring_centre - vec3(3.5, 7.0, 1.5), ring_centre + vec3(3.5, -ring_radius + 0.4, 1.5));
    return min(min(ring, plinth), colonnade(p));
}

vec3 scene_albedo(vec3 p, vec3 n) {
    vec2 tile = floor(p.xz * 0.25);
    float checker = mod(tile.x + tile.y, 2.0);
    vec3 ground = mix(vec3(0.36, 0.34, 0.32), vec3(0.44, 0.42, 0.39), checker);
    float band = step(0.5, fract(p.y * 0.5)) * 0.06;
    vec3 stone = vec3(0.62, 0.58, 0.54) + band;
    vec3 ring = vec3(0.80, 0.30, 0.14);
    float on_ground = step(p.y, 0.01);
    float on_ring = step(sd_ring(p - ring_centre, ring_radius, ring_thickness), 0.05);
    return mix(mix(stone, ground, on_ground), ring, on_ring);
}
