// The quaternion kit and the arcball controller, checked against rotation matrices built
// independently (Rodrigues' formula) and against the identities a rotation must keep.
#include <gtest/gtest.h>

#include <cmath>

#include "Ball.h"
#include "BallMath.h"

namespace {

const double kPi = std::acos(-1.0);

struct Mat3 {
    double m[3][3];  // m[row][column], acting on column vectors
};

Mat3 Multiply(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++) r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

// Rotation by angle about the unit axis n: I cos a + [n]x sin a + n nᵀ (1 - cos a).
Mat3 Rodrigues(double nx, double ny, double nz, double angle) {
    double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    return {{{c + nx * nx * t, nx * ny * t - nz * s, nx * nz * t + ny * s},
             {ny * nx * t + nz * s, c + ny * ny * t, ny * nz * t - nx * s},
             {nz * nx * t - ny * s, nz * ny * t + nx * s, c + nz * nz * t}}};
}

Quat AxisAngle(double nx, double ny, double nz, double angle) {
    double s = std::sin(angle / 2);
    return {float(nx * s), float(ny * s), float(nz * s), float(std::cos(angle / 2))};
}

Mat3 FromRows(const float out[4][4]) {
    Mat3 r{};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) r.m[i][j] = out[i][j];
    return r;
}

// The matrix OpenGL sees in 16 floats read column-major: element (row, column) at 4·column + row.
Mat3 FromColumnMajor(const float* v) {
    Mat3 r{};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) r.m[i][j] = v[4 * j + i];
    return r;
}

void ExpectNear(const Mat3& a, const Mat3& b, double tolerance) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(a.m[i][j], b.m[i][j], tolerance) << "element " << i << "," << j;
}

void ExpectRotation(const Mat3& r) {
    Mat3 rt{};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) rt.m[i][j] = r.m[j][i];
    ExpectNear(Multiply(r, rt), Rodrigues(1, 0, 0, 0), 1e-5);
    double det = r.m[0][0] * (r.m[1][1] * r.m[2][2] - r.m[1][2] * r.m[2][1]) -
                 r.m[0][1] * (r.m[1][0] * r.m[2][2] - r.m[1][2] * r.m[2][0]) +
                 r.m[0][2] * (r.m[1][0] * r.m[2][1] - r.m[1][1] * r.m[2][0]);
    EXPECT_NEAR(det, 1.0, 1e-5);
}

struct AxisAngleCase {
    double nx, ny, nz, angle;
};
const AxisAngleCase kRotations[] = {
    {1, 0, 0, kPi / 2}, {0, 1, 0, kPi / 3},     {0, 0, 1, -kPi / 4},      {0, 0, 1, kPi},
    {0.6, 0.8, 0, 1.0}, {0.48, 0.6, 0.64, 2.5}, {-0.36, 0.48, 0.8, -0.7},
};

TEST(QuaternionKit, ToMatrixMatchesRodriguesAndIgnoresScale) {
    for (const AxisAngleCase& c : kRotations) {
        SCOPED_TRACE(testing::Message()
                     << "axis " << c.nx << " " << c.ny << " " << c.nz << " angle " << c.angle);
        Quat q = AxisAngle(c.nx, c.ny, c.nz, c.angle);
        float out[4][4];
        Qt_ToMatrix(q, out);
        ExpectNear(FromRows(out), Rodrigues(c.nx, c.ny, c.nz, c.angle), 1e-6);
        EXPECT_EQ(out[3][3], 1.0f);
        EXPECT_EQ(out[0][3] + out[1][3] + out[2][3] + out[3][0] + out[3][1] + out[3][2], 0.0f);
        float scaled[4][4];
        Qt_ToMatrix({3 * q.x, 3 * q.y, 3 * q.z, 3 * q.w}, scaled);
        ExpectNear(FromRows(scaled), FromRows(out), 1e-6);
    }
    float zero[4][4];
    Qt_ToMatrix({0, 0, 0, 0}, zero);
    ExpectNear(FromRows(zero), FromRows(mId), 0);
}

