// src_gl3/noise.glsl -- hashes and value noise for the picture (sky, surface grain, dithering)
//
// Only the scene shader includes this file: scenes and sdf.glsl must not call it, since the query
// shader is built without it.

float noise_hash(vec2 p) {
    vec3 q = fract(vec3(p.xyx) * 0.1031);
    q += dot(q, q.yzx + 33.33);
    return fract((q.x + q.y) * q.z);
}

// Smooth value noise, 0..1.
float noise_value(vec2 p) {
    vec2 cell = floor(p);
    vec2 f = fract(p);
    vec2 u = f * f * (3.0 - 2.0 * f);
    float a = noise_hash(cell);
    float b = noise_hash(cell + vec2(1.0, 0.0));
    float c = noise_hash(cell + vec2(0.0, 1.0));
    float d = noise_hash(cell + vec2(1.0, 1.0));
    return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

// Three octaves of value noise, 0..1.
float noise_fbm(vec2 p) {
    float sum = 0.5 * noise_value(p);
    sum += 0.25 * noise_value(p * 2.03 + 17.0);
    sum += 0.125 * noise_value(p * 4.01 + 41.0);
    return sum / 0.875;
}
