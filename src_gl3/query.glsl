// src_gl3/query.glsl -- last part of every query shader: marches ray i of the batch for texel column i
//
// Physics compares the answers against thresholds a few hundredths apart, so this march is precise
// rather than fast: a small absolute hit threshold, many steps, then Newton steps onto the surface.

const int query_steps = 768;             // enough for grazing rays along a wall
const float query_hit_epsilon = 1.0e-4;  // world units
const float query_normal_step = 5.0e-4;  // world units, tetrahedron size of the normal taps
const int query_refine_steps = 3;
const float query_min_slope = 0.05;      // Newton steps are skipped for rays nearly along the surface
const float query_min_distance = 1.0e-5; // a ray starting inside a solid answers this, never 0

// Distance along the ray to the first surface, or 0 when there is none before far_distance.
float query_march(vec3 origin, vec3 direction) {
    vec2 span = sdf_ray_box(origin, direction, scene_box_min, scene_box_max);
    float t_ground = sdf_ray_ground(origin, direction, scene_ground);
    // Past the box only the ground can still be met.
    float t_limit = min(far_distance, span.x <= span.y ? max(span.y, t_ground) : t_ground);
    if (t_limit >= sdf_infinity) {
        return 0.0;
    }
    float t = 0.0;
    for (int i = 0; i < query_steps; i++) {
        float d = sdf_world(origin + direction * t, scene_ground);
        if (d < query_hit_epsilon) {
            for (int k = 0; k < query_refine_steps; k++) {
                vec3 p = origin + direction * t;
                float slope = dot(sdf_normal(p, query_normal_step, scene_ground), direction);
                if (slope > -query_min_slope) {
                    break;
                }
                t -= sdf_world(p, scene_ground) / slope;
            }
            return max(t, query_min_distance);
        }
        t += d;
        if (t > t_limit) {
            return 0.0;
        }
    }
    return 0.0;
}

void main() {
    int i = int(gl_FragCoord.x);
    if (uint(i) >= ray_count) {
        query_answer = vec4(0.0);
        return;
    }
    vec3 origin = rays[i].origin;
    vec3 direction = rays[i].direction;
    float distance = query_march(origin, direction);
    if (distance == 0.0) {
        query_answer = vec4(0.0);
        return;
    }
    vec3 normal = sdf_normal(origin + direction * distance, query_normal_step, scene_ground);
    query_answer = vec4(distance, normal);
}