TEST(QuaternionKit, ProductComposesRotationsAndConjugateInverts) {
    // Hamilton's rules on the units: ij = k, ji = -k, jk = i, ki = j, ii = -1.
    const Quat i{1, 0, 0, 0}, j{0, 1, 0, 0}, k{0, 0, 1, 0};
    struct Case {
        Quat l, r, product;
    };
    const Case units[] = {{i, j, k}, {j, i, {0, 0, -1, 0}}, {j, k, i},
                          {k, i, j}, {i, i, {0, 0, 0, -1}}, {qOne, {1, 2, 3, 4}, {1, 2, 3, 4}}};
    for (const Case& c : units) {
        Quat p = Qt_Mul(c.l, c.r);
        EXPECT_EQ(p.x, c.product.x);
        EXPECT_EQ(p.y, c.product.y);
        EXPECT_EQ(p.z, c.product.z);
        EXPECT_EQ(p.w, c.product.w);
    }
    for (const AxisAngleCase& a : kRotations)
        for (const AxisAngleCase& b : kRotations) {
            Quat qa = AxisAngle(a.nx, a.ny, a.nz, a.angle), qb = AxisAngle(b.nx, b.ny, b.nz, b.angle);
            float out[4][4];
            Qt_ToMatrix(Qt_Mul(qa, qb), out);
            ExpectNear(FromRows(out),
                       Multiply(Rodrigues(a.nx, a.ny, a.nz, a.angle), Rodrigues(b.nx, b.ny, b.nz, b.angle)),
                       1e-5);
            Quat back = Qt_Mul(Qt_Mul(qa, qb), Qt_Conj(qb));
            EXPECT_NEAR(back.x, qa.x, 1e-6);
            EXPECT_NEAR(back.w, qa.w, 1e-6);
        }
}

TEST(QuaternionKit, MouseOnSphereLiftsInsideAndMovesOutsideOntoTheRim) {
    struct Case {
        float x, y, cx, cy;
        double radius;
        float ex, ey, ez;  // worked out by hand
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0.8, 0, 0, 1},
        {0.48f, 0, 0, 0, 0.8, 0.6f, 0, 0.8f},
        {0, -0.64f, 0, 0, 0.8, 0, -0.8f, 0.6f},
        {3, 4, 0, 0, 1, 0.6f, 0.8f, 0},
        {1.6f, 0, 0, 0, 0.8, 1, 0, 0},
        {0.75f, 0.5f, 0.5f, 0.5f, 0.5, 0.5f, 0, std::sqrt(0.75f)},
        {-5, 1, 1, 1, 2, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pointer " << c.x << ", " << c.y);
        Quat p = MouseOnSphere({c.x, c.y, 0, 0}, {c.cx, c.cy, 0, 0}, c.radius);
        EXPECT_NEAR(p.x, c.ex, 1e-6);
        EXPECT_NEAR(p.y, c.ey, 1e-6);
        EXPECT_NEAR(p.z, c.ez, 1e-6);
        EXPECT_EQ(p.w, 0.0f);
    }
}

// One drag of a fresh ball of radius 0.8 at the origin, from (x0, y0) to (x1, y1).
struct Drag {
    float x0, y0, x1, y1;
};

void RunDrag(BallData* ball, const Drag& d) {
    Ball_Mouse(ball, {d.x0, d.y0, 0, 0});
    Ball_BeginDrag(ball);
    Ball_Mouse(ball, {d.x1, d.y1, 0, 0});
    Ball_Update(ball);
    Ball_EndDrag(ball);
    Ball_Update(ball);
}

BallData FreshBall() {
    BallData ball;
    Ball_Init(&ball);
    Ball_Place(&ball, {0, 0, 0, 0}, 0.8);
    return ball;
}

Mat3 ValueOf(const BallData& ball) {
    float v[16];
    Ball_Value(&ball, v);
    return FromColumnMajor(v);
}

