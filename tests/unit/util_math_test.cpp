// tests/unit/util_math_test.cpp -- vector and matrix math: documented edge cases and properties for every size
#include "util/tov_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

// Every ordered or equality comparison with NaN is false, so results that may hold it are tested
// with std::isnan; EXPECT_EQ could not match it even against itself.
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float tolerance = 1e-4f; // absolute, for well-conditioned random matrices

// Compares exactly, with no tolerance. That suits callers whose inputs and results are small
// integers or binary fractions, which float represents without rounding. Zeros of either sign
// compare equal here.
void expect_vec3_eq(vector3 got, vector3 want)
{
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.z, want.z);
}

// ---- vectors --------------------------------------------------------------------------------------

TEST(math_vector, construct_copy_and_componentwise)
{
    const vector4 a = vec4(1, 2, 3, 4);
    const vector4 b = vec4(8, 4, 2, 1);
    const vector4 c = vcopy4(a);
    EXPECT_EQ(c.x, 1);
    EXPECT_EQ(c.w, 4);
    // The divisors in b are powers of two, so the quotients are exact and can be compared with
    // EXPECT_EQ.
    const vector4 sum = vadd4(a, b), diff = vsub4(a, b), prod = vmul4(a, b), quot = vdiv4(a, b);
    EXPECT_EQ(sum.z, 5);
    EXPECT_EQ(diff.x, -7);
    EXPECT_EQ(prod.y, 8);
    EXPECT_EQ(quot.w, 4);
    EXPECT_EQ(vadds2(vec2(1, 2), 3).y, 5);
    EXPECT_EQ(vsubs3(vec3(1, 2, 3), 3).z, 0);
    EXPECT_EQ(vmuls4(a, 2).w, 8);
    EXPECT_EQ(vdot3(vec3(1, 2, 3), vec3(4, 5, 6)), 32);
    EXPECT_EQ(vnorm2(vec2(3, 4)), 5);
    EXPECT_EQ(vnorm4(vec4(1, 1, 1, 1)), 2);
}

// 3 / 7 and 3 * (1 / 7) differ in float: division must divide, not multiply by a reciprocal.
TEST(math_vector, division_divides_instead_of_multiplying_by_reciprocal)
{
    // volatile forces the operands to be read at run time, so the compiler cannot fold these
    // expressions into constants ahead of time.
    volatile float three = 3, seven = 7;
    // Guards the checks below: if both formulas gave the same float, a reciprocal-based
    // implementation would pass unnoticed. ASSERT ends the test at once in that case.
    ASSERT_NE(three / seven, three * (1.0f / seven)) << "chosen values no longer tell the two apart";
    EXPECT_EQ(vdivs3(vec3(three, three, three), seven).y, three / seven);
    EXPECT_EQ(vdiv2(vec2(three, three), vec2(seven, seven)).x, three / seven);
    const matrix22 m{{three, three, three, three}};
    EXPECT_EQ(mdivs22(m, seven).m[3], three / seven);
}

// (1, 6) / |(1, 6)| differs from (1, 6) * (1 / |(1, 6)|) in float: normalise multiplies by one reciprocal.
TEST(math_vector, normalize_multiplies_by_one_reciprocal)
{
    volatile float one = 1, six = 6;
    const float len = std::sqrt(one * one + six * six);
    const float r = 1.0f / len;
    // One differing component is enough to tell the two formulas apart, hence the "or". Without
    // such a difference the exact comparisons below would accept either formula.
    ASSERT_TRUE(one / len != one * r || six / len != six * r);
    const vector2 n = vnormalize2(vec2(one, six));
    EXPECT_EQ(n.x, one * r);
    EXPECT_EQ(n.y, six * r);

    // Multiplying 3 by the rounded reciprocal of 5 may miss 0.6f by a rounding step, so x and z
    // allow a few units in the last place. Zero times a finite reciprocal stays exactly zero.
    const vector3 m = vnormalize3(vec3(3, 0, 4));
    EXPECT_FLOAT_EQ(m.x, 0.6f);
    EXPECT_EQ(m.y, 0.0f);
    EXPECT_FLOAT_EQ(m.z, 0.8f);

    // The length is 0, its reciprocal is infinity, and 0 * infinity is NaN. Normalising does not
    // special-case this input, so code that may pass a zero vector has to test for it first.
    const vector3 zero = vnormalize3(vec3(0, 0, 0));
    EXPECT_TRUE(std::isnan(zero.x) && std::isnan(zero.y) && std::isnan(zero.z));
    EXPECT_NEAR(vnorm4(vnormalize4(vec4(1, -2, 3, -4))), 1.0f, 1e-6f);
}

