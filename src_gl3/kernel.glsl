// src_gl3/kernel.glsl -- last part of every scene shader: traces the view ray of each pixel and lights it
//
// Cost rules of the software rasteriser this must run on: pixels run in blocks of 4 x 2, and every
// block executes every instruction of the shader, both sides of every `if` and at least one pass
// through every loop; only further passes of a loop are skipped once no pixel of the block needs
// them. Square roots, divisions, exponentials and reads of uniforms cost many times an addition.
// So the cost of a pixel is the length of this program, weighted, plus the extra loop passes of its
// block. Hence: the scene intersects what it can in closed form (scene_trace), only the detail is
// marched (inside its box, over-relaxed, with a hit threshold that grows with distance), shadows and
// occlusion are one pass over the scene each, sky and surfaces share one colour path, the camera's values come from post.vp, and features a level does
// not use are constants the compiler removes (scene_markers, scene_pointer_light, an empty detail box).

const int march_steps = 32;
const float relaxation = 1.5;          // step factor while successive spheres still overlap
const vec3 sun_direction = vec3(-0.5396, 0.4856, -0.6875); // from behind the menu view, to its right
const vec3 sun_color = vec3(2.1, 1.6, 1.05);
const vec3 sky_zenith = vec3(0.09, 0.20, 0.50);
const vec3 sky_horizon = vec3(0.62, 0.64, 0.70);
const vec3 ground_bounce = vec3(0.12, 0.10, 0.08); // ambient light from below
const vec3 sky_light = vec3(0.20, 0.27, 0.46);      // ambient light from above
const vec3 fog_color = vec3(0.52, 0.56, 0.66);
const vec3 abyss_color = vec3(0.16, 0.20, 0.30); // haze looking steeply down: depth below a course
const float fog_density = 0.012;       // per world unit
const float occlusion_reach = 1.5;     // world units along the normal where occlusion is sampled
const float sun_penumbra = 0.05;       // shadow softening per unit of distance to the occluder
const float shadow_lift = 0.01;        // world units off the surface where shadow rays start
const float normal_step = 0.002;       // tap spacing of detail normals per unit of distance, and least spacing
const vec3 checkpoint_color = vec3(0.25, 1.4, 2.2);
const vec3 blink_color = vec3(2.2, 0.45, 1.9);
const vec3 pointer_light_color = vec3(3.0, 1.5, 0.5);
const bool detail_present = all(lessThanEqual(scene_detail_min, scene_detail_max));

// Sphere tracing of the detail between t and t_end: (t, 1.0) at a hit, (t_end, 0.0) otherwise.
vec2 march_detail(vec3 origin, vec3 direction, float t, float t_end) {
    float omega = relaxation;
    float step_length = 0.0;
    float previous_radius = 0.0;
    bool hit = false;
    for (int i = 0; i < march_steps && t <= t_end && !hit; i++) {
        float radius = scene_detail(origin + direction * t);
        // Over-relaxed steps may jump past a thin wall: when the spheres of two steps stop
        // overlapping, step back and go on without relaxation.
        bool overshot = omega > 1.0 && radius + previous_radius < step_length;
        hit = !overshot && radius < t * ray_limits.z;
        step_length = overshot ? step_length * (1.0 - omega) : radius * omega;
        omega = overshot ? 1.0 : omega;
        previous_radius = overshot ? 0.0 : radius;
        t += hit ? 0.0 : step_length;
    }
    return hit ? vec2(t, 1.0) : vec2(t_end, 0.0);
}

// Normal of the detail at p from four taps of its own distance, spaced with the pixel footprint.
vec3 detail_normal(vec3 p, float t) {
    float h = max(t, 1.0) * normal_step;
    vec3 gradient = vec3(0.0);
    for (int i = 0; i < 4; i++) {
        gradient += sdf_tetrahedron[i] * scene_detail(p + sdf_tetrahedron[i] * h);
    }
    return normalize(gradient);
}

// First surface along the ray: (distance, unit normal); distance far_distance when there is none.
vec4 trace(vec3 origin, vec3 direction) {
    vec4 first = scene_trace(origin, direction);
    float t_ground = sdf_ray_ground(origin, direction, scene_ground);
    first = t_ground < first.x ? vec4(t_ground, 0.0, 1.0, 0.0) : first;
    first.x = min(first.x, ray_limits.y);
    if (detail_present) {
        vec2 span = sdf_ray_box(origin, direction, scene_detail_min, scene_detail_max);
        vec2 detail = march_detail(origin, direction, max(span.x, ray_limits.x), min(span.y, first.x));
        vec3 normal = detail_normal(origin + direction * detail.x, detail.x);
        first = detail.y > 0.0 ? vec4(detail.x, normal) : first;
    }
    return first;
}

