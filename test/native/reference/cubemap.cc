// Oracle copy: the straightforward evaluation, kept unchanged while csrc/ gets faster.
// One face of a cube map rendered from an equirectangular map.
#include <cstdint>

#include "filters.h"
#include "print.h"
#include "sphere.h"

namespace orbisene_ref {

void LatLongImage::renderCubeFace(int32_t face, int32_t size, float* out, int32_t outBytes) const {
  const int64_t faceBytes = static_cast<int64_t>(size) * size * 12;
  if (static_cast<int64_t>(outBytes) < faceBytes) {
    say("[c++ err] buffer too small %d need %d\n", outBytes, static_cast<int32_t>(faceBytes));
    return;
  }
  const float h = static_cast<float>(size) * 0.5f;
  if (face < 0 || face > 5) {
    say("not implement!\n");
    return;
  }
  // No half-pixel offset: pixel (h, h) looks exactly along the face's axis.
  for (int32_t i = 0; i < size; ++i) {
    const float fi = static_cast<float>(i);
    for (int32_t j = 0; j < size; ++j) {
      const float fj = static_cast<float>(j);
      float x, y, z;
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
      const Vec3 d = normalize(x, y, z);
      const Rgb c = sampleDirection(d.x, d.y, d.z);
      float* p = out + (static_cast<int64_t>(i) * size + j) * 3;
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
}

}  // namespace orbisene_ref
