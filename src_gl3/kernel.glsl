// src_gl3/kernel.glsl -- last part of every scene shader: marches the view ray of each pixel and lights it
//
// Cost rules of the software rasteriser this must run on: both sides of an `if` are paid, only
// leaving a loop saves work, and each 4x2 pixel block waits for its slowest pixel. So the march is
// clipped to the scene box and the ground before it starts, stops at a hit threshold that grows with
// distance, and over-relaxes its steps; lighting uses the step count for occlusion and analytic
// glows for the markers.

const float focal_length = 1.6;        // screen half-height is 1 at this distance: about 64 degrees
const int march_steps = 80;
const float relaxation = 1.6;          // step factor while successive spheres still overlap
const float pixel_cone = 1.0;          // hit threshold in pixel footprints
const vec3 sun_direction = vec3(0.4835, 0.6044, 0.6332);
const vec3 sun_color = vec3(3.2, 2.9, 2.5);
const vec3 sky_zenith = vec3(0.22, 0.38, 0.72);
const vec3 sky_horizon = vec3(0.78, 0.84, 0.92);
const vec3 fog_color = vec3(0.70, 0.76, 0.86);
const float fog_density = 0.018;       // per world unit
const vec3 checkpoint_color = vec3(0.3, 1.6, 2.4);
const vec3 blink_color = vec3(2.4, 0.5, 2.0);
const vec3 pointer_light_color = vec3(3.0, 1.6, 0.6);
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
    march_result result = march_result(t_ground, 0.0, false, false);
    for (int i = 0; i < march_steps; i++) {
        if (t > t_end) {
            break;
        }
        float radius = scene(origin + direction * t);
        bool overshot = omega > 1.0 && radius + previous_radius < step_length;
        if (overshot) {
            step_length -= omega * step_length;
            omega = 1.0;
        } else {
            step_length = radius * omega;
            if (radius < t * pixel_size) {
                result = march_result(t, float(i), true, false);
                break;
            }
        }
        previous_radius = radius;
        t += step_length;
        result.steps = float(i);
    }
    if (!result.hit && t_ground < far_distance) {
        result = march_result(t_ground, result.steps, true, true);
    }
    return result;
}

vec3 sky(vec3 direction) {
    float height = clamp(direction.y, 0.0, 1.0);
    vec3 color = mix(sky_horizon, sky_zenith, pow(height, 0.6));
    float sun_amount = max(dot(direction, sun_direction), 0.0);
    color += sun_color * (pow(sun_amount, 600.0) * 4.0 + pow(sun_amount, 12.0) * 0.12);
    vec2 cloud_plane = direction.xz / (direction.y + 0.15) * 2.0;
    float clouds = smoothstep(0.55, 0.85, noise_fbm(cloud_plane + scene_time() * 0.05));
    color = mix(color, vec3(1.0, 0.98, 0.95), clouds * 0.55 * smoothstep(0.0, 0.2, direction.y));
    return color;
}

// Glow of a point as seen along the ray, limited to what lies in front of the surface at t_max.
float point_glow(vec3 origin, vec3 direction, float t_max, vec3 point, float width) {
    float t = clamp(dot(point - origin, direction), 0.0, t_max);
    float d = length(origin + direction * t - point);
    return width * width / (d * d + width * width);
}

// Glow of an endless vertical beam through `point`, in front of the surface at t_max.
float beam_glow(vec3 origin, vec3 direction, float t_max, vec3 point, float width) {
    vec2 flat_direction = direction.xz;
    float flat_length2 = max(dot(flat_direction, flat_direction), 1.0e-6);
    float t = clamp(dot(point.xz - origin.xz, flat_direction) / flat_length2, 0.0, t_max);
    vec3 closest = origin + direction * t;
    float d = length(closest.xz - point.xz);
    float below = max(point.y - 1.0 - closest.y, 0.0); // the beam starts just under the point
    return width * width / (d * d + width * width) * exp(-below * 2.0);
}

vec3 pointer_light_position() {
    return eye + view_ray(vec2(pointer_x, pointer_y)) * pointer_light_depth;
}

vec3 shade(vec3 origin, vec3 direction, march_result m) {
    vec3 p = origin + direction * m.t;
    vec3 n = m.ground ? vec3(0.0, 1.0, 0.0) : sdf_normal(p, 0.002 * max(m.t, 1.0), scene_ground);
    vec3 albedo = scene_albedo(p, n);
    float occlusion = m.ground ? 1.0 : clamp(1.0 - m.steps / float(march_steps) * 1.5, 0.25, 1.0);
    occlusion *= clamp(0.5 + 0.5 * scene(p + n * 0.6) / 0.6, 0.0, 1.0) * 0.6 + 0.4;
    float diffuse = max(dot(n, sun_direction), 0.0);
    vec3 light = sun_color * diffuse * 0.8;
    light += mix(vec3(0.25, 0.22, 0.2), sky_zenith * 1.2, 0.5 + 0.5 * n.y) * occlusion;
    vec3 to_pointer = pointer_light_position() - p;
    float pointer_distance2 = dot(to_pointer, to_pointer);
    light += pointer_light_color * scene_pointer_light * pointer_enabled *
             max(dot(n, to_pointer), 0.0) * inversesqrt(pointer_distance2) * 12.0 / (1.0 + pointer_distance2);
    vec3 to_checkpoint = checkpoint_position - p;
    float checkpoint_distance2 = dot(to_checkpoint, to_checkpoint);
    light += checkpoint_color * checkpoint_enabled * 4.0 / (1.0 + checkpoint_distance2);
    return albedo * light;
}

void main() {
    vec3 direction = view_ray(gl_FragCoord.xy);
    march_result m = march(eye, direction);
    vec3 background = sky(direction);
    vec3 color = background;
    float t_max = far_distance;
    if (m.hit) {
        color = shade(eye, direction, m);
        float fog = 1.0 - exp(-m.t * fog_density);
        float sun_amount = pow(max(dot(direction, sun_direction), 0.0), 8.0);
        color = mix(color, fog_color + sun_color * sun_amount * 0.15, fog);
        t_max = m.t;
    }
    color += checkpoint_color * checkpoint_enabled *
             (beam_glow(eye, direction, t_max, checkpoint_position, 0.25) * 0.8 +
              point_glow(eye, direction, t_max, checkpoint_position, 0.35));
    color += blink_color * blink_enabled * point_glow(eye, direction, t_max, blink_target + vec3(0.0, 0.5, 0.0), 0.2);
    color += pointer_light_color * scene_pointer_light * pointer_enabled *
             point_glow(eye, direction, t_max, pointer_light_position(), 0.12);
    frag_color = vec4(color, 1.0);
}
