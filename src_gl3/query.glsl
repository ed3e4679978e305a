// src_gl3/query.glsl -- last part of every query shader: marches ray i of the batch for texel column i
//
// Physics compares the answers against thresholds a few hundredths apart, so this march is precise
// rather than fast: a small absolute hit threshold, many steps, then Newton steps onto the surface.

const int query_steps = 768;             // enough for rays grazing along a wall
const float query_hit_epsilon = 1.0e-4;  // world units
const float query_normal_step = 5.0e-4;  // world units, tetrahedron size of the normal taps
const int query_refine_steps = 3;
const float query_min_slope = 1.0e-3;    // Newton steps are skipped for rays running along the surface
const float query_max_correction = 0.1;  // world units; a larger Newton step means the ray only grazes
const float query_min_distance = 1.0e-5; // a ray starting inside a solid answers this, never 0

// Defaults for what the scene leaves out (the contract is at the top of sdf.glsl); kernel.glsl
// supplies the same for the picture.
#ifndef SCENE_HAS_BOUNDS
const vec3 scene_bounds_min = vec3(-sdf_default_reach);
const vec3 scene_bounds_max = vec3(sdf_default_reach);
#endif

// Distance to every solid, the ground plane included.
float query_world(vec3 p) {
#ifdef SCENE_HAS_GROUND
    return min(scene(p), p.y - scene_ground);
#else
    return scene(p);
#endif
}

// Where the ray meets the ground plane from above, or sdf_infinity.
float query_ground(vec3 origin, vec3 direction) {
#ifdef SCENE_HAS_GROUND
    return sdf_ray_ground(origin, direction, scene_ground);
#else
    return sdf_infinity;
#endif
}

// Newton steps on the distance along the ray: the march stops up to query_hit_epsilon short of the
// surface, which for a ray at a shallow angle is far more than that along the ray.
float query_refine(vec3 origin, vec3 direction, float t) {
    for (int k = 0; k < query_refine_steps; k++) {
        vec3 p = origin + direction * t;
        float d = scene(p);
        float slope = dot(SDF_NORMAL(scene, p, query_normal_step), direction);
        float next_t = t - d / min(slope, -query_min_slope);
        bool better = abs(scene(origin + direction * next_t)) < abs(d);
        if (slope > -query_min_slope || abs(next_t - t) > query_max_correction || !better) {
            break;
        }
        t = next_t;
    }
    return t;
}

// (distance, normal) of the first surface along the ray, or all 0 when there is none before
// far_distance. The ground plane is met exactly; only the solids inside the bounds are marched.
vec4 query_march(vec3 origin, vec3 direction) {
    vec2 span = sdf_ray_box(origin, direction, scene_bounds_min, scene_bounds_max);
    float t_ground = query_ground(origin, direction);
    float t_end = min(min(span.y, t_ground), constants.far_distance);
    float t = span.x;
    bool hit = false;
    // A ray still short of t_end after every step is creeping along a surface: that is a hit too.
    for (int i = 0; i < query_steps && !hit && t <= t_end; i++) {
        float d = scene(origin + direction * t);
        hit = d < query_hit_epsilon || i == query_steps - 1;
        t += hit ? 0.0 : d;
    }
    if (hit) {
        t = max(query_refine(origin, direction, t), query_min_distance);
        return vec4(t, SDF_NORMAL(query_world, origin + direction * t, query_normal_step));
    }
    return t_ground <= constants.far_distance ? vec4(t_ground, 0.0, 1.0, 0.0) : vec4(0.0);
}

void main() {
    int i = int(gl_FragCoord.x);
    query_answer = uint(i) < constants.ray_count ? query_march(rays[i].origin, rays[i].direction) : vec4(0.0);
}
