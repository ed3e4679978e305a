// src_gl3/scenes/examples/plaza.glsl -- a level written as nothing but a distance function: a paved
// plaza with a wall to run along, a boulder, a row of pillars, an arch and a thin bridge
//
// The worked example of docs/levels.md. It defines scene() and nothing else, so the picture
// sphere-traces it within the default bounds, with the default colours and shadows. Its floor top is
// at height 2 around the courses' start (0, 2, -12), so it can stand in for the tutorial's file.

const vec3 plaza_min = vec3(-30.0, -4.0, -20.0);  // the paved slab; its top (y = 2) is the floor
const vec3 plaza_max = vec3(30.0, 2.0, 60.0);
const vec3 wall_min = vec3(6.0, 2.0, 8.0);        // a wall to run along, half a unit thick
const vec3 wall_max = vec3(6.5, 8.0, 36.0);
const vec3 boulder_centre = vec3(-9.0, 2.0, 18.0);
const float boulder_radius = 3.0;
const float pillar_period = 6.0;                  // pillars every 6 along z at x = -16, z = 0 to 48
const float pillar_radius = 0.8;
const float pillar_half_height = 3.0;
const vec3 arch_centre = vec3(0.0, 2.0, 50.0);    // a ring standing across the way, half sunk
const float arch_radius = 7.0;
const float arch_thickness = 0.6;
const vec3 bridge_min = vec3(-2.0, 5.8, 36.0);    // a thin slab leading over the far end
const vec3 bridge_max = vec3(2.0, 6.0, 46.0);

float pillars(vec3 p) {
    float cell;
    float z = op_repeat_row(p.z, pillar_period, 0.0, 8.0, cell);
    return sd_cylinder(vec3(p.x + 16.0, p.y - 2.0 - pillar_half_height, z), pillar_radius, pillar_half_height);
}

float scene(vec3 p) {
    float d = sd_box_span(p, plaza_min, plaza_max);
    d = op_union(d, sd_box_span(p, wall_min, wall_max));
    d = op_union(d, sd_sphere(p - boulder_centre, boulder_radius));
    d = op_union(d, pillars(p));
    d = op_union(d, sd_ring(p - arch_centre, arch_radius, arch_thickness));
    return op_union(d, sd_box_span(p, bridge_min, bridge_max));
}
