// Sine and cosine of an angle given in turns, without a call into the maths library, so that a
// loop over a block of angles runs in vector registers.
#pragma once

namespace ks {

// sin(2 pi t) and cos(2 pi t) for 0 <= t <= 1, within a unit in the last place of
// std::sin(2 pi t) and std::cos(2 pi t). The angle is taken to the nearest quarter turn, and
// the rest (at most an eighth of a turn either way) goes through the polynomials of the
// classic fdlibm kernels, whose error there is below one unit in the last place.
inline void sine_cosine_of_turns(double t, double& sine, double& cosine) noexcept {
    constexpr double round_to_integer = 6755399441055744.0;  // 1.5 * 2^52
    const double quarters = (4.0 * t + round_to_integer) - round_to_integer;
    const double x = 6.283185307179586 * (t - 0.25 * quarters);  // exact difference
    const double z = x * x;
    const double s =
        x +
        z * x *
            (-1.66666666666666324348e-01 +
             z * (8.33333333332248946124e-03 +
                  z * (-1.98412698298579493134e-04 +
                       z * (2.75573137070700676789e-06 +
                            z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10)))));
    const double r =
        z * (4.16666666666666019037e-02 +
             z * (-1.38888888888741095749e-03 +
                  z * (2.48015872894767294178e-05 +
                       z * (-2.75573143513906633035e-07 +
                            z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11)))));
    const double half_z = 0.5 * z;
    const double w = 1.0 - half_z;
    const double c = w + (((1.0 - w) - half_z) + z * r);
    // A quarter turn more swaps sine and cosine and turns the sign of the new cosine.
    const int quadrant = static_cast<int>(quarters) & 3;
    const double a = quadrant & 1 ? c : s;
    const double b = quadrant & 1 ? s : c;
    sine = quadrant & 2 ? -a : a;
    cosine = (quadrant + 1) & 2 ? -b : b;
}

}  // namespace ks
