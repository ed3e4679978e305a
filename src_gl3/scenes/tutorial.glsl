// src_gl3/scenes/tutorial.glsl -- the tutorial course: a runway, a step up, a wall to run along,
// a wall to climb off and a gap to blink across, floating high above a hazy canyon floor
//
// Feet positions the course must carry: start (0, 2, -12); checkpoints (0, 2.5, 22), (-9, 4, 34),
// (-29, 4, 34), (-33, 7.2, 25), (-30, 5.5, -5). Scene-file contract: see the top of sdf.glsl.

const vec3 scene_box_min = vec3(-42.0, -2.0, -20.0);
const vec3 scene_box_max = vec3(8.0, 16.0, 44.0);
const float scene_ground = -60.0; // below the fall-out height, so it is never stood on
const float scene_pointer_light = 0.0;

float scene(vec3 p) {
    // Running: a long runway whose top the start stands on.
    float d = sd_box_bound(p, vec3(-3.0, 0.0, -16.0), vec3(3.0, 2.0, 38.0));
    // Jumping: a raised block beside the runway's end.
    d = min(d, sd_box_bound(p, vec3(-12.0, 0.0, 30.0), vec3(-5.0, 3.5, 38.0)));
    // Wall running: a wall along the gap to the next block.
    d = min(d, sd_box_bound(p, vec3(-27.0, 1.0, 38.0), vec3(-11.0, 9.0, 39.0)));
    d = min(d, sd_box_bound(p, vec3(-33.0, 0.0, 30.0), vec3(-26.0, 3.5, 38.0)));
    // Wall jumping: two facing walls up to a high ledge.
    d = min(d, sd_box_bound(p, vec3(-38.0, 2.0, 20.0), vec3(-37.0, 12.0, 30.0)));
    d = min(d, sd_box_bound(p, vec3(-30.5, 3.5, 20.0), vec3(-29.5, 12.0, 28.0)));
    d = min(d, sd_box_bound(p, vec3(-37.0, 0.0, 22.0), vec3(-32.3, 6.7, 28.0)));
    // Blinking: the last platform beyond a wide gap.
    d = min(d, sd_box_bound(p, vec3(-34.0, 0.0, -8.0), vec3(-26.0, 5.0, -2.0)));
    return d;
}

vec3 scene_albedo(vec3 p, vec3 n) {
    vec2 grid = abs(fract(p.xz * 0.5) - 0.5);
    float line = step(0.46, max(grid.x, grid.y)) * step(0.5, n.y);
    vec3 top = mix(vec3(0.72, 0.72, 0.70), vec3(0.35, 0.36, 0.40), line);
    vec3 wall = vec3(0.55, 0.52, 0.50) + vec3(0.08) * sdf_hash(floor(p.xz + p.y));
    vec3 canyon = vec3(0.45, 0.38, 0.30);
    return p.y < scene_ground + 0.5 ? canyon : mix(wall, top, step(0.5, n.y));
}
