// The brute-force evaluation that the filtering core is measured against:
// double precision, every full-resolution texel of the map (at its centre,
// with its exact solid angle), every output texel centre. Slow and simple on
// purpose; it shares no code with csrc/filter/.
#ifndef ORBISENE_EXACT_H
#define ORBISENE_EXACT_H

#include <cstdint>
#include <vector>

namespace orbisene_exact {

struct Map {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<float> rgb;  // width x height x 3, row 0 at +y, column 0 at azimuth -pi
};

// Unit direction of a cube texel centre in the KTX / GL layout (faces +X, -X,
// +Y, -Y, +Z, -Z; s to the right, t down; the map's direction (-x, y, z) of the
// GL one), and of a lat-long texel centre.
void cubeTexelDirection(int32_t face, int32_t size, double i, double j, double out[3]);
std::vector<double> cubeDirections(int32_t size);
// Index (face, row, column) of the cube texel that map direction d falls in.
int64_t cubeTexelOf(const double d[3], int32_t size);
// Exact solid angle of texel (i, j) of a face of `size`.
double cubeTexelSolidAngle(int32_t size, int32_t i, int32_t j);
std::vector<double> cubeSolidAngles(int32_t size);  // 6 size^2, face after face

// sum L D(h) max(n.l, 0) domega / sum D(h) max(n.l, 0) domega, h = (n + l) / |n + l|,
// D the GGX distribution of alpha = roughness^2; per direction, RGB.
std::vector<double> specular(const Map& map, double roughness, const std::vector<double>& dirs);

// sum L max(n.l, 0) domega / pi.
std::vector<double> irradiance(const Map& map, const std::vector<double>& dirs);

// The map averaged over each cube texel's footprint: every texel split into
// 16 x 16 sub-patches of exact solid angle, each added to the cube texel its
// centre falls in, divided by the cube texel's exact solid angle.
std::vector<double> footprint(const Map& map, int32_t size);

// Solid-angle weighted mean luminance (Rec. 709) of the map.
double meanLuminance(const Map& map);

// Energy and first moment (Rec. 709 luminance Y): of the map, each texel the
// patch it covers (int Y d domega over the patch); of a cube (6 size^2 RGB
// texels), each texel at its centre with its exact solid angle. A cube cannot
// place a sun closer than its texels: level 0's drift is measured between the
// cube and the exact footprint, its energy against the map.
struct Moment {
  double energy = 0;
  double d[3] = {0, 0, 0};
};
Moment mapMoment(const Map& map);
Moment cubeMoment(const std::vector<float>& cube, int32_t size);
Moment cubeMoment(const std::vector<double>& cube, int32_t size);
// Energy of a / energy of b - 1, and the angle between their first moments in degrees.
double energyError(const Moment& a, const Moment& b);
double driftDegrees(const Moment& a, const Moment& b);

}  // namespace orbisene_exact

#endif  // ORBISENE_EXACT_H
