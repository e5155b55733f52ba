// Radiance on the sphere: pixels, the source interface and the equirectangular
// image view that every filter reads its input through.
#ifndef ORBISENE_SPHERE_H
#define ORBISENE_SPHERE_H

#include <atomic>
#include <cstdint>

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
Vec3 normalize(float x, float y, float z);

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

class TestLightSource;

struct SH9Coefficients {
  Rgb c[9];
};

struct IrradianceMatrices {
  float m[3][16];
};

// A view over caller-owned pixels; owns only its lazily built direction table.
// Relies on width, height >= 1, width*height pixels behind `pixels` and
// width*height*3 < 2^31: callers check these before making one.
class LatLongImage final : public SphereSource {
 public:
  LatLongImage(float* pixels, int32_t width, int32_t height)
      : pixels(pixels), directions(nullptr), width(width), height(height) {}
  ~LatLongImage();
  LatLongImage(const LatLongImage&) = delete;
  LatLongImage& operator=(const LatLongImage&) = delete;

  Rgb sampleAngles(float theta, float phi) const override;
  Rgb sampleDirection(float x, float y, float z) const override;
  bool isAnalytic() const override { return false; }

  Rgb sampleBilinear(float u, float v) const;

  // A new table for a width x height grid, owned by the caller (free with
  // releaseDirectionTable); null when the memory cannot be had.
  static float* buildDirectionTable(int32_t width, int32_t height);
  static void releaseDirectionTable(float* table);
  // Tables built and not yet released, process-wide; lets tests see a table
  // released exactly once.
  static std::atomic<long> liveDirectionTables;

  void fillFromSource(const SphereSource& source);
  // The same fill for the test light, with its trigonometry once per row and
  // once per column instead of once per pixel.
  void fillFromSource(const TestLightSource& source);
  // False when the direction table cannot be allocated; result is then unchanged.
  bool irradianceAt(int32_t x, int32_t y, Rgb& result, float scale);
  void renderCubeFace(int32_t face, int32_t size, float* out, int32_t outBytes) const;
  // The face pixel by pixel in row-major order, each sampled just before it is
  // written; renderCubeFace falls back to it when out overlaps the map.
  void renderCubeFaceInOrder(int32_t face, int32_t size, float* out) const;
  Rgb projectSHCoefficient(int32_t l, int32_t m) const;
  bool projectSH9(void* out, int32_t byteLength) const;
  void renderFromIrradianceMatrices(const IrradianceMatrices& matrices);
  // The same for 48 floats that may lie in the pixels themselves: pixel by
  // pixel, each reading them as they are when it is computed.
  void renderFromMatricesInMap(const float* matrices);

  float* pixels;
  float* directions;
  int32_t width;
  int32_t height;
};

}  // namespace orbisene

#endif  // ORBISENE_SPHERE_H
