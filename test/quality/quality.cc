// The quality report: bakes maps with the filtering core exactly as the bake
// does (cubes.h) and prints, per level, the figures of the accuracy targets
// against the brute-force evaluation. `npm run quality` runs it on the
// built-in maps and on any map given (scripts/quality.js decodes them).
//
//   orbisene_quality [--size W] [--levels N] [--irradiance-size S] [--only-given]
//                    [--built-in NAME,...] [NAME=FILE.f32:WIDTHxHEIGHT ...]
//
// A .f32 file holds WIDTH x HEIGHT RGB float32 texels, little-endian, row 0
// at +y. Exit status 1 when a built-in map misses a target.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../../csrc/core/latlong.h"
#include "../../csrc/core/progress.h"
#include "../../csrc/core/testlight.h"
#include "../../csrc/filter/cubes.h"
#include "exact/exact.h"
#include "exact/figures.h"
#include "filter_maps.h"

namespace {

using orbisene_exact::Figures;
using orbisene_exact::Map;

// builtIn decides two things in main: whether --levels applies to the map, and whether a missed
// target counts as a failure.
struct Named {
  std::string name;
  Map map;
  bool builtIn;
};

Map testLight(int32_t w, int32_t h) {
  Map m = orbisene_test::constantMap(w, h, 0.0f);
  orbisene::LatLongImage image(m.rgb.data(), w, h);
  orbisene::fillFromSource(image, orbisene::TestLightSource());
  return m;
}

// Splits NAME=FILE:WIDTHxHEIGHT at the first '=' and at the last ':' and 'x', so the path may hold
// these characters itself: sky=a:box.f32:1024x512 gives the name sky, the file a:box.f32 and 1024
// by 512. Returns false on a malformed argument, a map that is too small or a short read; out may
// be partly filled by then.
bool readMap(const std::string& arg, Named& out) {
  const size_t eq = arg.find('='), colon = arg.rfind(':'), x = arg.rfind('x');
  if (eq == std::string::npos || colon == std::string::npos || x == std::string::npos || x < colon) return false;
  out.name = arg.substr(0, eq);
  const std::string file = arg.substr(eq + 1, colon - eq - 1);
  out.map.width = std::atoi(arg.substr(colon + 1, x - colon - 1).c_str());
  out.map.height = std::atoi(arg.substr(x + 1).c_str());
  // atoi gives 0 for text that is no number, so such sizes are refused here too, before the
  // resize.
  if (out.map.width < 8 || out.map.height < 4) return false;
  out.map.rgb.resize(static_cast<size_t>(out.map.width) * out.map.height * 3);
  std::ifstream in(file, std::ios::binary);
  in.read(reinterpret_cast<char*>(out.map.rgb.data()), static_cast<std::streamsize>(out.map.rgb.size() * 4));
  out.builtIn = false;
  // A file with too few bytes sets the stream's fail state and ends as false; bytes beyond the
  // stated size are left unread.
  return static_cast<bool>(in);
}

// One cube to bake and measure. Roughness 0 has two readings: with irradiance false it marks the
// mirror level, which main judges by other figures; with irradiance true it is a filler.
struct Level {
  int32_t size;
  float roughness;
  bool irradiance;
};

// The bake's plan: faces from width / 4 (at most 1024) halving to 8, or over
// `count` levels; roughness k / (L - 1); the irradiance cube last.
std::vector<Level> plan(int32_t width, int32_t count, int32_t irradianceSize) {
  int32_t face0 = 1;
  while (face0 * 2 <= width / 4 && face0 < 1024) face0 *= 2;
  // A width of 512 gives face0 = 128, and log2(128 / 8) + 1 = 5 levels: 128, 64, 32, 16, 8. With a
  // count of 6 the faces go on to 4.
  int32_t levels = count > 0 ? count : static_cast<int32_t>(std::lround(std::log2(face0 / 8.0))) + 1;
  // Small maps come out below two: width 8 gives face0 = 2 and -1 levels. The roughness divides by
  // levels - 1, so one level would divide by zero.
  if (levels < 2) levels = 2;
  std::vector<Level> out;
  for (int32_t k = 0; k < levels; ++k) out.push_back({face0 >> k, static_cast<float>(k) / (levels - 1), false});
  out.push_back({irradianceSize, 0.0f, true});
  return out;
}

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

// Gathers the maps, then for each one filters every planned cube, evaluates the same cubes by
// brute force and prints a row per cube. Returns 2 for arguments it cannot use, before anything is
// baked.
int main(int argc, char** argv) {
  int32_t size = 512, levelCount = 6, irradianceSize = 32;
  bool onlyGiven = false;
  std::string wanted;  // comma-separated built-in names, empty for all
  std::vector<Named> maps;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) {
      size = std::atoi(argv[++i]);
    } else if (a == "--levels" && i + 1 < argc) {
      levelCount = std::atoi(argv[++i]);
    } else if (a == "--irradiance-size" && i + 1 < argc) {
      irradianceSize = std::atoi(argv[++i]);
    } else if (a == "--only-given") {
      onlyGiven = true;
    } else if (a == "--built-in" && i + 1 < argc) {
      wanted = std::string(",") + argv[++i] + ",";
    } else {
      // An option that lacks its value as the last argument also lands here; without a '=' readMap
      // refuses it.
      Named m;
      if (!readMap(a, m)) {
        std::fprintf(stderr, "orbisene_quality: cannot read %s\n", a.c_str());
        return 2;
      }
      maps.push_back(m);
    }
  }
  // Clearing the lowest set bit leaves zero only for a power of two: 512 & 511 is 0, while 96 & 95
  // is 64.
  if (size < 64 || (size & (size - 1)) != 0) {
    std::fprintf(stderr, "orbisene_quality: --size must be a power of two from 64\n");
    return 2;
  }
  if (!onlyGiven) {
    const int32_t w = size, h = size / 2;
    const double pi = std::acos(-1.0);
    // All six maps are made before the choice below, so --built-in saves their filtering but not
    // their making. One row spans pi / h, which puts the sun near the pole half a row from it.
    std::vector<Named> builtIn = {
        {"test light", testLight(w, h), true},
        {"sun", orbisene_test::sunMap(w, h, 1.0, 0.4, 0.6), true},
        {"sun on a face edge", orbisene_test::sunMap(w, h, 0.5 * pi, 0.25 * pi, 0.6), true},
        {"sun near the pole", orbisene_test::sunMap(w, h, 0.5 * pi / h, 1.3, 0.6), true},
        {"linear", orbisene_test::linearMap(w, h), true},
        {"constant", orbisene_test::constantMap(w, h, 1.0f), true},
    };
    std::vector<Named> chosen;
    for (const Named& m : builtIn) {
      std::string key = m.name;
      for (char& c : key) c = c == ' ' ? '-' : c;
      // The commas on both sides make whole names match: asking for sun does not pick
      // sun-near-the-pole as well.
      if (wanted.empty() || wanted.find("," + key + ",") != std::string::npos) chosen.push_back(m);
    }
    maps.insert(maps.begin(), chosen.begin(), chosen.end());
  }

  int failures = 0;
  std::printf("| map | level | face | roughness | rms | max | mean | moment | seam (exact) | ms | within |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|:---:|\n");
  // Cleaned in place, so the filter and the brute-force evaluation read the same texels.
  for (Named& m : maps) {
    // The bake sees no NaN, infinity or negative value.
    for (float& v : m.map.rgb) v = std::isfinite(v) && v > 0.0f ? v : 0.0f;
    const std::vector<Level> levels = plan(m.map.width, m.builtIn ? levelCount : 0, irradianceSize);
    std::vector<std::vector<float>> outs;
    std::vector<orbisene::filter::CubeJob> jobs;
    // Six faces of size x size texels with three floats each make 18 * size * size. The jobs keep
    // raw pointers into these buffers, so they must stay as they are until the filtering is over.
    for (const Level& l : levels) outs.emplace_back(static_cast<size_t>(18) * l.size * l.size);
    for (size_t k = 0; k < levels.size(); ++k) {
      jobs.push_back(
          {levels[k].irradiance ? orbisene::filter::CubeKind::kIrradiance : orbisene::filter::CubeKind::kSpecular,
           levels[k].size, levels[k].roughness, outs[k].data(), 0});
    }
    orbisene::QuietProgress quiet;
    // Each cube timed alone (the bake makes them all in one call).
    std::vector<double> ms(levels.size());
    for (size_t k = 0; k < jobs.size(); ++k) {
      const double t0 = seconds();
      orbisene::filter::filterCubes(m.map.rgb.data(), m.map.width, m.map.height, &jobs[k], 1, quiet);
      ms[k] = (seconds() - t0) * 1e3;
    }
    // One hundredth of the map's mean luminance, handed to compare for every level of this map.
    const double floor = 0.01 * orbisene_exact::meanLuminance(m.map);
    const orbisene_exact::Moment source = orbisene_exact::mapMoment(m.map);
    for (size_t k = 0; k < levels.size(); ++k) {
      const Level& l = levels[k];
      const std::vector<double> dirs = orbisene_exact::cubeDirections(l.size);
      char label[32];
      std::snprintf(label, sizeof label, l.irradiance ? "irr." : "%d", static_cast<int>(k));
      // The exact comparison holds because level 0 computes 0 / (L - 1). This level is judged by
      // energy against the source map and by drift against an exact resampling at its own face
      // size, so it needs no brute-force integral.
      if (!l.irradiance && l.roughness == 0.0f) {
        const orbisene_exact::Moment cube = orbisene_exact::cubeMoment(outs[k], l.size);
        const orbisene_exact::Moment exact =
            orbisene_exact::cubeMoment(orbisene_exact::footprint(m.map, l.size), l.size);
        const double energy = orbisene_exact::energyError(cube, source),
                     drift = orbisene_exact::driftDegrees(cube, exact);
        // Within half a percent of the energy, either way, and 0.2 degrees of drift.
        const bool ok = std::fabs(energy) <= 0.005 && drift <= 0.2;
        if (!ok && m.builtIn) ++failures;
        std::printf("| %s | %s | %d | 0 | - | - | %+.3f%% | %.3f° | - | %.0f | %s |\n", m.name.c_str(), label, l.size,
                    100 * energy, drift, ms[k], ok ? "yes" : "NO");
        continue;
      }
      const std::vector<double> exact =
          l.irradiance ? orbisene_exact::irradiance(m.map, dirs) : orbisene_exact::specular(m.map, l.roughness, dirs);
      const Figures f = orbisene_exact::compare(outs[k], exact, l.size, floor);
      // Irradiance is held to an rms of half a percent alone; its other figures are printed but
      // not judged.
      const bool ok = l.irradiance ? f.rms <= 0.005 : orbisene_exact::withinSpecular(f);
      if (!ok && m.builtIn) ++failures;
      std::printf("| %s | %s | %d | %s | %.3f%% | %.3fx | %+.3f%% | %.3f° | %.2f (%.2f) | %.0f | %s |\n",
                  m.name.c_str(), label, l.size, l.irradiance ? "-" : std::to_string(l.roughness).substr(0, 4).c_str(),
                  100 * f.rms, f.maxRatio, 100 * f.meanError, f.momentDegrees, f.seam, f.seamExact, ms[k],
                  ok ? "yes" : "NO");
      // Brute force can take long, so each finished row is pushed out at once, even into a pipe.
      std::fflush(stdout);
    }
  }
  // Without a built-in map failures stays 0, which must not be reported as targets met.
  bool anyBuiltIn = false;
  for (const Named& m : maps) anyBuiltIn = anyBuiltIn || m.builtIn;
  std::printf("\n%s\n", !anyBuiltIn     ? "No built-in map was run; the given maps are measured, not judged."
                        : failures == 0 ? "Every level of every built-in map is within the targets."
                                        : "Some levels of the built-in maps miss the targets.");
  return failures == 0 ? 0 : 1;
}