// Colour of the air along a direction: the sky above the horizon, a haze that darkens looking down
// (so drops read as deep) below it, brightened toward the sun. Distant surfaces fade into it.
vec3 air(vec3 direction) {
    float height = max(direction.y, 0.0);
    vec3 sky = mix(sky_horizon, sky_zenith, height * (2.0 - height));
    vec3 haze = mix(fog_color, abyss_color, smoothstep(-0.05, -0.6, direction.y));
    float sun_amount = max(dot(direction, sun_direction), 0.0);
    float sun_amount2 = sun_amount * sun_amount;
    float sun_amount8 = sun_amount2 * sun_amount2 * sun_amount2 * sun_amount2;
    return mix(sky, haze, smoothstep(0.0, -0.05, direction.y)) + sun_color * (sun_amount8 * sun_amount8 * 0.2);
}

// The sun's disc itself, seen only where nothing stands in front of it.
vec3 sun_disc(vec3 direction) {
    return sun_color * (smoothstep(0.9992, 0.9996, dot(direction, sun_direction)) * 6.0);
}

// Glow of a point as seen along the ray, limited to what lies in front of the surface at t_max.
float point_glow(vec3 origin, vec3 direction, float t_max, vec3 point, float width) {
    float t = clamp(dot(point - origin, direction), 0.0, t_max);
    vec3 offset = origin + direction * t - point;
    return width * width / (dot(offset, offset) + width * width);
}

// Glow of a vertical beam rising from `point`, in front of the surface at t_max.
float beam_glow(vec3 origin, vec3 direction, float t_max, vec3 point, float width) {
    vec2 flat_direction = direction.xz;
    float flat_length2 = max(dot(flat_direction, flat_direction), 1.0e-6);
    float t = clamp(dot(point.xz - origin.xz, flat_direction) / flat_length2, 0.0, t_max);
    vec3 closest = origin + direction * t;
    vec2 offset = closest.xz - point.xz;
    float below = max(point.y - 1.0 - closest.y, 0.0); // the beam starts just under the point
    return width * width / (dot(offset, offset) + width * width) * exp2(-below * 3.0);
}

// Ambient occlusion from one tap of the distance field along the normal.
float occlusion(vec3 p, vec3 n) {
    return clamp(0.35 + 0.65 * scene(p + n * occlusion_reach) / occlusion_reach, 0.35, 1.0);
}

// Light arriving at a surface point: the sun (shadowed), the sky and bounce (occluded), the level's lamps.
vec3 lighting(vec3 p, vec3 n) {
    float diffuse = max(dot(n, sun_direction), 0.0);
    float ambient = occlusion(p, n);
    vec3 light = sun_color * diffuse * scene_shadow(p + n * shadow_lift, sun_direction, sun_penumbra);
    light += mix(ground_bounce, sky_light, 0.5 + 0.5 * n.y) * ambient;
    if (scene_pointer_light > 0.0) {
        vec3 to_pointer = pointer_light.xyz - p;
        float falloff = 1.0 + 0.5 * dot(to_pointer, to_pointer);
        light += pointer_light_color * (pointer_light.w * 30.0) * max(dot(n, to_pointer), 0.0) / (falloff * falloff);
    }
    if (scene_markers > 0.0) {
        vec3 to_checkpoint = checkpoint.xyz - p;
        light += checkpoint_color * (checkpoint.w * 5.0) / (1.0 + dot(to_checkpoint, to_checkpoint));
    }
    return light;
}

// The markers drawn over the scene in front of the surface at t_max.
vec3 markers(vec3 direction, float t_max) {
    vec3 glow = vec3(0.0);
    if (scene_markers > 0.0) {
        glow += checkpoint_color * (checkpoint.w * 0.9) *
                (beam_glow(eye_position, direction, t_max, checkpoint.xyz, 0.22) +
                 point_glow(eye_position, direction, t_max, checkpoint.xyz, 0.3));
        glow += blink_color * (blink.w * 1.2) *
                point_glow(eye_position, direction, t_max, blink.xyz + vec3(0.0, 0.6, 0.0), 0.25);
    }
    if (scene_pointer_light > 0.0) {
        glow += pointer_light_color * pointer_light.w * point_glow(eye_position, direction, t_max, pointer_light.xyz, 0.12);
    }
    return glow;
}

void main() {
    vec3 direction = normalize(pixel_ray);
    vec4 hit = trace(eye_position, direction);
    bool surface = hit.x < ray_limits.y;
    vec3 p = eye_position + direction * hit.x;
    vec3 n = hit.yzw;
    vec3 lit = scene_albedo(p, n) * lighting(p, n);
    float fog = 1.0 - exp2(-hit.x * fog_density * 1.4427);
    vec3 air_color = air(direction);
    vec3 color = surface ? mix(lit, air_color, fog) : air_color + sun_disc(direction);
    frag_color = vec4(color + markers(direction, hit.x), 1.0);
}