TEST(math_vector, lerp_weights_first_operand_by_t)
{
    const vector3 a = vec3(4, 8, -4), b = vec3(0, 4, 8);
    expect_vec3_eq(vlerp3(a, b, 1), a);
    expect_vec3_eq(vlerp3(a, b, 0), b);
    expect_vec3_eq(vlerp3(a, b, 0.25f), vec3(1, 5, 5));
    expect_vec3_eq(vlerp3(a, b, 2), vec3(8, 12, -16)); // not clamped: extrapolates
    EXPECT_EQ(vlerp2(vec2(2, 0), vec2(0, 2), 0.75f).x, 1.5f);
    EXPECT_EQ(vlerp4(vec4(0, 0, 0, 4), vec4(0, 0, 0, 0), 0.5f).w, 2.0f);
}

// The 2D form takes a single vector and returns a perpendicular one, here (1, 0) to (0, -1). The
// 3D form is right-handed and changes sign when its operands swap. For the last case, x = 2 * 6 -
// 3 * 5 = -3 and y = 3 * 4 - 1 * 6 = 6.
TEST(math_vector, cross)
{
    const vector2 c2 = vcross2(vec2(1, 0));
    EXPECT_EQ(c2.x, 0);
    EXPECT_EQ(c2.y, -1);
    expect_vec3_eq(vcross3(vec3(1, 0, 0), vec3(0, 1, 0)), vec3(0, 0, 1));
    expect_vec3_eq(vcross3(vec3(0, 1, 0), vec3(1, 0, 0)), vec3(0, 0, -1));
    expect_vec3_eq(vcross3(vec3(1, 2, 3), vec3(4, 5, 6)), vec3(-3, 6, -3));
}

// The order of the two tests only shows when lo > hi. With x = 0.5, lo = 1, hi = 0, testing lo
// first returns 1, while testing hi first would return 0. Chaining min and max would also differ,
// because the value already raised to lo would then be cut to hi.
TEST(math_vector, clamp_tests_lower_bound_first)
{
    struct clamp_case {
        float x, lo, hi, want;
    };
    const clamp_case cases[] = {
        {-2, 0, 1, 0}, {0.5f, 0, 1, 0.5f}, {7, 0, 1, 1}, // ordinary bounds
        {-2, 1, 0, 1}, {0.5f, 1, 0, 1},   {7, 1, 0, 0},  // lo > hi: lo first, then hi
    };
    // Each size is read through its last component, so an implementation that skipped the final
    // one would be caught.
    for (const clamp_case& c : cases) {
        EXPECT_EQ(vclamp2(vec2(c.x, c.x), c.lo, c.hi).y, c.want) << c.x << " in " << c.lo << ".." << c.hi;
        EXPECT_EQ(vclamp3(vec3(c.x, c.x, c.x), c.lo, c.hi).z, c.want);
        EXPECT_EQ(vclamp4(vec4(c.x, c.x, c.x, c.x), c.lo, c.hi).w, c.want);
    }
    expect_vec3_eq(vclamp3(vec3(-2, 0.5f, 7), 0, 1), vec3(0, 0.5f, 1));
    // NaN is neither below lo nor above hi, so it passes through unchanged: clamping does not
    // guarantee a result inside the bounds.
    EXPECT_TRUE(std::isnan(vclamp2(vec2(nan_f, 0), 0, 1).x)); // both comparisons false
}

