/*
 * Evaluates lighting integrals over a lat-long map by direct summation, and measures maps and
 * cubes by energy and first moment. The map is turned into a list of directions, solid angles and
 * colours, and one shared loop sums that list for each output direction, while the specular and
 * irradiance functions supply the weight. The cube functions share one order, face, then row, then
 * column, so directions, solid angles and colours at the same index belong together. A map
 * direction is the GL direction with x negated, and the functions that convert between them have
 * to agree on that.
 */
#include "exact.h"

#include <cmath>

#include "pool.h"

namespace orbisene_exact {

namespace {

const double kPi = std::acos(-1.0);

// One map texel as a light: unit direction to its centre, solid angle and colour.
struct Texel {
  double d[3];
  double omega;
  double rgb[3];
};

std::vector<Texel> texels(const Map& map) {
  std::vector<Texel> out;
  out.reserve(static_cast<size_t>(map.width) * map.height);
  for (int32_t y = 0; y < map.height; ++y) {
    const double t0 = kPi * y / map.height, t1 = kPi * (y + 1) / map.height;
    const double theta = kPi * (y + 0.5) / map.height;
    // The band between two latitudes, divided by the width. The cosine differences add up to 2
    // over the rows, so all texels together cover 4 pi, whatever the size.
    const double omega = 2.0 * kPi / map.width * (std::cos(t0) - std::cos(t1));
    for (int32_t x = 0; x < map.width; ++x) {
      // Azimuth of the texel centre. With a width of 4, column 0 is at -pi + pi / 4, that is -3 pi
      // / 4.
      const double phi = -kPi + 2.0 * kPi * (x + 0.5) / map.width;
      // The cast comes before the multiplication so that the index is computed in size_t and does
      // not overflow int32 on a large map.
      const float* p = &map.rgb[(static_cast<size_t>(y) * map.width + x) * 3];
      Texel t{{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)},
              omega,
              {p[0], p[1], p[2]}};
      out.push_back(t);
    }
  }
  return out;
}

// Sums the colours over the whole map for each direction in dirs, which holds three doubles per
// direction. With normalise the sum is divided by the total weight and scale is ignored, so a
// direction needs at least one texel of positive weight; otherwise the sum is multiplied by scale.
template <typename Weight>
std::vector<double> weighted(const Map& map, const std::vector<double>& dirs, bool normalise, double scale,
                             Weight weight) {
  const std::vector<Texel> all = texels(map);
  const int32_t count = static_cast<int32_t>(dirs.size() / 3);
  std::vector<double> out(dirs.size());
  // Each index writes its own three doubles and the texel list is just read, so the rows can run
  // on several threads without a lock. The order of summation within a direction is fixed, which
  // keeps the result independent of the threads.
  orbisene::runRows(count, true, [&](int32_t i) {
    const double* n = &dirs[static_cast<size_t>(i) * 3];
    double sum[3] = {0, 0, 0}, total = 0;
    for (const Texel& t : all) {
      const double w = weight(n, t.d) * t.omega;
      for (int c = 0; c < 3; ++c) sum[c] += t.rgb[c] * w;
      total += w;
    }
    for (int c = 0; c < 3; ++c) out[static_cast<size_t>(i) * 3 + c] = normalise ? sum[c] / total : sum[c] * scale;
  });
  return out;
}

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

// i and j are doubles so that points between centres, or past the edge of the face, can be asked
// for. Whole numbers give texel centres.
void cubeTexelDirection(int32_t face, int32_t size, double i, double j, double out[3]) {
  // Maps centres into -1 to 1: with size 4, i = 0 gives -0.75 and i = 3 gives 0.75, while i = 3.75
  // gives 1.125, beyond the edge.
  const double s = (2.0 * i + 1.0) / size - 1.0;
  const double t = (2.0 * j + 1.0) / size - 1.0;
  // GL's major-axis table: face, then the direction through (s, t).
  static const double axes[6][3][3] = {
      // direction = major + s * sAxis + t * tAxis
      {{1, 0, 0}, {0, 0, -1}, {0, -1, 0}},   // +X
      {{-1, 0, 0}, {0, 0, 1}, {0, -1, 0}},   // -X
      {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},     // +Y
      {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},   // -Y
      {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},    // +Z
      {{0, 0, -1}, {-1, 0, 0}, {0, -1, 0}},  // -Z
  };
  double gl[3];
  for (int k = 0; k < 3; ++k) gl[k] = axes[face][0][k] + s * axes[face][1][k] + t * axes[face][2][k];
  // The major axis contributes 1 or -1, so the length is at least 1 and the division is defined.
  const double len = std::sqrt(dot(gl, gl));
  // Negating x goes from GL's direction to the map's. The centre of +X becomes (-1, 0, 0), which
  // lies on the map's side edge at azimuth pi.
  out[0] = -gl[0] / len;
  out[1] = gl[1] / len;
  out[2] = gl[2] / len;
}

std::vector<double> cubeDirections(int32_t size) {
  std::vector<double> out;
  out.reserve(static_cast<size_t>(18) * size * size);
  for (int32_t f = 0; f < 6; ++f) {
    for (int32_t j = 0; j < size; ++j) {
      for (int32_t i = 0; i < size; ++i) {
        double d[3];
        cubeTexelDirection(f, size, i, j, d);
        out.insert(out.end(), d, d + 3);
      }
    }
  }
  return out;
}

double cubeTexelSolidAngle(int32_t size, int32_t i, int32_t j) {
  // Solid angle of the face-plane rectangle [0, x] x [0, y]: atan2(xy, sqrt(x^2 + y^2 + 1)).
  auto corner = [](double x, double y) { return std::atan2(x * y, std::sqrt(x * x + y * y + 1.0)); };
  const double x0 = 2.0 * i / size - 1.0, x1 = 2.0 * (i + 1) / size - 1.0;
  const double y0 = 2.0 * j / size - 1.0, y1 = 2.0 * (j + 1) / size - 1.0;
  // The rectangle is the signed sum of four rectangles that start at the origin. With size 1 each
  // term contributes pi / 6, which gives 2 pi / 3, a sixth of the sphere.
  return corner(x1, y1) - corner(x0, y1) - corner(x1, y0) + corner(x0, y0);
}

// The faces are alike, so the same size * size values are repeated six times to match the indices
// of cubeDirections.
std::vector<double> cubeSolidAngles(int32_t size) {
  std::vector<double> out;
  for (int32_t f = 0; f < 6; ++f)
    for (int32_t j = 0; j < size; ++j)
      for (int32_t i = 0; i < size; ++i) out.push_back(cubeTexelSolidAngle(size, i, j));
  return out;
}

std::vector<double> specular(const Map& map, double roughness, const std::vector<double>& dirs) {
  // Roughness is squared twice: 0.5 gives a = 0.25 and a2 = 0.0625. It has to be above 0, since a2
  // = 0 leaves no weight to divide by.
  const double a = roughness * roughness, a2 = a * a;
  return weighted(map, dirs, true, 1.0, [a2](const double* n, const double* l) {
    const double nl = dot(n, l);
    // Drops light from behind the surface. It also keeps h away from zero length, because for unit
    // vectors |n + l|^2 = 2 + 2 nl.
    if (nl <= 0.0) return 0.0;
    double h[3] = {n[0] + l[0], n[1] + l[1], n[2] + l[2]};
    const double len = std::sqrt(dot(h, h));
    const double nh = dot(n, h) / len;
    const double d = nh * nh * (a2 - 1.0) + 1.0;
    // For light straight along n, nh is 1 and d is a2, so the weight is 1 / (pi a2), about 5.09 at
    // roughness 0.5.
    return a2 / (kPi * d * d) * nl;
  });
}

std::vector<double> irradiance(const Map& map, const std::vector<double>& dirs) {
  // The cosine integrates to pi over a hemisphere, so the factor 1 / pi makes a map of constant
  // colour return about that colour.
  return weighted(map, dirs, false, 1.0 / kPi, [](const double* n, const double* l) {
    const double nl = dot(n, l);
    return nl > 0.0 ? nl : 0.0;
  });
}

// The GL face and texel that a map direction falls in.
int64_t cubeTexelOf(const double d[3], int32_t size) {
  const double gl[3] = {-d[0], d[1], d[2]};
  const double ax = std::fabs(gl[0]), ay = std::fabs(gl[1]), az = std::fabs(gl[2]);
  int32_t face;
  double sc, tc, ma;
  // Picks the face by the largest component. Ties go to X first, then to Y. The sc and tc chosen
  // below have to follow the axes table in cubeTexelDirection, or a texel centre would not come
  // back to its own index.
  if (ax >= ay && ax >= az) {
    face = gl[0] > 0 ? 0 : 1;
    ma = ax;
    sc = gl[0] > 0 ? -gl[2] : gl[2];
    tc = -gl[1];
  } else if (ay >= az) {
    face = gl[1] > 0 ? 2 : 3;
    ma = ay;
    sc = gl[0];
    tc = gl[1] > 0 ? gl[2] : -gl[2];
  } else {
    face = gl[2] > 0 ? 4 : 5;
    ma = az;
    sc = gl[2] > 0 ? gl[0] : -gl[0];
    tc = -gl[1];
  }
  auto index = [size](double c) {
    int32_t k = static_cast<int32_t>(std::floor((c + 1.0) * 0.5 * size));
    // A coordinate of exactly 1 gives k = size, so it is pulled back to the last texel; rounding
    // just outside the face is handled the same way.
    return k < 0 ? 0 : (k >= size ? size - 1 : k);
  };
  // With size 4, face 2, row 1, column 3 becomes (2 * 4 + 1) * 4 + 3 = 39.
  return (static_cast<int64_t>(face) * size + index(tc / ma)) * size + index(sc / ma);
}

std::vector<double> footprint(const Map& map, int32_t size) {
  // Sub-patches per texel side, so each map texel is spread as 16 * 16 = 256 samples.
  const int32_t k = 16;
  std::vector<double> energy(static_cast<size_t>(18) * size * size, 0.0);
  const double dphi = 2.0 * kPi / map.width, dtheta = kPi / map.height;
  for (int32_t y = 0; y < map.height; ++y) {
    for (int32_t b = 0; b < k; ++b) {
      const double theta = dtheta * (y + (b + 0.5) / k);
      // Solid angle of the sub-patch: dphi/k * (cos t0 - cos t1) over its rows.
      const double t0 = dtheta * (y + static_cast<double>(b) / k), t1 = dtheta * (y + (b + 1.0) / k);
      const double omega = dphi / k * (std::cos(t0) - std::cos(t1));
      for (int32_t x = 0; x < map.width; ++x) {
        const float* p = &map.rgb[(static_cast<size_t>(y) * map.width + x) * 3];
        for (int32_t a = 0; a < k; ++a) {
          const double phi = -kPi + dphi * (x + (a + 0.5) / k);
          const double d[3] = {std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
          const int64_t t = cubeTexelOf(d, size);
          for (int c = 0; c < 3; ++c) energy[static_cast<size_t>(t) * 3 + c] += p[c] * omega;
        }
      }
    }
  }
  const std::vector<double> omega = cubeSolidAngles(size);
  // Turns collected energy into mean colour. Weighting the result by the same solid angles gives
  // back the map's total. A cube texel that no sub-patch centre falls in stays 0.
  for (size_t t = 0; t < omega.size(); ++t)
    for (int c = 0; c < 3; ++c) energy[t * 3 + c] /= omega[t];
  return energy;
}

double meanLuminance(const Map& map) {
  double sum = 0, total = 0;
  for (int32_t y = 0; y < map.height; ++y) {
    // The factor 2 pi / width is left out because it is the same for each texel and cancels in the
    // quotient.
    const double omega = std::cos(kPi * y / map.height) - std::cos(kPi * (y + 1) / map.height);
    for (int32_t x = 0; x < map.width; ++x) {
      const float* p = &map.rgb[(static_cast<size_t>(y) * map.width + x) * 3];
      sum += (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) * omega;
      total += omega;
    }
  }
  return sum / total;
}

Moment mapMoment(const Map& map) {
  // Each texel as the patch it is: the integral of d over the patch is
  // (r cos phi_c, y, r sin phi_c) with y = dphi (sin^2 t1 - sin^2 t0) / 2 and
  // r = 2 sin(dphi / 2) [t / 2 - sin 2t / 4] from t0 to t1.
  Moment m;
  const double dphi = 2.0 * kPi / map.width;
  for (int32_t y = 0; y < map.height; ++y) {
    const double t0 = kPi * y / map.height, t1 = kPi * (y + 1) / map.height;
    const double omega = dphi * (std::cos(t0) - std::cos(t1));
    const double cy = dphi * (std::sin(t1) * std::sin(t1) - std::sin(t0) * std::sin(t0)) / 2.0;
    // The factor 2 sin(dphi / 2) accounts for the texel's spread in azimuth, which shortens its
    // mean vector: at width 4 it is 1.414 where dphi is 1.571.
    const double cr = 2.0 * std::sin(dphi / 2.0) * ((t1 - t0) / 2.0 - (std::sin(2.0 * t1) - std::sin(2.0 * t0)) / 4.0);
    for (int32_t x = 0; x < map.width; ++x) {
      const double phi = -kPi + dphi * (x + 0.5);
      const float* p = &map.rgb[(static_cast<size_t>(y) * map.width + x) * 3];
      const double lum = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
      m.energy += lum * omega;
      m.d[0] += lum * cr * std::cos(phi);
      m.d[1] += lum * cy;
      m.d[2] += lum * cr * std::sin(phi);
    }
  }
  return m;
}

Moment cubeMoment(const std::vector<double>& cube, int32_t size) {
  // Rounds to float and calls the float overload below, so both kinds of cube are summed from the
  // same precision.
  return cubeMoment(std::vector<float>(cube.begin(), cube.end()), size);
}

Moment cubeMoment(const std::vector<float>& cube, int32_t size) {
  const std::vector<double> dirs = cubeDirections(size);
  const std::vector<double> omega = cubeSolidAngles(size);
  Moment m;
  for (size_t i = 0; i < omega.size(); ++i) {
    const double y = (0.2126 * cube[i * 3] + 0.7152 * cube[i * 3 + 1] + 0.0722 * cube[i * 3 + 2]) * omega[i];
    m.energy += y;
    for (int k = 0; k < 3; ++k) m.d[k] += y * dirs[i * 3 + k];
  }
  return m;
}

double energyError(const Moment& a, const Moment& b) { return a.energy / b.energy - 1.0; }

double driftDegrees(const Moment& a, const Moment& b) {
  const double la = std::sqrt(dot(a.d, a.d)), lb = std::sqrt(dot(b.d, b.d));
  // A map lit evenly from all sides has a moment that is little more than rounding, and its
  // direction means nothing, so the drift counts as 0.
  if (lb <= 1e-6 * b.energy || la == 0) return 0;
  const double c = dot(a.d, b.d) / (la * lb);
  // Rounding can push the cosine just past 1, where acos returns NaN, hence the clamp.
  return std::acos(std::fmax(-1.0, std::fmin(1.0, c))) * 180.0 / kPi;
}

}  // namespace orbisene_exact
