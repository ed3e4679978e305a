// src_gl3/kernel.glsl -- last part of every scene shader: marches the view ray of each pixel and lights it
//
// Cost rules of the software rasteriser this must run on: both sides of an `if` are paid, only
// leaving a loop saves work, and each block of pixels waits for its slowest pixel. So the march is
// clipped to the scene box and the ground before it starts, stops at a hit threshold that grows with
// distance, and over-relaxes its steps. Shading spends four more distance evaluations on the normal
// and none on occlusion (the step count stands for it); the markers are analytic glows.

const float focal_length = 1.6;        // screen half-height is 1 at this distance: about 64 degrees
const int march_steps = 64;
const float relaxation = 1.5;          // step factor while successive spheres still overlap
const float pixel_cone = 1.0;          // hit threshold in pixel footprints
const vec3 sun_direction = vec3(-0.5396, 0.4856, -0.6875); // from behind the menu view, to its right
const vec3 sun_color = vec3(2.1, 1.6, 1.05);
const vec3 sky_zenith = vec3(0.09, 0.20, 0.50);
const vec3 sky_horizon = vec3(0.62, 0.64, 0.70);
const vec3 fog_color = vec3(0.52, 0.56, 0.66);
const vec3 abyss_color = vec3(0.16, 0.20, 0.30); // haze looking steeply down: depth below a course
const float fog_density = 0.012;       // per world unit
const float occlusion_steps = 24.0;    // steps at which a surface counts as fully tucked away
const vec3 checkpoint_color = vec3(0.25, 1.4, 2.2);
const vec3 blink_color = vec3(2.2, 0.45, 1.9);
const vec3 pointer_light_color = vec3(3.0, 1.5, 0.5);
const float pointer_light_depth = 9.0; // world units along the pointer's ray

struct march_result {
    float t;      // distance along the ray
    float steps;  // march iterations spent, for occlusion
    bool hit;     // a surface (object or ground) before far_distance
    bool ground;  // the hit is the ground plane
};

vec3 view_ray(vec2 pixel) {
    vec2 uv = (2.0 * pixel - resolution) / resolution.y;
    return normalize(forward * focal_length + side * uv.x + up * uv.y);
}

march_result march(vec3 origin, vec3 direction) {
    vec2 span = sdf_ray_box(origin, direction, scene_box_min, scene_box_max);
    float t_ground = sdf_ray_ground(origin, direction, scene_ground);
    float t_end = min(min(span.y, t_ground), far_distance);
    float t = max(span.x, near_distance);
    float pixel_size = 2.0 / (resolution.y * focal_length) * pixel_cone;
    float omega = relaxation;
    float step_length = 0.0;
    float previous_radius = 0.0;
    float steps = 0.0;
    bool hit = false;
    for (int i = 0; i < march_steps && t <= t_end && !hit; i++) {
        float radius = scene(origin + direction * t);
        // Over-relaxed steps may jump past a thin wall: when the spheres of two steps stop
        // overlapping, step back and go on without relaxation.
        bool overshot = omega > 1.0 && radius + previous_radius < step_length;
        hit = !overshot && radius < t * pixel_size;
        step_length = overshot ? step_length * (1.0 - omega) : radius * omega;
        omega = overshot ? 1.0 : omega;
        previous_radius = overshot ? 0.0 : radius;
        t += hit ? 0.0 : step_length;
        steps += 1.0;
    }
    bool ground = !hit && t_ground < far_distance;
    return march_result(ground ? t_ground : t, steps, hit || ground, ground);
}

// Colour of distant air along a direction: it darkens looking down, so drops read as deep.
vec3 haze(vec3 direction) {
    return mix(fog_color, abyss_color, smoothstep(-0.05, -0.6, direction.y));
}

vec3 sky(vec3 direction) {
    float height = max(direction.y, 0.0);
    vec3 color = mix(sky_horizon, sky_zenith, sqrt(height));
    float sun_amount = max(dot(direction, sun_direction), 0.0);
    float sun_amount2 = sun_amount * sun_amount;
    float sun_amount8 = sun_amount2 * sun_amount2 * sun_amount2 * sun_amount2;
    color += sun_color * (smoothstep(0.9992, 0.9996, sun_amount) * 6.0 + sun_amount8 * sun_amount8 * 0.2);
    return mix(color, haze(direction), smoothstep(0.0, -0.05, direction.y));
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

vec3 pointer_light_position() {
    return eye + view_ray(vec2(pointer_x, pointer_y)) * pointer_light_depth;
}

// Four taps of the distance field, spaced with the pixel footprint so that distant surfaces stay
// smooth; the ground's normal is known.
vec3 surface_normal(vec3 p, float t, bool ground) {
    vec3 n = sdf_normal(p, max(t * 0.002, 0.002), scene_ground);
    return ground ? vec3(0.0, 1.0, 0.0) : n;
}

vec3 shade(vec3 p, vec3 n, vec3 direction, march_result m) {
    vec3 albedo = scene_albedo(p, n);
    float occlusion = m.ground ? 1.0 : clamp(1.0 - m.steps / occlusion_steps, 0.2, 1.0);
    float diffuse = max(dot(n, sun_direction), 0.0);
    vec3 light = sun_color * diffuse * mix(0.6, 1.0, occlusion);
    light += mix(vec3(0.10, 0.08, 0.07), sky_zenith * 1.2, 0.5 + 0.5 * n.y) * occlusion;
    vec3 to_pointer = pointer_light_position() - p;
    float pointer_distance2 = dot(to_pointer, to_pointer);
    light += pointer_light_color * (scene_pointer_light * pointer_enabled * 30.0) *
             max(dot(n, to_pointer), 0.0) * inversesqrt(pointer_distance2) / (1.0 + pointer_distance2);
    vec3 to_checkpoint = checkpoint_position - p;
    light += checkpoint_color * (checkpoint_enabled * 5.0) / (1.0 + dot(to_checkpoint, to_checkpoint));
    vec3 color = albedo * light;
    float fog = 1.0 - exp2(-m.t * fog_density * 1.4427);
    float sun_amount = max(dot(direction, sun_direction), 0.0);
    return mix(color, haze(direction) + sun_color * (sun_amount * sun_amount * 0.12), fog);
}

void main() {
    vec3 direction = view_ray(gl_FragCoord.xy);
    march_result m = march(eye, direction);
    vec3 p = eye + direction * m.t;
    vec3 n = surface_normal(p, m.t, m.ground);
    vec3 color = m.hit ? shade(p, n, direction, m) : sky(direction);
    float t_max = m.hit ? m.t : far_distance;
    color += checkpoint_color * (checkpoint_enabled * 0.9) *
             (beam_glow(eye, direction, t_max, checkpoint_position, 0.22) + point_glow(eye, direction, t_max, checkpoint_position, 0.3));
    color += blink_color * (blink_enabled * 1.2) * point_glow(eye, direction, t_max, blink_target + vec3(0.0, 0.6, 0.0), 0.25);
    color += pointer_light_color * (scene_pointer_light * pointer_enabled) *
             point_glow(eye, direction, t_max, pointer_light_position(), 0.12);
    frag_color = vec4(color, 1.0);
}
