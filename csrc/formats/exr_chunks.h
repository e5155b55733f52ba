// Our own walk of an OpenEXR file's layout: its headers (what the package
// learns of an image before it decodes anything), the offset tables after
// them, and the leader of every chunk of a part, each against the file's
// bytes and the pixels the chunk holds.
// The library (3.1) trusts some of this: an uncompressed chunk shorter than
// its lines is read past its end, and a chunk claiming far more pixels than
// its compression can pack makes it allocate for them.
#ifndef ORBISENE_FORMATS_EXR_CHUNKS_H
#define ORBISENE_FORMATS_EXR_CHUNKS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orbisene {
namespace formats {

struct ExrChannel {
  std::string name;
  int32_t type = 1;   // 0 uint, 1 half, 2 float
  int32_t bytes = 2;  // per sample
  int32_t xSampling = 1, ySampling = 1;
};

// What a part's header says of its pixels and their layout.
struct ExrPart {
  bool tiled = false, deep = false;
  int32_t minX = 0, minY = 0, maxX = -1, maxY = -1;  // the data window
  int compression = -1;
  int64_t chunkCount = -1;  // from the header (multi-part files), else -1
  uint32_t tileWidth = 0, tileHeight = 0;
  int levelMode = 0, roundMode = 0;
  std::vector<ExrChannel> channels;
};

// The headers of the file and where its offset tables start; false with a
// one-line reason when it is not OpenEXR version 2 or a header runs past its
// end. Nothing is allocated for what a header declares.
bool readExrLayout(const uint8_t* bytes, size_t size, std::vector<ExrPart>& parts, bool& multi, size_t& tables,
                   char* message, size_t messageBytes);

// False with a one-line reason when a chunk of `part` (level 0 of a tiled
// part) lies outside the file, is for another place, holds more bytes than
// its pixels or fewer than its compression can expand to them.
//
// A single-part scanline file whose offset table is damaged has its chunks
// found one after another after the table, as the file lays them out: their
// offsets go to rebuilt (when given), for the library to read in place of
// the table's; rebuilt->offsets stays empty when the table holds.
struct ExrTable {
  uint64_t tableAt = 0;           // where the part's table starts in the file
  std::vector<uint64_t> offsets;  // of its chunks, in the table's order
};
bool checkExrChunks(const uint8_t* bytes, size_t size, int part, char* message, size_t messageBytes,
                    ExrTable* rebuilt = nullptr);

}  // namespace formats
}  // namespace orbisene

#endif  // ORBISENE_FORMATS_EXR_CHUNKS_H
