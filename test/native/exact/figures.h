// The figures a filtered cube is judged by against the brute-force one, all
// on Rec. 709 luminance with the exact solid angle of every cube texel.
#ifndef ORBISENE_EXACT_FIGURES_H
#define ORBISENE_EXACT_FIGURES_H

#include <cstdint>
#include <vector>

namespace orbisene_exact {

struct Figures {
  double rms = 0;            // relative RMS error, denominators floored at `floor`
  double maxRatio = 0;       // largest ours / max(exact, floor)
  double meanError = 0;      // mean over the sphere / exact mean - 1
  double momentDegrees = 0;  // angle between the first moments sum Y d domega (0 when the exact one is ~0)
  double seam = 0;           // largest luminance step per radian across face edges / inside faces
  double seamExact = 0;      // the same for the exact cube
};

// ours and exact: 6 size^2 RGB texels, faces in the KTX / GL layout.
Figures compare(const std::vector<float>& ours, const std::vector<double>& exact, int32_t size, double floor);

// Targets on the levels with roughness above 0 (rms <= 1 %, no texel above
// 1.5x, mean within 0.5 %, moment within 0.2 degrees, no seam beyond the
// exact cube's own steps) and on level 0 (mean and moment).
struct Targets {
  double rms = 0.01;
  double maxRatio = 1.5;
  double meanError = 0.005;
  double momentDegrees = 0.2;
};
bool withinSpecular(const Figures& f, const Targets& t = Targets());
bool withinMirror(const Figures& f, const Targets& t = Targets());

}  // namespace orbisene_exact

#endif  // ORBISENE_EXACT_FIGURES_H