const Drag kDrags[] = {{0, 0, 0.5f, 0},           {0.1f, 0.2f, -0.3f, 0.5f}, {-0.9f, -0.9f, 0.7f, 0.1f},
                       {0.5f, 0.5f, 0.5f, -0.2f}, {0, 0, 0.8f, 0},           {2, 0, 0, 2}};

TEST(ArcBallController, IdentityBeforeAnyDragAndForADragToTheSamePoint) {
    BallData ball = FreshBall();
    ExpectNear(ValueOf(ball), Rodrigues(1, 0, 0, 0), 0);
    for (Drag d : kDrags) {
        SCOPED_TRACE(testing::Message() << "press and release at " << d.x0 << ", " << d.y0);
        d.x1 = d.x0;
        d.y1 = d.y0;
        BallData b = FreshBall();
        RunDrag(&b, d);
        ExpectNear(ValueOf(b), Rodrigues(1, 0, 0, 0), 1e-6);
    }
}

TEST(ArcBallController, DragsGiveRotationsAndTwoDragsComposeAsTheirProduct) {
    for (const Drag& first : kDrags)
        for (const Drag& second : kDrags) {
            SCOPED_TRACE(testing::Message() << "drags from " << first.x0 << "," << first.y0 << " and "
                                            << second.x0 << "," << second.y0);
            BallData one = FreshBall(), two = FreshBall(), both = FreshBall();
            RunDrag(&one, first);
            RunDrag(&two, second);
            RunDrag(&both, first);
            RunDrag(&both, second);
            ExpectRotation(ValueOf(one));
            ExpectRotation(ValueOf(both));
            // The second drag acts after the first.
            ExpectNear(ValueOf(both), Multiply(ValueOf(two), ValueOf(one)), 1e-5);
        }
}

TEST(ArcBallController, GeometryOfSingleDrags) {
    // From the centre to the right: about +y, the front of the globe follows the pointer rightwards.
    BallData right = FreshBall();
    RunDrag(&right, {0, 0, 0.4f, 0});  // lifted to (0.5, 0, 0.866): 30 degrees, rotation by 60
    ExpectNear(ValueOf(right), Rodrigues(0, 1, 0, kPi / 3), 1e-5);
    // From the centre to the rim: half a turn.
    BallData half = FreshBall();
    RunDrag(&half, {0, 0, 0, 0.8f});
    ExpectNear(ValueOf(half), Rodrigues(1, 0, 0, kPi), 1e-5);
    // Along the rim (outside the ball, moved onto it): about the viewing axis, by twice the angle.
    BallData rim = FreshBall();
    RunDrag(&rim, {1, 0, 0, 1});
    ExpectNear(ValueOf(rim), Rodrigues(0, 0, 1, kPi), 1e-5);
    BallData quarter = FreshBall();
    RunDrag(&quarter, {0.9f, 0, 0.9f, 0.9f});  // 45 degrees along the rim
    ExpectNear(ValueOf(quarter), Rodrigues(0, 0, 1, kPi / 2), 1e-5);
}

TEST(ArcBallController, ReleaseKeepsTheRotationReachedAtTheLastMotion) {
    BallData ball = FreshBall();
    Ball_Mouse(&ball, {0, 0, 0, 0});
    Ball_BeginDrag(&ball);
    Ball_Mouse(&ball, {0.3f, 0.1f, 0, 0});
    Ball_Update(&ball);
    Mat3 reached = ValueOf(ball);
    Ball_EndDrag(&ball);
    Ball_Update(&ball);
    ExpectNear(ValueOf(ball), reached, 0);
    // Pointer movement without a drag changes nothing.
    Ball_Mouse(&ball, {-0.5f, 0.6f, 0, 0});
    Ball_Update(&ball);
    ExpectNear(ValueOf(ball), reached, 0);
    EXPECT_FALSE(ball.dragging);
}

}  // namespace