// The behaviour matches a <= b ? a : b for min and a >= b ? a : b for max. std::min and std::max
// return the first operand when a comparison with NaN fails, and fmin and fmax prefer the number,
// so none of them is a drop-in replacement.
TEST(math_vector, min_max_ties_and_nan_pick_as_written)
{
    const vector2 m = vmin2(vec2(1, 2), vec2(1, 3));
    EXPECT_EQ(m.x, 1);
    EXPECT_EQ(m.y, 2);
    // Ties take the first operand: visible with signed zeros.
    EXPECT_TRUE(std::signbit(vmin2(vec2(-0.0f, 0), vec2(0.0f, 0)).x));
    // -0.0f == 0.0f holds, so EXPECT_EQ could not tell which operand was returned; the sign bit
    // can.
    EXPECT_FALSE(std::signbit(vmin2(vec2(0.0f, 0), vec2(-0.0f, 0)).x));
    EXPECT_TRUE(std::signbit(vmax2(vec2(-0.0f, 0), vec2(0.0f, 0)).x));
    EXPECT_FALSE(std::signbit(vmax2(vec2(0.0f, 0), vec2(-0.0f, 0)).x));
    // A false comparison (NaN on either side) selects the second operand.
    const vector2 lo = vmin2(vec2(nan_f, 1), vec2(2, nan_f));
    // x compares NaN with 2 and takes the second operand, 2. y compares 1 with NaN and takes the
    // second operand again, which is NaN. The result therefore depends on argument order.
    EXPECT_EQ(lo.x, 2);
    EXPECT_TRUE(std::isnan(lo.y));
    const vector2 hi = vmax2(vec2(nan_f, 1), vec2(2, nan_f));
    EXPECT_EQ(hi.x, 2);
    EXPECT_TRUE(std::isnan(hi.y));
    const vector4 mx = vmax4(vec4(1, 5, 3, 0), vec4(2, 4, 3, -1));
    EXPECT_EQ(mx.x, 2);
    EXPECT_EQ(mx.y, 5);
    EXPECT_EQ(mx.w, 0);
    expect_vec3_eq(vmin3(vec3(1, 5, 3), vec3(2, 4, 3)), vec3(1, 4, 3));
    expect_vec3_eq(vmax3(vec3(1, 5, 3), vec3(2, 4, 3)), vec3(2, 5, 3));
}

// Computes 2 * dot(v, n) * n - v, which keeps the part along n and flips the rest. This is the
// negative of the v - 2 * dot(v, n) * n form used by shader languages. For (1, 2, 3) about (0, 1,
// 0), the dot product is 2, giving (0, 4, 0) - (1, 2, 3) = (-1, 2, -3).
TEST(math_vector, reflect_mirrors_about_n_without_normalising_it)
{
    const vector2 r = vreflect2(vec2(1, 1), vec2(1, 0));
    EXPECT_EQ(r.x, 1);
    EXPECT_EQ(r.y, -1);
    // A unit n would give (1, 0) back. Length enters squared, once through the dot product and
    // once through the final scaling, so callers wanting a true mirror image must pass a unit
    // vector.
    const vector2 long_n = vreflect2(vec2(1, 0), vec2(2, 0)); // d = 4: 4 * (2, 0) - (1, 0)
    EXPECT_EQ(long_n.x, 7);
    EXPECT_EQ(long_n.y, 0);
    expect_vec3_eq(vreflect3(vec3(1, 2, 3), vec3(0, 1, 0)), vec3(-1, 2, -3));
    EXPECT_EQ(vreflect4(vec4(1, 2, 3, 4), vec4(0, 0, 0, 1)).w, 4);
}

// ---- matrices: fixed cases ------------------------------------------------------------------------

matrix44 indexed44()
{
    // Each element holds its own storage index, so a wrong value in a failure message names the
    // source element that was read.
    matrix44 m{};
    for (int k = 0; k < 16; ++k)
        m.m[k] = static_cast<float>(k);
    return m;
}

