// The analytic test light behind test1, and the fill of a map from any source.
#ifndef ORBISENE_TESTLIGHT_H
#define ORBISENE_TESTLIGHT_H

#include "latlong.h"
#include "sphere.h"

namespace orbisene {

// A cap about the +y pole and one lobe on the horizon.
float testLight(float theta, float phi);

class TestLightSource final : public SphereSource {
 public:
  Rgb sampleAngles(float theta, float phi) const override;
  Rgb sampleDirection(float x, float y, float z) const override;
  bool isAnalytic() const override { return true; }
};

// Every pixel of `map` from `source`, by angles for an analytic source and by
// direction for any other; a map without pixels is left alone.
void fillFromSource(LatLongImage& map, const SphereSource& source);
// The same fill for the test light, with its trigonometry once per row and
// once per column instead of once per pixel.
void fillFromSource(LatLongImage& map, const TestLightSource& source);

}  // namespace orbisene

#endif  // ORBISENE_TESTLIGHT_H
