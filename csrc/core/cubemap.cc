// One face of a cube map rendered from an equirectangular map; see cubemap.h.
#include "cubemap.h"

#include <cmath>
#include <cstdint>

#include "lookup.h"
#include "pool.h"
#include "rowblocks.h"

namespace orbisene {

namespace {

// The map as the face loops read it.
struct MapView {
  const float* pixels;
  int32_t width;
  int32_t height;
};

inline void bilinear(const MapView& m, float u, float v, float* out) {
  const Rgb c = bilinearAt(m.pixels, m.width, m.height, u, v);
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
}

// Column j and column size - j of a face differ only in the sign of one
// coordinate, and so do row i and row size - i; the coordinates are integers
// or halves, so the negation is exact. The squares, the length and the other
// two components are then the same floats, and so is every arc cosine or arc
// tangent whose arguments agree; atan2(-z, x) is -atan2(z, x) bit for bit and
// a negated quotient is the negated quotient. A group of up to four pixels
// therefore shares one square root and at most two arc cosines and two arc
// tangents.
//   columnFlipsX: the column mirror negates x (faces 1, 3), else z.
//   rowFlipsY: the row mirror negates y (faces 0 to 3), else x (faces 4, 5).
// The unnormalised direction through pixel (i, j) of a face, h = size / 2.
inline void faceVectorOf(int face, float h, float fi, float fj, float& x, float& y, float& z) {
  switch (face) {
    case 0:
      x = h;
      y = h - fi;
      z = fj - h;
      break;
    case 1:
      x = h - fj;
      y = h - fi;
      z = h;
      break;
    case 2:
      x = -h;
      y = h - fi;
      z = h - fj;
      break;
    case 3:
      x = fj - h;
      y = h - fi;
      z = -h;
      break;
    case 4:
      x = fi - h;
      y = h;
      z = fj - h;
      break;
    default:
      x = h - fi;
      y = -h;
      z = fj - h;
      break;
  }
}

template <int Face>
inline void faceVector(float h, float fi, float fj, float& x, float& y, float& z) {
  faceVectorOf(Face, h, fi, fj, x, y, z);
}

// Lookups wait on the map's memory; gathered apart from the trigonometry they
// run in a tight loop whose loads overlap one another.
class Lookups {
 public:
  explicit Lookups(const MapView& m) : m_(m) {}
  ~Lookups() { flush(); }
  void add(float u, float v, float* out) {
    pending_[count_++] = Pending{u, v, out};
    if (count_ == kCapacity) flush();
  }
  void flush() {
    constexpr int ahead = 8;
    for (int k = 0; k < count_ && k < ahead; ++k) prefetch(pending_[k]);
    for (int k = 0; k < count_; ++k) {
      if (k + ahead < count_) prefetch(pending_[k + ahead]);
      bilinear(m_, pending_[k].u, pending_[k].v, pending_[k].out);
    }
    count_ = 0;
  }