constexpr matrix44 identity44{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

TEST(math_matrix, truncate_keeps_upper_left_block)
{
    // The source columns start at 0, 4 and 8, and the first three entries of each survive. Indices
    // 3, 7 and 11 (the last row) and 12 to 15 (the last column) are dropped. Copying the first
    // nine floats straight across would fail at the fourth element.
    const matrix33 t43 = mtruncate43(indexed44());
    const float want43[] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(t43.m[k], want43[k]) << k;
    const matrix22 t42 = mtruncate42(indexed44());
    const float want42[] = {0, 1, 4, 5};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(t42.m[k], want42[k]) << k;
    const matrix22 t32 = mtruncate32(matrix33{{0, 1, 2, 3, 4, 5, 6, 7, 8}});
    const float want32[] = {0, 1, 3, 4};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(t32.m[k], want32[k]) << k;
}

TEST(math_matrix, identity_product_and_translation_column)
{
    const matrix44 a = indexed44();
    const matrix44 left = mmul44(identity44, a), right = mmul44(a, identity44);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(left.m[k], a.m[k]) << k;
        EXPECT_EQ(right.m[k], a.m[k]) << k;
    }
    matrix44 t = identity44;
    // Indices 12 to 14 are the top three rows of the last column. vmulm4 scales that column by w,
    // so w = 1 adds the translation and w = 0 leaves it out.
    t.m[12] = 5, t.m[13] = -6, t.m[14] = 7;
    const vector4 p = vmulm4(t, vec4(0, 0, 0, 1));
    EXPECT_EQ(p.x, 5);
    EXPECT_EQ(p.y, -6);
    EXPECT_EQ(p.z, 7);
    EXPECT_EQ(p.w, 1);
    // The translation applies to points, not to directions.
    EXPECT_EQ(vmulm4(t, vec4(1, 0, 0, 0)).x, 1);
}

TEST(math_matrix, storage_is_column_major)
{
    // Column 0 = (1, 2), column 1 = (3, 4): M * (1, 0) is column 0; row 0 is (1, 3).
    const matrix22 m{{1, 2, 3, 4}};
    const vector2 c0 = vmulm2(m, vec2(1, 0));
    EXPECT_EQ(c0.x, 1);
    EXPECT_EQ(c0.y, 2);
    // Sums the columns: (1 + 3, 2 + 4) = (4, 6). Reading the same storage by rows would give (3,
    // 7).
    const vector2 v = vmulm2(m, vec2(1, 1));
    EXPECT_EQ(v.x, 4);
    EXPECT_EQ(v.y, 6);
    EXPECT_EQ(mtranspose22(m).m[1], 3);
    EXPECT_EQ(mdeterminant22(m), -2); // m[0] m[3] - m[2] m[1]
    const matrix33 r = mtranspose33(matrix33{{0, 1, 2, 3, 4, 5, 6, 7, 8}});
    // Index 7 is column 2, row 1, because 2 * 3 + 1 = 7. Its source is column 1, row 2, at index 1
    // * 3 + 2 = 5.
    EXPECT_EQ(r.m[7], 5); // element (1, 2) of the result is (2, 1) of the source
}

