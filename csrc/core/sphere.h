// Radiance on the sphere: the pixel and vector types, the angle constants, and
// the interface of anything the filters can sample by direction or by angles.
#ifndef ORBISENE_SPHERE_H
#define ORBISENE_SPHERE_H

#include <cmath>

namespace orbisene {

// Angles use these float32 values everywhere; where they enter double arithmetic
// they are widened, never replaced by more precise doubles.
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr double kPiWide = 3.1415927410125732;
constexpr double kTwoPiWide = 6.2831854820251465;

struct Rgb {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
};

struct Vec3 {
  float x;
  float y;
  float z;
};

// Unit vector in float32; (0, 0, 0) when the length is below 1e-6.
inline Vec3 normalize(float x, float y, float z) {
  const float len = std::sqrt((x * x + y * y) + z * z);
  if (static_cast<double>(len) < 1e-6) return Vec3{0.0f, 0.0f, 0.0f};
  return Vec3{x / len, y / len, z / len};
}

class SphereSource {
 public:
  virtual Rgb sampleAngles(float theta, float phi) const = 0;
  virtual Rgb sampleDirection(float x, float y, float z) const = 0;
  virtual bool isAnalytic() const = 0;

 protected:
  // Nobody deletes through the base: sources live on the stack of one call.
  SphereSource() = default;
  SphereSource(const SphereSource&) = default;
  SphereSource& operator=(const SphereSource&) = default;
  ~SphereSource() = default;
};

}  // namespace orbisene

#endif  // ORBISENE_SPHERE_H
