// util/tov_math.h -- single-precision vectors and column-major matrices as plain records
#pragma once
#include <cmath>

// ---- types -------------------------------------------------------------------------------------

struct vector2 {
    // A plain aggregate without default values: a local declared without an initialiser holds
    // unset components, while empty braces set them to zero.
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
    // Column 0 is m[0], m[1] and column 1 is m[2], m[3], so a brace list reads down the columns,
    // not along the rows.
    float m[4];
};
struct matrix33 {
    float m[9];
};
struct matrix44 {
    // Columns start at m[0], m[4], m[8] and m[12]. Row 1 of column 2 is m[2 * 4 + 1], that is
    // m[9].
    float m[16];
};

// ---- internal helpers (one definition of each matrix algorithm, shared by all sizes) -----------

// Rows (= columns) of a matrix type.
template <typename M> inline constexpr int tov__order = 0;
// The unspecialised order is 0, so a new matrix type needs its own line here; without one the
// shared loops would run over no elements.
template <> inline constexpr int tov__order<matrix22> = 2;
template <> inline constexpr int tov__order<matrix33> = 3;
template <> inline constexpr int tov__order<matrix44> = 4;

// Element count for the loops that don't care about rows and columns: 4, 9 or 16.
template <typename M> inline constexpr int tov__count = tov__order<M> * tov__order<M>;

template <typename M> constexpr float tov__at(const M& m, int row, int col)
{
    // The stride is the order of the matrix being read. This lets the truncate and minor helpers
    // read a large matrix while they fill a smaller one with its own stride.
    return m.m[col * tov__order<M> + row];
}

// Pairs elements by storage index. Both operands share one layout, so rows and columns need no
// separate handling.
template <typename M, typename Op> constexpr M tov__mzip(const M& a, const M& b, Op op)
{
    M r{};
    for (int k = 0; k < tov__count<M>; ++k)
        r.m[k] = op(a.m[k], b.m[k]);
    return r;
}

// The scalar is the second operand of `op`, which matters for subtraction and division: the result
// is element - s and element / s.
template <typename M, typename Op> constexpr M tov__mscalar(const M& a, float s, Op op)
{
    M r{};
    for (int k = 0; k < tov__count<M>; ++k)
        r.m[k] = op(a.m[k], s);
    return r;
}

// These four exist as named functions so that they can be passed as `op` to the two helpers above.
constexpr float tov__add(float a, float b) { return a + b; }
constexpr float tov__sub(float a, float b) { return a - b; }
constexpr float tov__mul(float a, float b) { return a * b; }
constexpr float tov__div(float a, float b) { return a / b; }

// R(r, c) = sum over k of A(r, k) * B(k, c), summed in k order.
template <typename M> constexpr M tov__mmul(const M& a, const M& b)
{
    constexpr int n = tov__order<M>;
    // The product is built in a separate matrix, so passing the same matrix as both operands
    // works, and assigning the result back to an operand does too.
    M r{};
    for (int c = 0; c < n; ++c)
        for (int row = 0; row < n; ++row) {
            // Starting from the first product rather than from zero saves an addition and keeps a
            // negative zero when each product is one.
            float sum = tov__at(a, row, 0) * tov__at(b, 0, c);
            for (int k = 1; k < n; ++k)
                sum += tov__at(a, row, k) * tov__at(b, k, c);
            r.m[c * n + row] = sum;
        }
    return r;
}

// As with the vector versions, t weights `a`: t = 1 gives a and t = 0 gives b for finite elements.
// An infinite element with weight zero turns into NaN.
template <typename M> constexpr M tov__mlerp(const M& a, const M& b, float t)
{
    M r{};
    for (int k = 0; k < tov__count<M>; ++k)
        r.m[k] = a.m[k] * t + b.m[k] * (1.0f - t);
    return r;
}