TEST(math_matrix, determinant_and_inverse_fixed_values)
{
    EXPECT_EQ(mdeterminant33(matrix33{{1, 0, 0, 0, 2, 0, 0, 0, 3}}), 6);
    EXPECT_EQ(mdeterminant44(matrix44{{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 5}}), 120);
    // Odd permutation of the columns of the identity: determinant -1.
    EXPECT_EQ(mdeterminant33(matrix33{{0, 1, 0, 1, 0, 0, 0, 0, 1}}), -1);
    EXPECT_EQ(mdeterminant44(matrix44{{0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}), -1);

    // The columns are (4, 2) and (7, 6), so det = 4 * 6 - 7 * 2 = 10. The diagonal swaps, the
    // other two entries change sign in place, and all are divided by 10, giving {6, -2, -7, 4} /
    // 10.
    const matrix22 inv = minverse22(matrix22{{4, 2, 7, 6}}); // det 10
    const float want[] = {0.6f, -0.2f, -0.7f, 0.4f};
    for (int k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ(inv.m[k], want[k]) << k;

    // A singular matrix follows IEEE arithmetic: nothing finite comes out.
    const matrix33 singular = minverse33(matrix33{{1, 2, 3, 1, 2, 3, 0, 0, 1}});
    // Columns 0 and 1 are equal, so the determinant is 0. Dividing by it turns a zero cofactor
    // into NaN and a nonzero one into infinity, which is why the check is for "not finite" rather
    // than NaN.
    for (float e : singular.m)
        EXPECT_FALSE(std::isfinite(e));
}

TEST(math_matrix, elementwise_scalar_and_lerp)
{
    const matrix33 a{{1, 2, 3, 4, 5, 6, 7, 8, 9}};
    const matrix33 b{{9, 8, 7, 6, 5, 4, 3, 2, 1}};
    EXPECT_EQ(madd33(a, b).m[4], 10);
    EXPECT_EQ(msub33(a, b).m[0], -8);
    EXPECT_EQ(madds33(a, 1).m[8], 10);
    EXPECT_EQ(msubs33(a, 1).m[8], 8);
    EXPECT_EQ(mmuls33(a, 2).m[3], 8);
    EXPECT_EQ(mdivs33(a, 2).m[1], 1);
    EXPECT_EQ(mlerp33(a, b, 1).m[2], 3);
    EXPECT_EQ(mlerp33(a, b, 0).m[2], 7);
    EXPECT_EQ(mlerp33(a, b, 0.25f).m[0], 7); // 0.25 * 1 + 0.75 * 9
    EXPECT_EQ(madd22(matrix22{{1, 1, 1, 1}}, matrix22{{1, 2, 3, 4}}).m[3], 5);
    EXPECT_EQ(msub44(identity44, identity44).m[15], 0);
    EXPECT_EQ(madds44(identity44, 1).m[0], 2);
    EXPECT_EQ(mlerp22(matrix22{{4, 0, 0, 0}}, matrix22{{0, 0, 0, 0}}, 0.5f).m[0], 2);
    EXPECT_EQ(mmuls22(matrix22{{1, 2, 3, 4}}, 3).m[3], 12);
    EXPECT_EQ(mdivs44(identity44, 4).m[5], 0.25f);
    EXPECT_EQ(msubs22(matrix22{{1, 2, 3, 4}}, 1).m[0], 0);
    EXPECT_EQ(mmuls44(identity44, -1).m[10], -1);
    EXPECT_EQ(mlerp44(identity44, msub44(identity44, identity44), 0.5f).m[15], 0.5f);
}

// ---- matrices: properties for every size ----------------------------------------------------------

// One size's functions, so each property is written once and run for 2x2, 3x3 and 4x4.
template <typename M, typename V, int N> struct size_ops {
    using matrix = M;
    using vector = V;
    static constexpr int n = N;
};
// Maps the size-suffixed library functions to common names, so a typed test can write
// TypeParam::mul without knowing the size. A new size needs the same five functions to fit the
// tests below.
struct ops22 : size_ops<matrix22, vector2, 2> {
    static matrix22 mul(const matrix22& a, const matrix22& b) { return mmul22(a, b); }
    static matrix22 inverse(const matrix22& m) { return minverse22(m); }
    static float det(const matrix22& m) { return mdeterminant22(m); }
    static matrix22 transpose(const matrix22& m) { return mtranspose22(m); }
    // Takes a float pointer instead of a vector so that one array type serves all sizes; it must
    // point to at least n floats.
    static vector2 apply(const matrix22& m, const float* v) { return vmulm2(m, vec2(v[0], v[1])); }
};
struct ops33 : size_ops<matrix33, vector3, 3> {
    static matrix33 mul(const matrix33& a, const matrix33& b) { return mmul33(a, b); }
    static matrix33 inverse(const matrix33& m) { return minverse33(m); }
    static float det(const matrix33& m) { return mdeterminant33(m); }
    static matrix33 transpose(const matrix33& m) { return mtranspose33(m); }
    static vector3 apply(const matrix33& m, const float* v) { return vmulm3(m, vec3(v[0], v[1], v[2])); }
};
struct ops44 : size_ops<matrix44, vector4, 4> {
    static matrix44 mul(const matrix44& a, const matrix44& b) { return mmul44(a, b); }
    static matrix44 inverse(const matrix44& m) { return minverse44(m); }
    static float det(const matrix44& m) { return mdeterminant44(m); }
    static matrix44 transpose(const matrix44& m) { return mtranspose44(m); }
    static vector4 apply(const matrix44& m, const float* v) { return vmulm4(m, vec4(v[0], v[1], v[2], v[3])); }
};

constexpr int random_rounds = 200;     // matrices per property and size
constexpr unsigned random_seed = 1234; // fixed, so a failure reproduces

// Fixture instantiated once per ops type. Its base depends on a template parameter, so test bodies
// must reach its members through this->.
template <typename Ops> class math_matrix_sizes : public ::testing::Test {
protected:
    using M = typename Ops::matrix;
    static constexpr int n = Ops::n;

    // GoogleTest builds a new fixture object for each test, so every test starts the sequence
    // afresh and its data does not depend on which other tests ran.
    std::mt19937 rng{random_seed};

    float uniform() { return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng); }

    M random_matrix()
    {
        M m{};
        for (float& e : m.m)
            e = uniform();
        return m;
    }
    // Diagonally dominant, hence invertible and well conditioned.
    M random_invertible()
    {
        M m = random_matrix();
        // Shifts each diagonal entry by 2n away from zero, with a random sign. Entries start
        // within -1 to 1, so the diagonal's magnitude is at least 2n - 1 while the others in its
        // row add up to at most n - 1: for n = 4, at least 7 against at most 3.
        for (int i = 0; i < n; ++i)
            m.m[i * n + i] += (uniform() < 0 ? -1.0f : 1.0f) * 2.0f * n;
        return m;
    }
    // Translates (row, col) into column-major storage and widens to double, so the reference
    // computations built on it do not round in float.
    static double at(const M& m, int row, int col) { return m.m[col * n + row]; }
    // Textbook row-by-column product in double, written without the library.
    static double naive_product(const M& a, const M& b, int row, int col)
    {
        double sum = 0;
        for (int k = 0; k < n; ++k)
            sum += at(a, row, k) * at(b, k, col);
        return sum;
    }
    // Determinant by Gaussian elimination in double: an algorithm unlike the library's.
    static double reference_det(const M& m)
    {
        // Sized for the largest matrix; smaller sizes use only the upper-left n by n part.
        double a[4][4];
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                a[r][c] = at(m, r, c);
        double det = 1;
        for (int p = 0; p < n; ++p) {
            // Picks the largest remaining entry of the column as pivot, which keeps every
            // elimination factor at magnitude 1 or less and limits error growth.
            int best = p;
            for (int r = p + 1; r < n; ++r)
                if (std::fabs(a[r][p]) > std::fabs(a[best][p]))
                    best = r;
            // If even the largest candidate is 0, the whole remaining column is 0 and so is the
            // determinant. Returning here also prevents a division by zero below.
            if (a[best][p] == 0)
                return 0;
            if (best != p) {
                for (int c = 0; c < n; ++c)
                    std::swap(a[p][c], a[best][c]);
                // Exchanging two rows negates the determinant. For {{0, 1, 1, 0}} one swap leaves
                // pivots 1 and 1, and the result is -1.
                det = -det;
            }
            det *= a[p][p];
            // Subtracting a multiple of the pivot row leaves the determinant unchanged, so the
            // product of the pivots is the answer. f has to be computed before the inner loop,
            // which overwrites a[r][p].
            for (int r = p + 1; r < n; ++r) {
                const double f = a[r][p] / a[p][p];
                for (int c = p; c < n; ++c)
                    a[r][c] -= f * a[p][c];
            }
        }
        return det;
    }
    static void expect_identity(const M& m, const char* what)
    {
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                EXPECT_NEAR(at(m, r, c), r == c ? 1.0 : 0.0, tolerance) << what << " (" << r << ", " << c << ")";
    }
};

using all_sizes = ::testing::Types<ops22, ops33, ops44>;
// Has to precede the TYPED_TESTs, since each of them is registered once for every type in this
// list.
TYPED_TEST_SUITE(math_matrix_sizes, all_sizes);

TYPED_TEST(math_matrix_sizes, inverse_times_matrix_is_identity)
{
    for (int round = 0; round < random_rounds; ++round) {
        const auto m = this->random_invertible();
        const auto inv = TypeParam::inverse(m);
        // Both orders are checked, because rounding affects the two products differently.
        this->expect_identity(TypeParam::mul(m, inv), "M * inverse");
        this->expect_identity(TypeParam::mul(inv, m), "inverse * M");
        // EXPECT macros do not stop the test, so this ends it after the first failing round
        // instead of repeating similar messages for up to 200.
        if (this->HasFailure())
            return;
    }
}

TYPED_TEST(math_matrix_sizes, determinant_matches_reference_and_vanishes_with_equal_columns)
{
    constexpr int n = TypeParam::n;
    for (int round = 0; round < random_rounds; ++round) {
        auto m = this->random_matrix();
        const double want = this->reference_det(m);
        // The bound is absolute near zero and relative for large values: 1e-5 at want = 0, 4e-5 at
        // want = 3.
        EXPECT_NEAR(TypeParam::det(m), want, 1e-5 * (1 + std::fabs(want)));
        EXPECT_NEAR(TypeParam::det(TypeParam::transpose(m)), want, 1e-5 * (1 + std::fabs(want)));
        // Copy one column over another.
        const int from = round % n, to = (from + 1 + (round / n) % (n - 1)) % n;
        // The offset from "from" to "to" runs over 1 to n - 1, so the two columns never coincide
        // and all ordered pairs come up in turn. For n = 3 and round 4, from = 1, the offset is 2
        // and to = 0. From here on m no longer matches want, so the comparisons with want must
        // stay above.
        for (int r = 0; r < n; ++r)
            m.m[to * n + r] = m.m[from * n + r];
        EXPECT_NEAR(TypeParam::det(m), 0.0f, 1e-5f) << "columns " << from << " and " << to << " equal";
        if (this->HasFailure())
            return;
    }
}

TYPED_TEST(math_matrix_sizes, product_matches_naive_reference_and_associates)
{
    constexpr int n = TypeParam::n;
    for (int round = 0; round < random_rounds; ++round) {
        const auto a = this->random_matrix(), b = this->random_matrix(), c = this->random_matrix();
        const auto ab = TypeParam::mul(a, b);
        for (int r = 0; r < n; ++r)
            for (int col = 0; col < n; ++col)
                EXPECT_NEAR(this->at(ab, r, col), this->naive_product(a, b, r, col), 1e-5) << r << ", " << col;
        // Float rounding depends on the grouping, so the two results agree only within the
        // tolerance, not bit for bit.
        const auto left = TypeParam::mul(ab, c), right = TypeParam::mul(a, TypeParam::mul(b, c));
        for (int k = 0; k < n * n; ++k)
            EXPECT_NEAR(left.m[k], right.m[k], tolerance) << k;
        // (A B) v = A (B v): the matrix-vector product agrees with the matrix product.
        float v[4] = {this->uniform(), this->uniform(), this->uniform(), this->uniform()};
        const auto bv = TypeParam::apply(b, v);
        // Passing &bv.x where apply expects an array relies on the vector types storing their
        // components as consecutive floats in x, y, z, w order. The comparison loop below needs
        // the same layout.
        const auto abv = TypeParam::apply(ab, v), a_bv = TypeParam::apply(a, &bv.x);
        const float* x = &abv.x;
        const float* y = &a_bv.x;
        for (int k = 0; k < n; ++k)
            EXPECT_NEAR(x[k], y[k], tolerance) << k;
        if (this->HasFailure())
            return;
    }
}

} // namespace
