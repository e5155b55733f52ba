// The long passes of a bake at a large size stop within a band of rows of a
// stop request: each asks before every band (so the number of questions
// grows with the map), and returns stopped whenever the answer turns to yes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../../csrc/filter/cubes.h"
#include "../../csrc/filter/harmonics.h"
#include "filter_maps.h"
#include "mapops.h"
#include "pool.h"
#include "latlong.h"
#include "sh.h"
#include "stop_after.h"

namespace {

using orbisene_test::StopAfter;

// A pass over the map: true when it ran to its end.
struct Pass {
  const char* name;
  int64_t bands;  // the fewest questions a full run must ask
  std::function<bool(orbisene::Progress&)> run;
};

TEST(Stop, EveryLongPassAsksPerBandAndStops) {
  const int32_t w = 2048, h = 1024;
  const orbisene_exact::Map map = orbisene_test::scatteredSuns(w, h, 3000);
  std::vector<float> work(map.rgb), out(map.rgb.size());
  std::vector<float> cube(18 * 16 * 16);
  float sh[27];
  double harmonics[27];
  // A band is 2^20 floats' worth of rows for the map passes.
  const int64_t mapBands = h / ((1 << 20) / w);
  const Pass passes[] = {
      {"replaceBadTexels", mapBands,
       [&](orbisene::Progress& p) { return orbisene::replaceBadTexels(work.data(), w, h, p) >= 0; }},
      {"clampLuminance", mapBands,
       [&](orbisene::Progress& p) { return orbisene::clampLuminance(map.rgb.data(), out.data(), w, h, 5.0, p) >= 0; }},
      {"halveMap", mapBands,
       [&](orbisene::Progress& p) { return orbisene::halveMap(map.rgb.data(), w, h, out.data(), p); }},
      {"projectSH9", 8,
       [&](orbisene::Progress& p) {
         return orbisene::projectSH9(orbisene::LatLongImage(work.data(), w, h), sh, 108, p);
       }},
      {"projectHarmonics", h,
       [&](orbisene::Progress& p) { return orbisene::filter::projectHarmonics(map.rgb.data(), w, h, harmonics, p); }},
      {"filterCubes", h,
       [&](orbisene::Progress& p) {
         orbisene::filter::CubeJob job{orbisene::filter::CubeKind::kSpecular, 16, 0.5f, cube.data(), 0};
         return orbisene::filter::filterCubes(map.rgb.data(), w, h, &job, 1, p);
       }},
  };
  // One thread and the pool: their passes are cut into bands differently.
  for (const int threads : {1, 0}) {
    orbisene::setThreadLimit(threads);
    for (const Pass& pass : passes) {
      StopAfter never(INT64_MAX);
      ASSERT_TRUE(pass.run(never)) << pass.name;
      EXPECT_GE(never.asked(), pass.bands) << pass.name;
      for (const int64_t polls : {int64_t{0}, int64_t{1}, never.asked() / 2, never.asked() - 1}) {
        StopAfter stop(polls);
        EXPECT_FALSE(pass.run(stop)) << pass.name << " stopped after " << polls << " on " << threads << " threads";
      }
    }
  }
  orbisene::setThreadLimit(0);
}

}  // namespace
