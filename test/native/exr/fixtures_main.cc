// Writes the OpenEXR files of fixtures.h into a folder, for the JS tests
// (test/fixtures/exr/). Run after a change to the list:
//   cmake --build build-native --target orbisene_exr_fixtures
//   build-native/orbisene_exr_fixtures test/fixtures/exr
#include <cstdio>
#include <string>

#include "fixtures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  for (const orbisene_test::ExrFixture& f : orbisene_test::exrFixtures()) {
    std::vector<uint8_t> bytes = orbisene_test::writeExrFile(f.parts);
    if (f.damaged) orbisene_test::damageMiddleChunk(bytes, f.parts[0].compression);
    const std::string path = std::string(argv[1]) + "/" + f.name + ".exr";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
  }
  return 0;
}