 private:
  struct Pending {
    float u, v;
    float* out;
  };
  static constexpr int kCapacity = 256;
  // The two map rows that the lookup at (u, v) reads.
  void prefetch(const Pending& p) const {
    int32_t x0 = floorIndex(static_cast<float>(m_.width - 1) * p.u);
    if (x0 > m_.width - 1) x0 = m_.width - 1;
    int32_t y0 = floorIndex(static_cast<float>(m_.height - 1) * p.v);
    if (y0 > m_.height - 1) y0 = m_.height - 1;
    const int32_t y1 = y0 + 1 > m_.height - 1 ? m_.height - 1 : y0 + 1;
    __builtin_prefetch(m_.pixels + (static_cast<int64_t>(y0) * m_.width + x0) * 3);
    __builtin_prefetch(m_.pixels + (static_cast<int64_t>(y1) * m_.width + x0) * 3);
  }
  const MapView& m_;
  Pending pending_[kCapacity];
  int count_ = 0;
};

template <int Face>
void faceRowPair(const MapView& map, int32_t size, float h, int32_t i, float* out) {
  Lookups m(map);
  constexpr bool columnFlipsX = Face == 1 || Face == 3;
  constexpr bool rowFlipsY = Face <= 3;
  const int32_t i2 = size - i;
  const bool pairedRow = i2 < size && i2 != i;
  float* rowA = out + static_cast<int64_t>(i) * size * 3;
  float* rowB = out + static_cast<int64_t>(pairedRow ? i2 : i) * size * 3;
  const float fi = static_cast<float>(i);
  for (int32_t j = 0; j <= size / 2; ++j) {
    const int32_t j2 = size - j;
    const bool pairedColumn = j2 < size && j2 != j;
    float X, Y, Z;
    faceVector<Face>(h, fi, static_cast<float>(j), X, Y, Z);
    const float len = std::sqrt((X * X + Y * Y) + Z * Z);
    float x = 0.0f, y = 0.0f, z = 0.0f;
    if (!(static_cast<double>(len) < 1e-6)) {
      x = X / len;
      y = Y / len;
      z = Z / len;
    }
    const float v = rowCoordinate(y);
    const float q = halfColumn(z, x);
    m.add(q + 0.5f, v, rowA + j * 3);
    // Column mirror of (i, j).
    float qColumn = 0.0f;
    if (pairedColumn) {
      qColumn = columnFlipsX ? halfColumn(z, -x) : -q;
      m.add(qColumn + 0.5f, v, rowA + j2 * 3);
    }
    if (!pairedRow) continue;
    if (rowFlipsY) {
      // Same x and z: the arc tangents carry over, the arc cosine does not.
      const float vRow = rowCoordinate(-y);
      m.add(q + 0.5f, vRow, rowB + j * 3);
      if (pairedColumn) m.add(qColumn + 0.5f, vRow, rowB + j2 * 3);
    } else {
      // Same y: the arc cosine carries over; x is negated.
      const float qRow = halfColumn(z, -x);
      m.add(qRow + 0.5f, v, rowB + j * 3);
      if (pairedColumn) m.add((-qRow) + 0.5f, v, rowB + j2 * 3);
    }
  }
}

template <int Face>
void renderFace(const MapView& m, int32_t size, float h, float* out) {
  // Task t covers rows t and size - t. A sample costs tens of nanoseconds:
  // small blocks even out the end of the face.
  forRowBlocks(
      size / 2 + 1, 2 * static_cast<int64_t>(size), true,
      [&](int32_t first, int32_t end) {
        for (int32_t t = first; t < end; ++t) faceRowPair<Face>(m, size, h, t, out);
      },
      1024);
}

}  // namespace

void renderCubeFace(const LatLongImage& map, int32_t face, int32_t size, float* out, int32_t outBytes,
                    Progress& progress) {
  const int64_t faceBytes = static_cast<int64_t>(size) * size * 12;
  if (static_cast<int64_t>(outBytes) < faceBytes) {
    failf(progress, "[c++ err] buffer too small %d need %d\n", outBytes, static_cast<int32_t>(faceBytes));
    return;
  }
  const float h = static_cast<float>(size) * 0.5f;
  if (face < 0 || face > 5) {
    progress.fail("not implement!\n");
    return;
  }
  if (size <= 0) return;
  // A face written into the map it reads sees its own earlier pixels: only
  // the pixel-by-pixel order gives that result.
  const int64_t mapBytes = static_cast<int64_t>(map.width) * map.height * 12;
  if (overlaps(out, outBytes, map.pixels, mapBytes)) {
    renderCubeFaceInOrder(map, face, size, out);
    return;
  }
  const MapView m{map.pixels, map.width, map.height};
  switch (face) {
    case 0:
      renderFace<0>(m, size, h, out);
      break;
    case 1:
      renderFace<1>(m, size, h, out);
      break;
    case 2:
      renderFace<2>(m, size, h, out);
      break;
    case 3:
      renderFace<3>(m, size, h, out);
      break;
    case 4:
      renderFace<4>(m, size, h, out);
      break;
    default:
      renderFace<5>(m, size, h, out);
      break;
  }
}

void renderCubeFaceInOrder(const LatLongImage& map, int32_t face, int32_t size, float* out) {
  const float h = static_cast<float>(size) * 0.5f;
  // No half-pixel offset: pixel (h, h) looks exactly along the face's axis.
  for (int32_t i = 0; i < size; ++i) {
    const float fi = static_cast<float>(i);
    for (int32_t j = 0; j < size; ++j) {
      const float fj = static_cast<float>(j);
      float x, y, z;
      faceVectorOf(face, h, fi, fj, x, y, z);
      const Vec3 d = normalize(x, y, z);
      const Rgb c = map.sampleDirection(d.x, d.y, d.z);
      float* p = out + (static_cast<int64_t>(i) * size + j) * 3;
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
}

}  // namespace orbisene
