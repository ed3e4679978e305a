// util/tov_math.h -- single-precision vectors and column-major matrices as plain records
#pragma once

struct vector2 {
    float x, y;
};
struct vector3 {
    float x, y, z;
};
struct vector4 {
    float x, y, z, w;
};
// Column-major: the element in row r and column c of an N x N matrix is m[c * N + r].
struct matrix22 {
    float m[4];
};
struct matrix33 {
    float m[9];
};
struct matrix44 {
    float m[16];
};