// Each element is read with its row and column swapped: the 2 x 2 storage 1, 2, 3, 4 becomes 1, 3,
// 2, 4. Writing to a separate result keeps unread elements intact.
template <typename M> constexpr M tov__mtranspose(const M& m)
{
    constexpr int n = tov__order<M>;
    M r{};
    for (int c = 0; c < n; ++c)
        for (int row = 0; row < n; ++row)
            r.m[c * n + row] = tov__at(m, c, row);
    return r;
}

// Upper-left block of a larger matrix: the first rows of the first columns.
template <typename S, typename M> constexpr S tov__truncate(const M& m)
{
    // The order comes from the smaller type. Going from 4 x 4 to 3 x 3 copies m[0..2], m[4..6] and
    // m[8..10], dropping the last row and column.
    constexpr int n = tov__order<S>;
    S r{};
    for (int c = 0; c < n; ++c)
        for (int row = 0; row < n; ++row)
            r.m[c * n + row] = tov__at(m, row, c);
    return r;
}

// The matrix left after deleting one row and one column.
template <typename S, typename M> constexpr S tov__minor(const M& m, int skip_row, int skip_col)
{
    // S must be one order smaller than M. Indices before the deleted line stay and later ones move
    // up by one: with row 1 deleted from a 3 x 3 matrix, result rows 0 and 1 come from rows 0 and
    // 2.
    constexpr int n = tov__order<S>;
    S r{};
    for (int c = 0; c < n; ++c)
        for (int row = 0; row < n; ++row)
            r.m[c * n + row] = tov__at(m, row < skip_row ? row : row + 1, c < skip_col ? c : c + 1);
    return r;
}

// Laplace expansion along row 0; det_minor evaluates the next smaller size.
template <typename S, typename M, typename D> constexpr float tov__laplace_row0(const M& m, D det_minor)
{
    // Column 0 has a positive sign and seeds the sum. S can't be deduced from the arguments, so
    // callers name the minor's type, which must match what `det_minor` takes.
    float sum = tov__at(m, 0, 0) * det_minor(tov__minor<S>(m, 0, 0));
    for (int c = 1; c < tov__order<M>; ++c) {
        const float term = tov__at(m, 0, c) * det_minor(tov__minor<S>(m, 0, c));
        // Signs alternate along the row as +, -, +, -, so odd columns are subtracted.
        sum = (c % 2 == 0) ? sum + term : sum - term;
    }
    return sum;
}

// Adjugate times one reciprocal of the determinant: result (r, c) is the cofactor of (c, r) / det.
template <typename S, typename M, typename D> constexpr M tov__adjugate_inverse(const M& m, float det, D det_minor)
{
    constexpr int n = tov__order<M>;
    // The single division of the inverse. A zero determinant makes this infinite, and a zero
    // cofactor times infinity is NaN, so callers that may hold a singular matrix must check the
    // determinant first.
    const float i = 1.0f / det;
    M r{};
    for (int c = 0; c < n; ++c)
        for (int row = 0; row < n; ++row) {
            // The indices are swapped on purpose: removing row c and column `row` builds the
            // transposed cofactor matrix directly. Passing them in the usual order would give the
            // inverse's transpose.
            const float minor = det_minor(tov__minor<S>(m, c, row));
            // The checkerboard sign depends on the sum of the indices, so the swap above doesn't
            // affect it.
            const float cofactor = ((row + c) % 2 == 0) ? minor : -minor;
            r.m[c * n + row] = cofactor * i;
        }
    return r;
}

// ---- construct and copy ------------------------------------------------------------------------

constexpr vector2 vec2(float x, float y) { return {x, y}; }
constexpr vector3 vec3(float x, float y, float z) { return {x, y, z}; }
constexpr vector4 vec4(float x, float y, float z, float w) { return {x, y, z, w}; }

constexpr vector2 vcopy2(vector2 v) { return v; }
constexpr vector3 vcopy3(vector3 v) { return v; }
constexpr vector4 vcopy4(vector4 v) { return v; }

// ---- component-wise ----------------------------------------------------------------------------

