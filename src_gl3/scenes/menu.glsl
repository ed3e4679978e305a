// src_gl3/scenes/menu.glsl -- the main menu's world: a plaza of monoliths around a standing ring
//
// Seen from (0, 4.2, -8) looking slightly left of +z and down; the pointer carries a warm light
// through it. Scene-file contract: see the top of sdf.glsl.

const vec3 scene_box_min = vec3(-90.0, -0.5, -40.0);
const vec3 scene_box_max = vec3(90.0, 16.0, 120.0);
const float scene_ground = 0.0;
const float scene_pointer_light = 1.0;

const float monolith_period = 9.0;     // world units between monolith cells
const float monolith_max_half = 1.4;   // widest half extent of a monolith, world units
const vec3 ring_centre = vec3(-6.0, 6.5, 26.0);
const float plaza_radius = 14.0;       // no monoliths closer than this to the ring's foot

float monolith_field(vec3 p) {
    vec2 cell;
    vec2 q = op_repeat(p.xz, monolith_period, cell);
    float h = sdf_hash(cell);
    float plaza = length(cell * monolith_period - ring_centre.xz);
    // Empty cells sink their monolith under the ground rather than branching.
    float height = plaza < plaza_radius || h < 0.3 ? -1.0 : 1.5 + 9.0 * h * h;
    vec2 half_size = vec2(0.6 + 0.8 * fract(h * 7.3), 0.6 + 0.8 * fract(h * 3.1));
    float own = sd_box(vec3(q.x, p.y - height * 0.5, q.y), vec3(half_size.x, height * 0.5, half_size.y));
    // A neighbour's monolith is never nearer than the cell border plus the free margin.
    vec2 border = vec2(monolith_period * 0.5) - abs(q);
    return min(own, min(border.x, border.y) + monolith_period * 0.5 - monolith_max_half);
}

float scene(vec3 p) {
    float ring = sd_ring(p - ring_centre, 5.5, 0.55);
    float plinth = sd_box(p - vec3(ring_centre.x, 0.4, ring_centre.z), vec3(3.0, 0.4, 1.6));
    float steps = sd_box(p - vec3(0.0, 0.15, 2.0), vec3(4.0, 0.15, 9.0));
    return min(min(ring, plinth), min(steps, monolith_field(p)));
}

vec3 scene_albedo(vec3 p, vec3 n) {
    vec2 tile = floor(p.xz * 0.5);
    float checker = mod(tile.x + tile.y, 2.0);
    vec3 ground = mix(vec3(0.42, 0.40, 0.38), vec3(0.50, 0.48, 0.45), checker);
    vec3 stone = mix(vec3(0.62, 0.60, 0.58), vec3(0.80, 0.78, 0.74), sdf_hash(floor(p.xz / monolith_period + 0.5)));
    vec3 ring = vec3(0.85, 0.35, 0.18);
    float on_ground = step(p.y, 0.01);
    float on_ring = step(sd_ring(p - ring_centre, 5.5, 0.55), 0.02);
    return mix(mix(stone, ground, on_ground), ring, on_ring);
}