constexpr vector2 vadd2(vector2 a, vector2 b) { return {a.x + b.x, a.y + b.y}; }
constexpr vector3 vadd3(vector3 a, vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr vector4 vadd4(vector4 a, vector4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }

constexpr vector2 vsub2(vector2 a, vector2 b) { return {a.x - b.x, a.y - b.y}; }
constexpr vector3 vsub3(vector3 a, vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr vector4 vsub4(vector4 a, vector4 b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }

constexpr vector2 vmul2(vector2 a, vector2 b) { return {a.x * b.x, a.y * b.y}; }
// Multiplies matching components and returns a vector; the dot and cross products are separate
// functions below.
constexpr vector3 vmul3(vector3 a, vector3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
constexpr vector4 vmul4(vector4 a, vector4 b) { return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }

constexpr vector2 vdiv2(vector2 a, vector2 b) { return {a.x / b.x, a.y / b.y}; }
// A zero component in b gives an infinity, or NaN for 0 / 0, in that component alone.
constexpr vector3 vdiv3(vector3 a, vector3 b) { return {a.x / b.x, a.y / b.y, a.z / b.z}; }
constexpr vector4 vdiv4(vector4 a, vector4 b) { return {a.x / b.x, a.y / b.y, a.z / b.z, a.w / b.w}; }

// ---- with scalar (division divides each component; no reciprocal) -----------------------------

constexpr vector2 vadds2(vector2 v, float s) { return {v.x + s, v.y + s}; }
constexpr vector3 vadds3(vector3 v, float s) { return {v.x + s, v.y + s, v.z + s}; }
constexpr vector4 vadds4(vector4 v, float s) { return {v.x + s, v.y + s, v.z + s, v.w + s}; }

constexpr vector2 vsubs2(vector2 v, float s) { return {v.x - s, v.y - s}; }
constexpr vector3 vsubs3(vector3 v, float s) { return {v.x - s, v.y - s, v.z - s}; }
constexpr vector4 vsubs4(vector4 v, float s) { return {v.x - s, v.y - s, v.z - s, v.w - s}; }

constexpr vector2 vmuls2(vector2 v, float s) { return {v.x * s, v.y * s}; }
constexpr vector3 vmuls3(vector3 v, float s) { return {v.x * s, v.y * s, v.z * s}; }
constexpr vector4 vmuls4(vector4 v, float s) { return {v.x * s, v.y * s, v.z * s, v.w * s}; }

constexpr vector2 vdivs2(vector2 v, float s) { return {v.x / s, v.y / s}; }
// Each component is divided and rounded by itself, so the last bit can differ from multiplying by
// 1 / s.
constexpr vector3 vdivs3(vector3 v, float s) { return {v.x / s, v.y / s, v.z / s}; }
constexpr vector4 vdivs4(vector4 v, float s) { return {v.x / s, v.y / s, v.z / s, v.w / s}; }

// ---- dot, length, normalise (one reciprocal, then multiply) ------------------------------------

constexpr float vdot2(vector2 a, vector2 b) { return a.x * b.x + a.y * b.y; }
constexpr float vdot3(vector3 a, vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr float vdot4(vector4 a, vector4 b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

// The norms are `inline` rather than `constexpr` because std::sqrt isn't portably usable in
// constant expressions. Squaring can overflow: a component above about 1.8e19 gives an infinite
// length.
inline float vnorm2(vector2 v) { return std::sqrt(vdot2(v, v)); }
inline float vnorm3(vector3 v) { return std::sqrt(vdot3(v, v)); }
inline float vnorm4(vector4 v) { return std::sqrt(vdot4(v, v)); }

// The length must not be zero: a zero vector becomes 0 times infinity, which is NaN in each
// component. For (3, 4) the length is 5 and the result is about (0.6, 0.8).
inline vector2 vnormalize2(vector2 v) { return vmuls2(v, 1.0f / vnorm2(v)); }
inline vector3 vnormalize3(vector3 v) { return vmuls3(v, 1.0f / vnorm3(v)); }
inline vector4 vnormalize4(vector4 v) { return vmuls4(v, 1.0f / vnorm4(v)); }

// ---- cross -------------------------------------------------------------------------------------

// v turned by -90 degrees.
constexpr vector2 vcross2(vector2 v) { return {v.y, -v.x}; }
// The x axis crossed with the y axis gives the z axis. Swapping the operands negates the result,
// and parallel vectors give zero.
constexpr vector3 vcross3(vector3 a, vector3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// ---- clamp (lo tested first, so lo > hi still yields lo or hi) ---------------------------------

constexpr float tov__clamp(float x, float lo, float hi) { return x < lo ? lo : (hi < x ? hi : x); }

// One pair of bounds serves each component. With lo = 2 and hi = 1, an x of 1.5 gives 2 and an x
// of 3 gives 1. A NaN component fails both tests and passes through unchanged.
constexpr vector2 vclamp2(vector2 v, float lo, float hi) { return {tov__clamp(v.x, lo, hi), tov__clamp(v.y, lo, hi)}; }
constexpr vector3 vclamp3(vector3 v, float lo, float hi)
{
    return {tov__clamp(v.x, lo, hi), tov__clamp(v.y, lo, hi), tov__clamp(v.z, lo, hi)};
}
constexpr vector4 vclamp4(vector4 v, float lo, float hi)
{
    return {tov__clamp(v.x, lo, hi), tov__clamp(v.y, lo, hi), tov__clamp(v.z, lo, hi), tov__clamp(v.w, lo, hi)};
}

// ---- interpolate (t weights the FIRST operand; t is not clamped) -------------------------------

constexpr float tov__lerp(float a, float b, float t) { return a * t + b * (1.0f - t); }

// The weight runs opposite to GLSL's mix: from 10 and 20, t = 0.25 gives 10 * 0.25 + 20 * 0.75 =
// 17.5. Swap the operands when porting such code.
constexpr vector2 vlerp2(vector2 a, vector2 b, float t) { return {tov__lerp(a.x, b.x, t), tov__lerp(a.y, b.y, t)}; }
constexpr vector3 vlerp3(vector3 a, vector3 b, float t)
{
    return {tov__lerp(a.x, b.x, t), tov__lerp(a.y, b.y, t), tov__lerp(a.z, b.z, t)};
}
constexpr vector4 vlerp4(vector4 a, vector4 b, float t)
{
    return {tov__lerp(a.x, b.x, t), tov__lerp(a.y, b.y, t), tov__lerp(a.z, b.z, t), tov__lerp(a.w, b.w, t)};
}

// ---- minimum and maximum (ties and false comparisons, NaN included, as written) ---------------

constexpr float tov__min(float a, float b) { return a <= b ? a : b; }
// Ties return a. If either operand is NaN the comparison is false and b is returned, so a NaN in a
// is dropped while one in b survives; the minimum behaves alike.
constexpr float tov__max(float a, float b) { return b <= a ? a : b; }

// Each component is chosen separately, so the result can mix both operands: (1, 5) and (3, 2) give
// (1, 2).
constexpr vector2 vmin2(vector2 a, vector2 b) { return {tov__min(a.x, b.x), tov__min(a.y, b.y)}; }
constexpr vector3 vmin3(vector3 a, vector3 b) { return {tov__min(a.x, b.x), tov__min(a.y, b.y), tov__min(a.z, b.z)}; }
constexpr vector4 vmin4(vector4 a, vector4 b)
{
    return {tov__min(a.x, b.x), tov__min(a.y, b.y), tov__min(a.z, b.z), tov__min(a.w, b.w)};
}

constexpr vector2 vmax2(vector2 a, vector2 b) { return {tov__max(a.x, b.x), tov__max(a.y, b.y)}; }
constexpr vector3 vmax3(vector3 a, vector3 b) { return {tov__max(a.x, b.x), tov__max(a.y, b.y), tov__max(a.z, b.z)}; }
constexpr vector4 vmax4(vector4 a, vector4 b)
{
    return {tov__max(a.x, b.x), tov__max(a.y, b.y), tov__max(a.z, b.z), tov__max(a.w, b.w)};
}

// ---- reflect: 2 (v.n) n - v; n is not normalised here ------------------------------------------

constexpr vector2 vreflect2(vector2 v, vector2 n) { return vsub2(vmuls2(n, 2.0f * vdot2(v, n)), v); }
// Keeps the part of v along n and flips the rest: v = (1, 1, 0) with n = (0, 1, 0) gives (-1, 1,
// 0). This is the negative of GLSL's reflect. A normal of length 2 would scale the first term by
// 4, so pass a unit normal for a true reflection.
constexpr vector3 vreflect3(vector3 v, vector3 n) { return vsub3(vmuls3(n, 2.0f * vdot3(v, n)), v); }
constexpr vector4 vreflect4(vector4 v, vector4 n) { return vsub4(vmuls4(n, 2.0f * vdot4(v, n)), v); }

// ---- matrix element-wise -----------------------------------------------------------------------

constexpr matrix22 madd22(const matrix22& a, const matrix22& b) { return tov__mzip(a, b, tov__add); }
constexpr matrix33 madd33(const matrix33& a, const matrix33& b) { return tov__mzip(a, b, tov__add); }
constexpr matrix44 madd44(const matrix44& a, const matrix44& b) { return tov__mzip(a, b, tov__add); }

constexpr matrix22 msub22(const matrix22& a, const matrix22& b) { return tov__mzip(a, b, tov__sub); }
constexpr matrix33 msub33(const matrix33& a, const matrix33& b) { return tov__mzip(a, b, tov__sub); }
constexpr matrix44 msub44(const matrix44& a, const matrix44& b) { return tov__mzip(a, b, tov__sub); }

// ---- matrix with scalar (division divides each element; no reciprocal) -------------------------

constexpr matrix22 madds22(const matrix22& m, float s) { return tov__mscalar(m, s, tov__add); }
// Adds s to each of the elements, not just the diagonal, so this isn't the same as adding s times
// the identity.
constexpr matrix33 madds33(const matrix33& m, float s) { return tov__mscalar(m, s, tov__add); }
constexpr matrix44 madds44(const matrix44& m, float s) { return tov__mscalar(m, s, tov__add); }

constexpr matrix22 msubs22(const matrix22& m, float s) { return tov__mscalar(m, s, tov__sub); }
constexpr matrix33 msubs33(const matrix33& m, float s) { return tov__mscalar(m, s, tov__sub); }
constexpr matrix44 msubs44(const matrix44& m, float s) { return tov__mscalar(m, s, tov__sub); }

constexpr matrix22 mmuls22(const matrix22& m, float s) { return tov__mscalar(m, s, tov__mul); }
constexpr matrix33 mmuls33(const matrix33& m, float s) { return tov__mscalar(m, s, tov__mul); }
constexpr matrix44 mmuls44(const matrix44& m, float s) { return tov__mscalar(m, s, tov__mul); }

constexpr matrix22 mdivs22(const matrix22& m, float s) { return tov__mscalar(m, s, tov__div); }
constexpr matrix33 mdivs33(const matrix33& m, float s) { return tov__mscalar(m, s, tov__div); }
constexpr matrix44 mdivs44(const matrix44& m, float s) { return tov__mscalar(m, s, tov__div); }

// ---- matrix product, interpolation, transpose --------------------------------------------------

constexpr matrix22 mmul22(const matrix22& a, const matrix22& b) { return tov__mmul(a, b); }
// With column vectors the right operand acts first: multiplying a vector by mmul(a, b) applies b
// and then a, up to rounding.
constexpr matrix33 mmul33(const matrix33& a, const matrix33& b) { return tov__mmul(a, b); }
constexpr matrix44 mmul44(const matrix44& a, const matrix44& b) { return tov__mmul(a, b); }

constexpr matrix22 mlerp22(const matrix22& a, const matrix22& b, float t) { return tov__mlerp(a, b, t); }
// Blends element by element, so a blend of two rotations is in general not a rotation.
constexpr matrix33 mlerp33(const matrix33& a, const matrix33& b, float t) { return tov__mlerp(a, b, t); }
constexpr matrix44 mlerp44(const matrix44& a, const matrix44& b, float t) { return tov__mlerp(a, b, t); }

constexpr matrix22 mtranspose22(const matrix22& m) { return tov__mtranspose(m); }
// For a pure rotation the transpose is also the inverse, without a determinant or a division.
constexpr matrix33 mtranspose33(const matrix33& m) { return tov__mtranspose(m); }
constexpr matrix44 mtranspose44(const matrix44& m) { return tov__mtranspose(m); }

// ---- determinant (Laplace along row 0) ---------------------------------------------------------

constexpr float mdeterminant22(const matrix22& m) { return m.m[0] * m.m[3] - m.m[2] * m.m[1]; }
constexpr float mdeterminant33(const matrix33& m) { return tov__laplace_row0<matrix22>(m, mdeterminant22); }
// Expands into four 3 x 3 minors, each of which expands into three 2 x 2 determinants, twelve in
// all.
constexpr float mdeterminant44(const matrix44& m) { return tov__laplace_row0<matrix33>(m, mdeterminant33); }

// ---- inverse (adjugate times one reciprocal; a singular matrix gives inf/NaN) ------------------

constexpr matrix22 minverse22(const matrix22& m)
{
    // Written out by hand: the diagonal elements trade places and the other two change sign where
    // they are. A diagonal of 2 and 4 has determinant 8 and gives a diagonal of 0.5 and 0.25.
    const float i = 1.0f / mdeterminant22(m);
    return {{m.m[3] * i, -m.m[1] * i, -m.m[2] * i, m.m[0] * i}};
}
constexpr matrix33 minverse33(const matrix33& m)
{
    return tov__adjugate_inverse<matrix22>(m, mdeterminant33(m), mdeterminant22);
}
constexpr matrix44 minverse44(const matrix44& m)
{
    // Evaluates four 3 x 3 determinants for the determinant and sixteen more for the cofactors,
    // sharing none between them.
    return tov__adjugate_inverse<matrix33>(m, mdeterminant44(m), mdeterminant33);
}

// ---- truncate to the upper-left block ----------------------------------------------------------

constexpr matrix22 mtruncate32(const matrix33& m) { return tov__truncate<matrix22>(m); }
// In these names the first digit is the order of the source and the second that of the result.
constexpr matrix22 mtruncate42(const matrix44& m) { return tov__truncate<matrix22>(m); }
constexpr matrix33 mtruncate43(const matrix44& m) { return tov__truncate<matrix33>(m); }

// ---- matrix times column vector: sum over k of v[k] * column k ---------------------------------

constexpr vector2 vmulm2(const matrix22& m, vector2 v)
{
    const float* c = m.m;
    return {v.x * c[0] + v.y * c[2], v.x * c[1] + v.y * c[3]};
}
constexpr vector3 vmulm3(const matrix33& m, vector3 v)
{
    // The columns start at c[0], c[3] and c[6], so each output component reads with a stride of 3.
    const float* c = m.m;
    return {v.x * c[0] + v.y * c[3] + v.z * c[6], v.x * c[1] + v.y * c[4] + v.z * c[7],
            v.x * c[2] + v.y * c[5] + v.z * c[8]};
}
constexpr vector4 vmulm4(const matrix44& m, vector4 v)
{
    // With w = 1 the last column, c[12] to c[15], is added in full, and with w = 0 it drops out.
    // The result isn't divided by its w; a projection needs that as a separate step.
    const float* c = m.m;
    return {v.x * c[0] + v.y * c[4] + v.z * c[8] + v.w * c[12], v.x * c[1] + v.y * c[5] + v.z * c[9] + v.w * c[13],
            v.x * c[2] + v.y * c[6] + v.z * c[10] + v.w * c[14],
            v.x * c[3] + v.y * c[7] + v.z * c[11] + v.w * c[15]};
}
