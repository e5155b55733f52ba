// The file formats' work as calls of the Node-API module (the code is in
// csrc/formats/): .hdr pixels decoded, whole files encoded (one a task,
// several at once on the pool), tone mapping, and the maps made from other
// maps (lat-long maps of cubes, previews). The JavaScript layer plans and
// names the files and checks what users hand it; these checks only keep
// every read and write inside the caller's arrays.
#include "formats.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "../core/irradiance.h"
#include "../core/pool.h"
#include "../formats/bytes.h"
#include "../formats/hdr.h"
#include "../formats/png.h"
#include "../formats/resample.h"
#include "../formats/rgbd.h"
#include "../formats/texels.h"
#include "../formats/tonemap.h"
#include "entry.h"

namespace orbisene {
namespace napi {
namespace {

using formats::Bytes;
using formats::EncodeStatus;

// ---- Arguments ----

template <typename T>
struct Typed {
  // Borrowed pointer into the script's ArrayBuffer; nothing here frees it, and it carries no
  // bounds of its own, so needElements has to run before it is used.
  T* data = nullptr;
  size_t length = 0;  // elements
  // The script value behind data. Decoders put it in Decoded::holds next to the task that keeps
  // the raw pointer.
  Napi::Value value;
};

// Checks run from the outside in: the value must be a typed array before its element type can be
// asked for, and the type must match before the cast to TypedArrayOf. Length is left to
// needElements, as the needed count differs per argument.
template <typename T>
Typed<T> typedValue(Napi::Env env, const Napi::Value& v, napi_typedarray_type type, const char* typeName,
                    const std::string& name) {
  // The match is exact: a Uint8ClampedArray has a type code of its own and is refused where a
  // Uint8Array is expected.
  if (!v.IsTypedArray() || v.As<Napi::TypedArray>().TypedArrayType() != type) {
    throw Napi::TypeError::New(env, name + " must be a " + typeName);
  }
  Napi::TypedArrayOf<T> a = v.As<Napi::TypedArrayOf<T>>();
  // A detached buffer has lost its memory, so it is refused here, before Data() is read.
  if (a.ArrayBuffer().IsDetached()) throw Napi::TypeError::New(env, name + " is detached");
  Typed<T> t;
  t.data = a.Data();
  t.length = a.ElementLength();
  t.value = v;
  return t;
}

Typed<uint8_t> bytesValue(Napi::Env env, const Napi::Value& v, const std::string& name) {
  return typedValue<uint8_t>(env, v, napi_uint8_array, "Uint8Array", name);
}
Typed<float> floatsValue(Napi::Env env, const Napi::Value& v, const std::string& name) {
  return typedValue<float>(env, v, napi_float32_array, "Float32Array", name);
}
Typed<double> doublesValue(Napi::Env env, const Napi::Value& v, const std::string& name) {
  return typedValue<double>(env, v, napi_float64_array, "Float64Array", name);
}

// Accepts whole numbers from lo to hi, both included. The bounds are compared as doubles, so they
// should be values a double holds exactly; the largest constant passed in this file is 2^52.
int64_t integerValue(Napi::Env env, const Napi::Value& v, const std::string& name, int64_t lo, int64_t hi) {
  if (!v.IsNumber()) throw Napi::TypeError::New(env, name + " must be a number");
  const double d = v.As<Napi::Number>().DoubleValue();
  // Written as a negated range test so that NaN, which fails both comparisons, is refused. The
  // range is tested before the cast because converting an out-of-range double to int64_t is
  // undefined; the cast and back then catches fractions: 2.5 becomes 2, which differs from 2.5.
  if (!(d >= static_cast<double>(lo) && d <= static_cast<double>(hi)) ||
      d != static_cast<double>(static_cast<int64_t>(d))) {
    throw Napi::RangeError::New(env,
                                name + " must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi));
  }
  return static_cast<int64_t>(d);
}

double finiteValue(Napi::Env env, const Napi::Value& v, const std::string& name) {
  if (!v.IsNumber()) throw Napi::TypeError::New(env, name + " must be a number");
  const double d = v.As<Napi::Number>().DoubleValue();
  // For a finite number d - d is 0; for NaN and for either infinity it is NaN, which equals
  // nothing, so the negated test throws.
  if (!(d - d == 0)) throw Napi::RangeError::New(env, name + " must be finite");
  return d;
}

Napi::Object objectValue(Napi::Env env, const Napi::Value& v, const std::string& name) {
  if (!v.IsObject()) throw Napi::TypeError::New(env, name + " must be an object");
  return v.As<Napi::Object>();
}

Napi::Array arrayValue(Napi::Env env, const Napi::Value& v, const std::string& name) {
  if (!v.IsArray()) throw Napi::TypeError::New(env, name + " must be an array");
  return v.As<Napi::Array>();
}

template <typename T>
void needElements(Napi::Env env, const Typed<T>& a, int64_t count, const std::string& name) {
  // The sign is tested first: cast to unsigned, a negative count would become a huge one and the
  // message would no longer tell what happened. An array longer than needed is accepted.
  if (count < 0 || static_cast<uint64_t>(a.length) < static_cast<uint64_t>(count)) {
    throw Napi::RangeError::New(
        env, name + " holds " + std::to_string(a.length) + " elements, " + std::to_string(count) + " needed");
  }
}

// Byte ranges a call reads and writes: a written range may share no byte
// with any other, or the result would depend on the order of the threads.
class Ranges {
 public:
  // Ranges are only collected while arguments are decoded; nothing is compared until check, so a
  // decoder must add all of its ranges before calling it.
  void read(const void* p, int64_t bytes) { all_.push_back({p, bytes, false}); }
  void written(const void* p, int64_t bytes) { all_.push_back({p, bytes, true}); }
  void check(Napi::Env env) const {
    for (size_t i = 0; i < all_.size(); ++i) {
      // Two inputs may share memory, so pairs of read ranges are skipped by starting from written
      // ones only.
      if (!all_[i].written) continue;
      // The inner loop starts at 0, not at i + 1: an input added before the output would otherwise
      // not be compared with it. The work grows with written ranges times all ranges.
      for (size_t j = 0; j < all_.size(); ++j) {
        if (j != i && overlaps(all_[i].p, all_[i].bytes, all_[j].p, all_[j].bytes)) {
          throw Napi::RangeError::New(env, "an output must not share memory with an input or another output");
        }
      }
    }
  }

 private:
  struct Range {
    const void* p;
    int64_t bytes;
    bool written;
  };
  std::vector<Range> all_;
};

// Rows of several jobs as one list for runRows.
class JobRows {
 public:
  // Records where this job's rows begin in the common list, then moves the total on. Jobs of 4 and
  // 3 rows give starts 0 and 4 and a total of 7.
  void add(int64_t rows) {
    starts_.push_back(total_);
    total_ += rows;
  }
  int64_t total() const { return total_; }
  // The job of row r and the row within it.
  std::pair<size_t, int32_t> at(int64_t r) const {
    // upper_bound finds the first start beyond r, so the job before it owns the row. With starts 0
    // and 4, row 3 gives job 0, row 3, and row 5 gives job 1, row 1. The row must lie in 0 to
    // total - 1.
    const size_t k = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), r) - starts_.begin()) - 1;
    return {k, static_cast<int32_t>(r - starts_[k])};
  }

 private:
  std::vector<int64_t> starts_;
  int64_t total_ = 0;
};

// The tasks cast total() to the int32_t that runRows counts with, so the sum over the jobs is
// bounded here although each height fits by itself: two jobs of 2^30 rows make 2^31, one more than
// INT32_MAX.
void checkRowCount(Napi::Env env, const JobRows& rows) {
  if (rows.total() > INT32_MAX) throw Napi::RangeError::New(env, "too many rows in one call");
}

// Memory handed to script as a Buffer, freed by its finalizer.
Napi::Value bufferOf(Napi::Env env, Bytes& bytes) {
  // The size is read while bytes still has its memory; after release() the pointer belongs to this
  // function until the Buffer takes it over.
  const size_t size = bytes.size();
  uint8_t* data = bytes.release();
  if (data == nullptr) return Napi::Buffer<uint8_t>::New(env, 0);
  try {
    // NewOrCopy wraps the memory where the runtime allows external buffers and otherwise copies it
    // and runs the finalizer, so the allocation is freed on both paths.
    return Napi::Buffer<uint8_t>::NewOrCopy(env, data, size, [](Napi::Env, uint8_t* p) { std::free(p); });
  } catch (...) {
    // When no Buffer could be made, no finalizer will run for this memory, so it is freed here
    // before the exception goes on.
    std::free(data);
    throw;
  }
}

// ---- .hdr decoding ----

class DecodeHdrTask final : public Task {
 public:
  DecodeHdrTask(const uint8_t* bytes, int64_t size, int64_t pos, int32_t w, int32_t h, float* out, uint8_t* rgbe,
                bool divide, double exposure, int32_t* status)
      : bytes_(bytes),
        size_(size),
        pos_(pos),
        w_(w),
        h_(h),
        out_(out),
        rgbe_(rgbe),
        divide_(divide),
        exposure_(exposure),
        status_(status) {}

  // Works in two passes: the first finds where each scanline starts in the file, the second
  // decodes rows independently from those starts. The arguments were checked by decodeDecodeHdr,
  // so this works on raw pointers without further checks.
  void run(Progress& p) override {
    // One start per scanline. The nothrow form turns a failed allocation into a reported failure
    // instead of an exception inside the task.
    std::unique_ptr<int64_t[]> starts(new (std::nothrow) int64_t[static_cast<size_t>(h_)]);
    if (!starts) return p.fail("decodeHdr: not enough memory for the scanline index\n");
    const formats::HdrScanResult r = formats::indexHdrScanlines(bytes_, size_, pos_, w_, h_, starts.get(), p);
    // A stopped scan returns before status_ is touched, so the caller's array keeps what it held.
    if (r.status == formats::HdrScan::kStopped) return;
    // What is wrong with the file's data goes back through status_, not through p.fail; the call
    // itself then succeeds, and the caller has to look at status_[0] before using the output.
    status_[0] = static_cast<int32_t>(r.status);
    status_[1] = r.value;
    status_[2] = r.row;
    // Without a complete index some starts would be unset, so no pixel is decoded unless the scan
    // was kOk.
    if (r.status != formats::HdrScan::kOk || p.stopRequested()) return;
    // Exactly one of out_ and rgbe_ is set. Exposure matters for the float output alone; RGBE
    // bytes are handed on without it.
    if (out_ != nullptr) {
      formats::decodeHdrImage(bytes_, starts.get(), w_, h_, out_, divide_, exposure_, p);
      return;
    }
    // Computed in 64 bits, because a width near INT32_MAX times 4 does not fit into an int32_t.
    const int64_t rowBytes = int64_t{4} * w_;
    runRows(h_, true, [&](int32_t y) {
      // Each row writes its own rowBytes of rgbe_, so rows can run in any order. After a stop the
      // remaining rows do nothing.
      if (!p.stopRequested()) formats::decodeHdrScanlineRgbe(bytes_, starts[y], w_, rgbe_ + y * rowBytes);
    });
  }

 private:
  const uint8_t* bytes_;
  int64_t size_, pos_;
  int32_t w_, h_;
  float* out_;
  uint8_t* rgbe_;
  bool divide_;
  double exposure_;
  int32_t* status_;
};

// bytes, pixelsFrom, width, height, exposure (dividing: > 0, or 0 for none),
// output (Float32Array of RGB, or Uint8Array of RGBE), status (Int32Array of 3:
// what indexHdrScanlines found, its value and scanline)
Decoded decodeDecodeHdr(const Napi::CallbackInfo& info, size_t at) {
  // The pattern of all decoders here: read and check every argument from info[at] on, collect the
  // byte ranges, check them for overlaps, and build the task last. A throw at any point therefore
  // leaves no task behind.
  Napi::Env env = info.Env();
  const Typed<uint8_t> bytes = bytesValue(env, info[at], "bytes");
  // pixelsFrom may equal the length: the scan then starts with no bytes left, and what it finds is
  // reported in status.
  const int64_t pos = integerValue(env, info[at + 1], "pixelsFrom", 0, static_cast<int64_t>(bytes.length));
  const int32_t w = static_cast<int32_t>(integerValue(env, info[at + 2], "width", 1, INT32_MAX));
  const int32_t h = static_cast<int32_t>(integerValue(env, info[at + 3], "height", 1, INT32_MAX));
  if (!info[at + 4].IsNumber()) throw Napi::TypeError::New(env, "exposure must be a number");
  // An exposure that overflowed to Infinity divides too, as the reader's did.
  const double exposure = info[at + 4].As<Napi::Number>().DoubleValue();
  // The negated form refuses NaN as well as negative numbers.
  if (!(exposure >= 0)) throw Napi::RangeError::New(env, "exposure must not be negative");
  const Typed<int32_t> status = typedValue<int32_t>(env, info[at + 6], napi_int32_array, "Int32Array", "status");
  needElements(env, status, 3, "status");
  const int64_t pixels = static_cast<int64_t>(w) * h;
  Decoded d;
  Ranges ranges;
  ranges.read(bytes.data, static_cast<int64_t>(bytes.length));
  // Three int32_t values of 4 bytes. The status array counts as an output, so it must not overlap
  // the file's bytes or the pixels.
  ranges.written(status.data, 12);
  float* out = nullptr;
  uint8_t* rgbe = nullptr;
  const Napi::Value o = info[at + 5];
  // The output's type picks the format: a Uint8Array asks for RGBE, anything else is taken as
  // floats, and floatsValue throws if it is not a Float32Array.
  if (o.IsTypedArray() && o.As<Napi::TypedArray>().TypedArrayType() == napi_uint8_array) {
    const Typed<uint8_t> t = bytesValue(env, o, "output");
    needElements(env, t, pixels * 4, "output");
    rgbe = t.data;
    ranges.written(rgbe, pixels * 4);
  } else {
    const Typed<float> t = floatsValue(env, o, "output");
    needElements(env, t, pixels * 3, "output");
    out = t.data;
    // Three floats of 4 bytes per pixel: a 4 x 2 image has 8 pixels, 24 floats and 96 bytes.
    ranges.written(out, pixels * 12);
  }
  ranges.check(env);
  // The task keeps bare pointers, so the arrays they point into are listed here.
  d.holds = {bytes.value, o, status.value};
  d.task = std::make_unique<DecodeHdrTask>(bytes.data, static_cast<int64_t>(bytes.length), pos, w, h, out, rgbe,
                                           exposure > 0, exposure, status.data);
  return d;
}

// ---- Files ----

enum class FileKind { kHdr, kPng, kTexels };

// One job of any kind: fileJobArg fills the inputs that belong to its kind and leaves the others
// at their defaults, and the encoding functions fill the results. Input pointers are borrowed from
// script arrays; only out owns memory. For texel jobs width and height stay 0, while channels
// serves as the output's channel count.
struct FileJob {
  FileKind kind = FileKind::kHdr;
  std::string name;
  int32_t width = 0, height = 0;
  // .hdr
  const uint8_t* head = nullptr;
  int64_t headBytes = 0;
  // Either rgb or rgbe is set for an .hdr job; the other stays null.
  const float* rgb = nullptr;
  const uint8_t* rgbe = nullptr;
  bool rle = true;
  // PNG
  int32_t depth = 8, channels = 3;
  const uint8_t* raw = nullptr;       // rows as the file holds them
  const uint16_t* samples = nullptr;  // or 16-bit samples in host order
  // or float RGB texels packed into RGBA bytes as the job runs
  bool packed = false;
  formats::Packing packing = formats::Packing::kRgbd;
  formats::TexelWalk walk;
  // Set for the two RGBD packings; null for RGBP, which takes no tables.
  const double* tables = nullptr;
  // texels
  const float* texelsIn = nullptr;
  int64_t texels = 0;
  int32_t inputChannels = 3, texelBytes = 2;
  uint8_t* texelsOut = nullptr;
  // Where the file goes, when the job writes it itself (then only its size
  // or the errno of the write comes back).
  std::string path;
  // 0 means the write succeeded or that none was made; finish tests this before it looks at
  // written.
  int writeErrno = 0;
  size_t written = 0;
  // What the job makes.
  Bytes out;
  // Starts as kOk because a texel job that runs to its end does not set it.
  EncodeStatus status = EncodeStatus::kOk;
  // A relative weight used for ordering the jobs, not a time: about 1 per .hdr pixel, 8 per PNG
  // byte and half a unit per texel value written.
  double cost = 0;
};

// PNG rows with 16-bit samples in file order (big-endian).
EncodeStatus pngOfSamples(FileJob& job, Progress& p) {
  // The first factor is widened so that the whole product is computed in 64 bits.
  const int64_t count = int64_t{job.width} * job.height * job.channels;
  Bytes raw;
  // The swapped copy needs 2 bytes per sample on top of the input; failing to get it ends this job
  // with kNoMemory, which the task turns into a message with the file's name.
  if (!raw.reserve(static_cast<size_t>(count * 2))) return EncodeStatus::kNoMemory;
  uint8_t* b = raw.extend(static_cast<size_t>(count * 2));
  for (int64_t i = 0; i < count; ++i) {
    // The high byte goes first whatever the host's byte order, since shifts work on the value:
    // 0x1234 gives 0x12, then 0x34.
    b[2 * i] = static_cast<uint8_t>(job.samples[i] >> 8);
    b[2 * i + 1] = static_cast<uint8_t>(job.samples[i]);
  }
  return formats::encodePng(raw.data(), job.width, job.height, 16, job.channels, job.out, p);
}

// PNG rows of RGBD or RGBP bytes packed from float texels.
EncodeStatus pngOfPacked(FileJob& job, Progress& p) {
  const int64_t rowBytes = int64_t{4} * job.width;
  Bytes raw;
  if (!raw.reserve(static_cast<size_t>(rowBytes * job.height))) return EncodeStatus::kNoMemory;
  uint8_t* b = raw.extend(static_cast<size_t>(rowBytes * job.height));
  for (int32_t y = 0; y < job.height; ++y) {
    // The stop flag is polled at rows 0, 64, 128 and so on, which keeps its cost small beside the
    // packing. The kStopped status keeps runFileJob from writing a file.
    if ((y & 63) == 0 && p.stopRequested()) return EncodeStatus::kStopped;
    // Packs row y straight from the float array, following the walk's offset and steps, so a
    // flipped or strided source needs no float copy.
    formats::packRow(job.packing, job.tables, job.walk, y, job.width, b + y * rowBytes);
  }
  return formats::encodePng(raw.data(), job.width, job.height, 8, 4, job.out, p);
}

// Leaves its outcome in job.status and its bytes in job.out, or in texelsOut for texels. It
// touches nothing outside its own job, which lets several jobs run at once.
void encodeFileJob(FileJob& job, Progress& p) {
  switch (job.kind) {
    case FileKind::kHdr:
      job.status = formats::encodeHdrFile(job.head, job.headBytes, job.rgb, job.rgbe, job.width, job.height, job.rle,
                                          job.out, p);
      break;
    case FileKind::kPng:
      // packed is tested first, then samples; only when neither applies are the raw bytes passed
      // on as they are.
      job.status = job.packed ? pngOfPacked(job, p)
                   : job.samples != nullptr
                       ? pngOfSamples(job, p)
                       : formats::encodePng(job.raw, job.width, job.height, job.depth, job.channels, job.out, p);
      break;
    case FileKind::kTexels: {
      // In slices, so that a stop is seen within a large level.
      constexpr int64_t kSlice = 1 << 16;
      // Bytes per output texel, for example 8 for 4 channels of 2 bytes. Input and output advance
      // differently: the input by inputChannels floats, the output by this stride.
      const int64_t stride = int64_t{job.channels} * job.texelBytes;
      for (int64_t t = 0; t < job.texels; t += kSlice) {
        if (p.stopRequested()) {
          job.status = EncodeStatus::kStopped;
          return;
        }
        // The last slice takes what is left: 150000 texels go as 65536, 65536 and 18928. With no
        // texels the loop does not run and the status stays kOk.
        const int64_t n = job.texels - t < kSlice ? job.texels - t : kSlice;
        formats::writeTexels(job.texelsIn + t * job.inputChannels, n, job.inputChannels, job.channels, job.texelBytes,
                             job.texelsOut + t * stride);
      }
      break;
    }
  }
}

// Encodes the job's file and, with a path, writes it and lets its memory go.
void runFileJob(FileJob& job, Progress& p) {
  encodeFileJob(job, p);
  // Without a path the encoded bytes stay in job.out for finish to hand over. After a failure or a
  // stop no file is begun.
  if (job.path.empty() || job.status != EncodeStatus::kOk || p.stopRequested()) return;
  job.writeErrno =
      formats::writeNewFile(job.path.c_str(), job.out.data(), job.out.size(), [&] { return p.stopRequested(); });
  // The size has to be read before clear(). It is stored even if the write failed, which does no
  // harm because finish prefers writeErrno.
  job.written = job.out.size();
  job.out.clear();
}

// Runs a batch of file jobs in order of cost but reports and returns them in the caller's order.
// run does the encoding and writing, and finish then turns each job's outcome into a script value.
// jobs_ itself is not reordered, so index k stays the index into results.
class EncodeFilesTask final : public Task {
 public:
  // The results array is kept through a persistent reference, because the plain handle passed in
  // is valid only within the call's handle scope.
  EncodeFilesTask(std::vector<std::unique_ptr<FileJob>> jobs, Napi::Array results)
      : jobs_(std::move(jobs)), results_(Napi::Persistent(results.As<Napi::Object>())) {
    // The costliest first, so that the longest job starts at once.
    for (size_t k = 0; k < jobs_.size(); ++k) order_.push_back(k);
    // Sorts indices rather than jobs. Jobs of equal cost keep the order in which they were listed.
    std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) { return jobs_[a]->cost > jobs_[b]->cost; });
  }

  // The files are pieces of work beside other calls: a batch's next cubes
  // run while this one's files are still encoded.
  bool usesTurn() const override { return false; }

  void run(Progress& p) override {
    const int32_t n = static_cast<int32_t>(jobs_.size());
    int32_t reported = 0;  // each count once, as Progress wants its rows
    const auto report = [&](int32_t done) {
      // Passes a count on only if it is larger than the last one, and remembers it in the same
      // step, so repeated or smaller counts are dropped.
      if (done > reported) p.row(reported = done, n);
    };
    // k is a place in the cost order, and order_ maps it to the job. Each index occurs once in
    // order_, so no two pieces of work share a FileJob.
    runTasks(n, report, [&](int32_t k) { runFileJob(*jobs_[order_[k]], p); });
    // A stop leaves jobs with kStopped, which the loop below would report as a zlib failure, so it
    // has to return first.
    if (p.stopRequested()) return;
    // Looks through the jobs in the caller's order and reports the first that failed. A failed
    // write is not a failure of the batch: it reaches the caller through finish as a negative
    // number.
    for (const auto& job : jobs_) {
      if (job->status == EncodeStatus::kNoMemory) {
        return failf(p, "cannot encode %s: not enough memory\n", job->name.c_str());
      }
      if (job->status != EncodeStatus::kOk) return failf(p, "cannot encode %s: zlib failed\n", job->name.c_str());
    }
  }

  // results[k]: the file's Buffer; for a job that wrote its file, its size,
  // or minus the errno of the write.
  void finish(Napi::Env env) override {
    Napi::Object results = results_.Value();
    for (size_t k = 0; k < jobs_.size(); ++k) {
      FileJob& job = *jobs_[k];
      // Texel jobs have already written into the caller's array, so their entry in results is left
      // as it was.
      if (job.kind == FileKind::kTexels) continue;
      const uint32_t at = static_cast<uint32_t>(k);
      if (job.path.empty()) {
        results.Set(at, bufferOf(env, job.out));
      } else {
        const double written = static_cast<double>(job.written);
        // An errno of 13 becomes -13, and a written file of 2048 bytes gives 2048. The sign is
        // what tells the two apart.
        results.Set(at, Napi::Number::New(env, job.writeErrno != 0 ? -static_cast<double>(job.writeErrno) : written));
      }
    }
  }

 private:
  // Held by pointer, so sorting by cost and handing the list over move no FileJob.
  std::vector<std::unique_ptr<FileJob>> jobs_;
  std::vector<size_t> order_;
  Napi::ObjectReference results_;
};

// A PNG job's packed texels: packing ('rgbd', 'rgbd-gamma' or 'rgbp'), data
// (Float32Array of RGB), offset, stepX, stepY (texel (x, y) is the triple at
// offset + x stepX + y stepY of data) and, for RGBD, tables (Float64Array).
void packedArgs(Napi::Env env, const Napi::Object& o, const std::string& what, FileJob& job, Ranges& ranges,
                std::vector<Napi::Value>& holds) {
  const Napi::Value v = o.Get("packing");
  // A value that is not a string becomes "", which matches no packing and ends in the error below.
  const std::string name = v.IsString() ? v.As<Napi::String>().Utf8Value() : "";
  if (name == "rgbd") {
    job.packing = formats::Packing::kRgbd;
  } else if (name == "rgbd-gamma") {
    job.packing = formats::Packing::kRgbdGamma;
  } else if (name == "rgbp") {
    job.packing = formats::Packing::kRgbp;
  } else {
    throw Napi::RangeError::New(env, what + ".packing must be 'rgbd', 'rgbd-gamma' or 'rgbp'");
  }
  // Relies on depth and channels having been read already, so fileJobArg must call this after
  // setting both.
  if (job.depth != 8 || job.channels != 4) throw Napi::RangeError::New(env, what + ": packed texels make 8-bit RGBA");
  const Typed<float> data = floatsValue(env, o.Get("data"), what + ".data");
  // Bounds the steps so that the sums below fit: a side is under 2^31, so each product stays under
  // 2^61, and two of them plus an offset of 2^40 stay well inside an int64_t.
  constexpr int64_t kStep = int64_t{1} << 30;
  const int64_t offset = integerValue(env, o.Get("offset"), what + ".offset", 0, int64_t{1} << 40);
  const int64_t sx = integerValue(env, o.Get("stepX"), what + ".stepX", -kStep, kStep);
  const int64_t sy = integerValue(env, o.Get("stepY"), what + ".stepY", -kStep, kStep);
  // The walk's extremes are at the image's corners.
  const int64_t dx = int64_t{job.width - 1} * sx, dy = int64_t{job.height - 1} * sy;
  // Negative steps pull the lowest texel down, positive ones push the highest up. A 4 x 2 image
  // flipped vertically, with offset 4, stepX 1 and stepY -4, has dx 3 and dy -4, so lo is 0 and hi
  // is 7.
  const int64_t lo = offset + std::min<int64_t>(0, dx) + std::min<int64_t>(0, dy);
  const int64_t hi = offset + std::max<int64_t>(0, dx) + std::max<int64_t>(0, dy);
  // Counts whole triples: length / 3 drops an incomplete one at the end. The flipped example needs
  // 8 triples, or 24 floats.
  if (lo < 0 || hi >= static_cast<int64_t>(data.length / 3)) {
    throw Napi::RangeError::New(env, what + ": the texels run past data");
  }
  job.walk.rgb = data.data;
  job.walk.offset = offset;
  job.walk.stepX = sx;
  job.walk.stepY = sy;
  // Covers everything from the lowest to the highest texel, including texels the steps skip, so an
  // output cannot lie in the gaps either. The example above gives 8 texels of 12 bytes, 96 bytes.
  ranges.read(data.data + 3 * lo, (hi - lo + 1) * 12);
  holds.push_back(data.value);
  if (job.packing != formats::Packing::kRgbp) {
    const Typed<double> tables = doublesValue(env, o.Get("tables"), what + ".tables");
    needElements(env, tables, formats::kRgbdTableSize, what + ".tables");
    job.tables = tables.data;
    ranges.read(tables.data, int64_t{8} * formats::kRgbdTableSize);
    holds.push_back(tables.value);
  }
  job.packed = true;
  // Added to the PNG cost set before the call: 32 per RGBA pixel for Deflate plus 8 for the
  // packing makes 40.
  job.cost += static_cast<double>(job.width) * job.height * 8;
}

// Turns one script object into a job, adding its byte ranges and held values to the lists shared
// by the whole batch. Texel jobs return early, since they have no width or height; .hdr and PNG
// jobs read both first. `what` is the prefix, such as jobs[3], that tells the caller which entry
// an error is about.
std::unique_ptr<FileJob> fileJobArg(Napi::Env env, const Napi::Object& o, const std::string& what, Ranges& ranges,
                                    std::vector<Napi::Value>& holds) {
  auto job = std::make_unique<FileJob>();
  const Napi::Value name = o.Get("name");
  // The name serves the error messages alone; without a string it falls back to the job's place in
  // the list.
  job->name = name.IsString() ? name.As<Napi::String>().Utf8Value() : what;
  const Napi::Value path = o.Get("path");
  if (!path.IsUndefined()) {
    if (!path.IsString()) throw Napi::TypeError::New(env, what + ".path must be a string");
    job->path = path.As<Napi::String>().Utf8Value();
    // An empty path is refused because an empty string marks a job without one. A NUL is refused
    // because the path is passed on as a C string, which would end there and name another file.
    if (job->path.empty() || job->path.find('\0') != std::string::npos) {
      throw Napi::RangeError::New(env, what + ".path must name a file");
    }
  }
  const Napi::Value kindValue = o.Get("kind");
  const std::string kind = kindValue.IsString() ? kindValue.As<Napi::String>().Utf8Value() : "";
  if (kind == "texels") {
    // runFileJob writes job.out, which a texel job leaves empty, so a path makes no sense with
    // this kind.
    if (!job->path.empty()) throw Napi::RangeError::New(env, what + ": texels go into out, not to a path");
    job->kind = FileKind::kTexels;
    const Typed<float> in = floatsValue(env, o.Get("data"), what + ".data");
    job->texels = integerValue(env, o.Get("texels"), what + ".texels", 0, INT32_MAX);
    job->inputChannels = static_cast<int32_t>(integerValue(env, o.Get("inputChannels"), what + ".inputChannels", 1, 4));
    job->channels = static_cast<int32_t>(integerValue(env, o.Get("channels"), what + ".channels", 1, 4));
    job->texelBytes = static_cast<int32_t>(integerValue(env, o.Get("bytes"), what + ".bytes", 2, 4));
    // integerValue can express only a range, so 3 is excluded separately.
    if (job->texelBytes == 3) throw Napi::RangeError::New(env, what + ".bytes must be 2 or 4");
    const Typed<uint8_t> out = bytesValue(env, o.Get("out"), what + ".out");
    const int64_t offset = integerValue(env, o.Get("offset"), what + ".offset", 0, static_cast<int64_t>(out.length));
    // 100 texels of 4 channels at 2 bytes make 800 bytes. The limits above keep the product under
    // 2^35.
    const int64_t written = job->texels * job->channels * job->texelBytes;
    needElements(env, in, job->texels * job->inputChannels, what + ".data");
    // Ending exactly at the array's end is allowed.
    if (offset + written > static_cast<int64_t>(out.length))
      throw Napi::RangeError::New(env, what + ": the texels run past out");
    job->texelsIn = in.data;
    job->texelsOut = out.data + offset;
    ranges.read(in.data, job->texels * job->inputChannels * 4);
    // Only the bytes this job fills are marked, so several jobs can write into one array at
    // different offsets as long as their spans do not touch the same bytes.
    ranges.written(job->texelsOut, written);
    job->cost = static_cast<double>(job->texels) * job->channels * 0.5;
    holds.push_back(in.value);
    holds.push_back(out.value);
    return job;
  }
  job->width = static_cast<int32_t>(integerValue(env, o.Get("width"), what + ".width", 1, INT32_MAX));
  job->height = static_cast<int32_t>(integerValue(env, o.Get("height"), what + ".height", 1, INT32_MAX));
  const int64_t pixels = static_cast<int64_t>(job->width) * job->height;
  if (kind == "hdr") {
    job->kind = FileKind::kHdr;
    const Typed<uint8_t> head = bytesValue(env, o.Get("head"), what + ".head");
    job->head = head.data;
    job->headBytes = static_cast<int64_t>(head.length);
    // A missing rle is undefined and becomes false, so the default of true in FileJob does not
    // apply to jobs from script.
    job->rle = o.Get("rle").ToBoolean().Value();
    ranges.read(head.data, job->headBytes);
    holds.push_back(head.value);
    const Napi::Value rgbe = o.Get("rgbe");
    // When rgbe is given it is used and data is not even read; floats are needed only without it.
    if (!rgbe.IsUndefined()) {
      const Typed<uint8_t> t = bytesValue(env, rgbe, what + ".rgbe");
      needElements(env, t, pixels * 4, what + ".rgbe");
      job->rgbe = t.data;
      ranges.read(t.data, pixels * 4);
      holds.push_back(t.value);
    } else {
      const Typed<float> t = floatsValue(env, o.Get("data"), what + ".data");
      needElements(env, t, pixels * 3, what + ".data");
      job->rgb = t.data;
      ranges.read(t.data, pixels * 12);
      holds.push_back(t.value);
    }
    job->cost = static_cast<double>(pixels);
    return job;
  }
  // hdr and texels have returned by now, so anything but png, including a missing kind, ends here.
  if (kind != "png") throw Napi::RangeError::New(env, what + ".kind must be 'hdr', 'png' or 'texels'");
  job->kind = FileKind::kPng;
  job->depth = static_cast<int32_t>(integerValue(env, o.Get("depth"), what + ".depth", 8, 16));
  job->channels = static_cast<int32_t>(integerValue(env, o.Get("channels"), what + ".channels", 3, 4));
  // The range check above also lets 9 to 15 through; this leaves 8 and 16.
  if (job->depth != 8 && job->depth != 16) throw Napi::RangeError::New(env, what + ".depth must be 8 or 16");
  const int64_t samples = pixels * job->channels;
  // Deflate costs the most per byte.
  job->cost = static_cast<double>(samples) * (job->depth / 8) * 8;
  const Napi::Value packing = o.Get("packing");
  if (!packing.IsUndefined()) {
    // Packed texels replace pixels altogether, so the job returns before pixels is looked at.
    packedArgs(env, o, what, *job, ranges, holds);
    return job;
  }
  const Napi::Value pixelsValue = o.Get("pixels");
  // At 16 bits the array type tells the byte order: a Uint16Array holds host-order samples that
  // pngOfSamples swaps, a Uint8Array holds rows already in file order. At 8 bits a Uint16Array
  // falls through to bytesValue, which throws.
  if (job->depth == 16 && pixelsValue.IsTypedArray() &&
      pixelsValue.As<Napi::TypedArray>().TypedArrayType() == napi_uint16_array) {
    const Typed<uint16_t> t =
        typedValue<uint16_t>(env, pixelsValue, napi_uint16_array, "Uint16Array", what + ".pixels");
    needElements(env, t, samples, what + ".pixels");
    job->samples = t.data;
    ranges.read(t.data, samples * 2);
    holds.push_back(t.value);
  } else {
    const Typed<uint8_t> t = bytesValue(env, pixelsValue, what + ".pixels");
    // Counted in bytes: a 10 x 10 RGB image at 16 bits has 300 samples and needs 600.
    needElements(env, t, samples * (job->depth / 8), what + ".pixels");
    job->raw = t.data;
    ranges.read(t.data, samples * (job->depth / 8));
    holds.push_back(t.value);
  }
  return job;
}

// jobs (array of { kind: 'hdr' | 'png' | 'texels', ... }), results (array:
// results[k] becomes the Buffer of job k, texel jobs write into their `out`)
Decoded decodeEncodeFiles(const Napi::CallbackInfo& info, size_t at) {
  Napi::Env env = info.Env();
  const Napi::Array list = arrayValue(env, info[at], "jobs");
  const Napi::Array results = arrayValue(env, info[at + 1], "results");
  if (list.Length() > 65536) throw Napi::RangeError::New(env, "at most 65536 jobs");
  Decoded d;
  Ranges ranges;
  std::vector<std::unique_ptr<FileJob>> jobs;
  for (uint32_t k = 0; k < list.Length(); ++k) {
    const std::string what = "jobs[" + std::to_string(k) + "]";
    // All jobs add to the same ranges and holds, so an overlap between two different jobs is found
    // as well.
    jobs.push_back(fileJobArg(env, objectValue(env, list.Get(k), what), what, ranges, d.holds));
  }
  // Only texel jobs add written ranges; .hdr and PNG jobs add reads alone and may therefore share
  // their source arrays.
  ranges.check(env);
  d.holds.push_back(results);
  d.task = std::make_unique<EncodeFilesTask>(std::move(jobs), results);
  return d;
}

// ---- Tone mapping and previews ----

struct LookArgs {
  // The look itself is what each row needs to tone map; the pointers beside it say where undecided
  // values are collected. They all point into script arrays.
  formats::ToneLook look;
  double* index = nullptr;
  float* value = nullptr;
  int64_t capacity = 0;
  double* count = nullptr;
};

// table (Int16Array of the buckets), operator (0 aces, 1 reinhard, 2 linear),
// gain, margin, undecidedIndex (Float64Array), undecidedValue (Float32Array),
// undecidedCount (Float64Array of 1)
LookArgs lookArgs(const Napi::CallbackInfo& info, size_t at, Ranges& ranges, Decoded& d) {
  Napi::Env env = info.Env();
  LookArgs out;
  const Typed<int16_t> table = typedValue<int16_t>(env, info[at], napi_int16_array, "Int16Array", "table");
  needElements(env, table, formats::kToneBuckets, "table");
  out.look.table = table.data;
  // The cast is valid because integerValue has already limited the number to 0 to 2; script and
  // ToneOperator must agree on this numbering.
  out.look.op = static_cast<formats::ToneOperator>(integerValue(env, info[at + 1], "operator", 0, 2));
  out.look.gain = finiteValue(env, info[at + 2], "gain");
  out.look.margin = finiteValue(env, info[at + 3], "margin");
  const Typed<double> index = doublesValue(env, info[at + 4], "undecidedIndex");
  const Typed<float> value = floatsValue(env, info[at + 5], "undecidedValue");
  const Typed<double> count = doublesValue(env, info[at + 6], "undecidedCount");
  needElements(env, count, 1, "undecidedCount");
  out.index = index.data;
  out.value = value.data;
  // An entry takes a slot in both arrays, so the shorter one sets the limit: 100 indices and 80
  // values leave room for 80.
  out.capacity = static_cast<int64_t>(std::min(index.length, value.length));
  out.count = count.data;
  ranges.read(table.data, int64_t{formats::kToneBuckets} * 2);
  // The whole arrays are marked as written, even beyond the capacity, so no input or output may
  // lie in their unused ends.
  ranges.written(index.data, static_cast<int64_t>(index.length) * 8);
  ranges.written(value.data, static_cast<int64_t>(value.length) * 4);
  ranges.written(count.data, 8);
  for (const Napi::Value& v : {table.value, index.value, value.value, count.value}) d.holds.push_back(v);
  return out;
}

// Script passes these numbers directly, so they are part of the interface and cannot be renumbered
// on one side alone.
enum class Resize : int32_t { kNone = 0, kArea = 1, kBilinear = 2 };

// Has one of two sources: in, borrowed from script, or sh, which renders rows on demand. The code
// tells them apart by whether sh is null.
struct PreviewJob {
  // The source: a w x h map, or the map that SH matrices render (its rows
  // made as they are needed, never the whole map).
  const float* in = nullptr;
  // Shared because PreviewJob is copied into the vector of jobs, and const because rows of the
  // same job may read it from several threads.
  std::shared_ptr<const IrradianceRows> sh;
  int32_t w = 0, h = 0, ow = 0, oh = 0;
  Resize resize = Resize::kNone;
  uint8_t* out = nullptr;
  int64_t base = 0;  // index of its first value among the undecided
};

// Renders all rows of all jobs as one list, so small previews and large ones share the threads.
// rows_ maps a row of the list to its job, and previewRow resizes and tone maps that row. All rows
// report into one undecided_, whose atomic count they share.
class PreviewsTask final : public Task {
 public:
  PreviewsTask(std::vector<PreviewJob> jobs, const LookArgs& look)
      : jobs_(std::move(jobs)), look_(look.look), count_(look.count) {
    for (const PreviewJob& j : jobs_) rows_.add(j.oh);
    undecided_.index = look.index;
    undecided_.value = look.value;
    undecided_.capacity = look.capacity;
  }

  void run(Progress& p) override {
    // Fits because decodePreviews has passed the same heights through checkRowCount.
    const int32_t total = static_cast<int32_t>(rows_.total());
    // Set by whichever threads run out of memory and read once after the rows are done, so the
    // failure is reported a single time.
    std::atomic<bool> noMemory{false};
    runRows(
        total, true, [&](int32_t r) { p.row(r, total); },
        [&](int32_t r) {
          if (p.stopRequested()) return;
          const auto [k, y] = rows_.at(r);
          if (!previewRow(jobs_[k], y)) noMemory = true;
        });
    *count_ = static_cast<double>(undecided_.count.load());
    if (noMemory) p.fail("previews: not enough memory\n");
  }

 private:
  bool previewRow(const PreviewJob& j, int32_t y) {
    const int64_t rowValues = int64_t{3} * j.ow;
    // The index of the row's first value among all jobs: with base 1000 and 4 pixels across, row 2
    // starts at 1000 + 2 * 12 = 1024. Bases must lie far enough apart for the jobs' indices to
    // stay distinct.
    const int64_t first = j.base + y * rowValues;
    uint8_t* out = j.out + y * rowValues;
    // With a map of the same size the source row is tone mapped in place of a copy, which spares
    // the row buffer.
    if (j.resize == Resize::kNone && j.sh == nullptr) {
      formats::toneMapValues(j.in + y * rowValues, rowValues, look_, out, first, undecided_);
      return true;
    }
    // The resized row stays in floats until it is tone mapped; nothing is written to the output if
    // the buffer cannot be had.
    std::unique_ptr<float[]> row(new (std::nothrow) float[static_cast<size_t>(rowValues)]);
    if (!row) return false;
    if (j.resize == Resize::kBilinear) {
      for (int32_t x = 0; x < j.ow; ++x) bilinear(j, x, y, row.get() + 3 * x);
    } else if (j.sh == nullptr) {
      // The second argument is the source row at which the given array begins: 0 here, as j.in is
      // the whole map.
      formats::areaRow(j.in, 0, j.w, j.h, j.ow, j.oh, y, row.get());
    } else {
      // The source rows this row covers, rendered for it alone.
      int32_t from, to;
      // from is included and to is not: from 2 and to 4 means that source rows 2 and 3 are
      // rendered. SH sources without a resize also come this way, with equal input and output
      // sizes.
      formats::areaRows(j.h, j.oh, y, &from, &to);
      const int64_t sourceValues = int64_t{3} * j.w;
      std::unique_ptr<float[]> rows(new (std::nothrow) float[static_cast<size_t>(sourceValues * (to - from))]);
      if (!rows) return false;
      for (int32_t yy = from; yy < to; ++yy) j.sh->row(yy, rows.get() + (yy - from) * sourceValues);
      // The buffer begins at source row from, not at row 0, so from is passed along for areaRow to
      // find its rows.
      formats::areaRow(rows.get(), from, j.w, j.h, j.ow, j.oh, y, row.get());
    }
    formats::toneMapValues(row.get(), rowValues, look_, out, first, undecided_);
    return true;
  }

  static void bilinear(const PreviewJob& j, int32_t x, int32_t y, float* out) {
    if (j.sh == nullptr) return formats::bilinearTexel(j.in, j.w, j.h, j.ow, j.oh, x, y, out);
    // For an SH source only the four pixels around the sample are rendered, then mixed. The order
    // matters: a and b are x0 and x1 on row y0, c and d the same columns on row y1.
    const formats::BilinearTaps t = formats::bilinearTaps(j.w, j.h, j.ow, j.oh, x, y);
    float a[3], b[3], c[3], d[3];
    j.sh->pixel(t.y0, t.x0, a);
    j.sh->pixel(t.y0, t.x1, b);
    j.sh->pixel(t.y1, t.x0, c);
    j.sh->pixel(t.y1, t.x1, d);
    formats::bilinearMix(t, a, b, c, d, out);
  }

  std::vector<PreviewJob> jobs_;
  JobRows rows_;
  formats::ToneLook look_;
  formats::Undecided undecided_;
  // Points into the caller's array. run stores the shared counter there as it stands, with no
  // clamp to the capacity.
  double* count_;
};

// jobs (array of { data, width, height, outWidth, outHeight, resize: 0 none
// (same size), 1 area, 2 bilinear, out: Uint8Array of RGB, base }; instead
// of data, matrices: the 48 floats of SH irradiance matrices whose rendered
// width x height map is the source), then the look as lookArgs reads it. An
// undecided value's index is its job's base plus its place in the job's output.
Decoded decodePreviews(const Napi::CallbackInfo& info, size_t at) {
  Napi::Env env = info.Env();
  const Napi::Array list = arrayValue(env, info[at], "jobs");
  if (list.Length() > 1024) throw Napi::RangeError::New(env, "at most 1024 jobs");
  Decoded d;
  Ranges ranges;
  std::vector<PreviewJob> jobs;
  JobRows rows;
  for (uint32_t k = 0; k < list.Length(); ++k) {
    const std::string what = "jobs[" + std::to_string(k) + "]";
    const Napi::Object o = objectValue(env, list.Get(k), what);
    PreviewJob j;
    j.w = static_cast<int32_t>(integerValue(env, o.Get("width"), what + ".width", 1, INT32_MAX));
    j.h = static_cast<int32_t>(integerValue(env, o.Get("height"), what + ".height", 1, INT32_MAX));
    j.ow = static_cast<int32_t>(integerValue(env, o.Get("outWidth"), what + ".outWidth", 1, INT32_MAX));
    j.oh = static_cast<int32_t>(integerValue(env, o.Get("outHeight"), what + ".outHeight", 1, INT32_MAX));
    j.resize = static_cast<Resize>(integerValue(env, o.Get("resize"), what + ".resize", 0, 2));
    // The path without a resize uses the output's row length and row number on the source
    // directly, which is right only if both sizes are equal.
    if (j.resize == Resize::kNone && (j.ow != j.w || j.oh != j.h)) {
      throw Napi::RangeError::New(env, what + ": without a resize the output has the input's size");
    }
    if (j.resize == Resize::kArea && (j.ow > j.w || j.oh > j.h)) {
      throw Napi::RangeError::New(env, what + ": an area reduction cannot enlarge");
    }
    // Undecided indices go into a Float64Array, and doubles hold integers exactly up to 2^53; a
    // base of at most 2^52 leaves room for the place within the output.
    j.base = integerValue(env, o.Get("base"), what + ".base", 0, int64_t{1} << 52);
    const Typed<uint8_t> out = bytesValue(env, o.Get("out"), what + ".out");
    const int64_t inValues = int64_t{3} * j.w * j.h, outValues = int64_t{3} * j.ow * j.oh;
    needElements(env, out, outValues, what + ".out");
    const Napi::Value matrices = o.Get("matrices");
    if (!matrices.IsUndefined()) {
      const Typed<float> m = floatsValue(env, matrices, what + ".matrices");
      // 48 floats are 192 bytes; the memcpy below takes sizeof im bytes, so IrradianceMatrices
      // must not be larger than that.
      needElements(env, m, 48, what + ".matrices");
      IrradianceMatrices im;
      // The matrices are copied at once, so their array is neither held nor added to the ranges.
      std::memcpy(&im, m.data, sizeof im);
      auto sh = std::make_shared<const IrradianceRows>(im, j.w, j.h);
      // The constructor cannot return a failure, so ok() is asked before any row is rendered from
      // it.
      if (!sh->ok()) throw Napi::Error::New(env, "previews: not enough memory");
      j.sh = std::move(sh);
    } else {
      const Typed<float> in = floatsValue(env, o.Get("data"), what + ".data");
      needElements(env, in, inValues, what + ".data");
      j.in = in.data;
      ranges.read(in.data, inValues * 4);
      d.holds.push_back(in.value);
    }
    j.out = out.data;
    ranges.written(out.data, outValues);
    d.holds.push_back(out.value);
    // This list exists only for the count checked below; the task builds its own from the same
    // heights.
    rows.add(j.oh);
    jobs.push_back(j);
  }
  checkRowCount(env, rows);
  // Adds the look's arrays to the same ranges, so it must come before ranges.check.
  const LookArgs look = lookArgs(info, at + 1, ranges, d);
  ranges.check(env);
  d.task = std::make_unique<PreviewsTask>(std::move(jobs), look);
  return d;
}

// ---- Lat-long maps of cubes ----

struct LatLongJob {
  // The six faces and their size n; the face pointers are borrowed from script arrays.
  formats::CubeView cube;
  int32_t w = 0, h = 0;
  // Tables computed by the caller: st and ct have one entry per output row, cosPhi and sinPhi one
  // per column.
  const double *st = nullptr, *ct = nullptr, *cosPhi = nullptr, *sinPhi = nullptr;
  float* out = nullptr;
};

class LatLongTask final : public Task {
 public:
  explicit LatLongTask(std::vector<LatLongJob> jobs) : jobs_(std::move(jobs)) {
    for (const LatLongJob& j : jobs_) rows_.add(j.h);
  }
  void run(Progress& p) override {
    const int32_t total = static_cast<int32_t>(rows_.total());
    runRows(
        total, true, [&](int32_t r) { p.row(r, total); },
        [&](int32_t r) {
          if (p.stopRequested()) return;
          const auto [k, y] = rows_.at(r);
          const LatLongJob& j = jobs_[k];
          // A row needs one st and one ct and the full column tables. It writes 3 * w floats of
          // its own: with w 4, row 3 starts at float 36.
          formats::cubeToLatLongRow(j.cube, j.w, j.st[y], j.ct[y], j.cosPhi, j.sinPhi, j.out + int64_t{3} * j.w * y);
        });
  }

 private:
  std::vector<LatLongJob> jobs_;
  JobRows rows_;
};

// jobs (array of { faces: six Float32Arrays of n * n RGB, n, width, height,
// st, ct (Float64Array of height), cosPhi, sinPhi (Float64Array of width),
// out (Float32Array of width * height RGB) })
Decoded decodeCubeToLatLong(const Napi::CallbackInfo& info, size_t at) {
  Napi::Env env = info.Env();
  const Napi::Array list = arrayValue(env, info[at], "jobs");
  if (list.Length() > 1024) throw Napi::RangeError::New(env, "at most 1024 jobs");
  Decoded d;
  Ranges ranges;
  std::vector<LatLongJob> jobs;
  JobRows rows;
  for (uint32_t k = 0; k < list.Length(); ++k) {
    const std::string what = "jobs[" + std::to_string(k) + "]";
    const Napi::Object o = objectValue(env, list.Get(k), what);
    LatLongJob j;
    // With n at most 65536 a face has at most 3 * 2^32 values, which the 64-bit product below
    // holds.
    j.cube.n = static_cast<int32_t>(integerValue(env, o.Get("n"), what + ".n", 1, 65536));
    const Napi::Array faces = arrayValue(env, o.Get("faces"), what + ".faces");
    if (faces.Length() != 6) throw Napi::RangeError::New(env, what + ".faces must hold six faces");
    const int64_t faceValues = int64_t{3} * j.cube.n * j.cube.n;
    for (uint32_t f = 0; f < 6; ++f) {
      const Typed<float> face = floatsValue(env, faces.Get(f), what + ".faces[" + std::to_string(f) + "]");
      needElements(env, face, faceValues, what + ".faces[" + std::to_string(f) + "]");
      j.cube.faces[f] = face.data;
      // Faces are only read, so the same array may be given for several of them.
      ranges.read(face.data, faceValues * 4);
      d.holds.push_back(face.value);
    }
    j.w = static_cast<int32_t>(integerValue(env, o.Get("width"), what + ".width", 1, INT32_MAX));
    j.h = static_cast<int32_t>(integerValue(env, o.Get("height"), what + ".height", 1, INT32_MAX));
    const Typed<double> st = doublesValue(env, o.Get("st"), what + ".st");
    const Typed<double> ct = doublesValue(env, o.Get("ct"), what + ".ct");
    const Typed<double> cp = doublesValue(env, o.Get("cosPhi"), what + ".cosPhi");
    const Typed<double> sp = doublesValue(env, o.Get("sinPhi"), what + ".sinPhi");
    needElements(env, st, j.h, what + ".st");
    needElements(env, ct, j.h, what + ".ct");
    needElements(env, cp, j.w, what + ".cosPhi");
    needElements(env, sp, j.w, what + ".sinPhi");
    const Typed<float> out = floatsValue(env, o.Get("out"), what + ".out");
    const int64_t outValues = int64_t{3} * j.w * j.h;
    needElements(env, out, outValues, what + ".out");
    j.st = st.data;
    j.ct = ct.data;
    j.cosPhi = cp.data;
    j.sinPhi = sp.data;
    j.out = out.data;
    for (const Typed<double>* t : {&st, &ct}) ranges.read(t->data, int64_t{8} * j.h);
    for (const Typed<double>* t : {&cp, &sp}) ranges.read(t->data, int64_t{8} * j.w);
    ranges.written(out.data, outValues * 4);
    for (const Napi::Value& v : {st.value, ct.value, cp.value, sp.value, out.value}) d.holds.push_back(v);
    rows.add(j.h);
    jobs.push_back(j);
  }
  checkRowCount(env, rows);
  ranges.check(env);
  d.task = std::make_unique<LatLongTask>(std::move(jobs));
  return d;
}

// ---- Bad texels ----

class BadTexelsTask final : public Task {
 public:
  // The pointers are borrowed and were checked against texels by decodeBadTexels.
  BadTexelsTask(const float* data, int64_t texels, double* count) : data_(data), texels_(texels), count_(count) {}
  void run(Progress& p) override {
    constexpr int64_t kSlice = 1 << 16;
    // Rounds up so that a partial slice counts: 150000 texels make 3 slices, 0 texels make none
    // and the count becomes 0.
    const int64_t slices = (texels_ + kSlice - 1) / kSlice;
    std::atomic<int64_t> bad{0};
    // The cast fits: texels is at most INT32_MAX * 4096, and a slice holds 65536, so there are far
    // fewer slices than INT32_MAX.
    runRows(static_cast<int32_t>(slices), true, [&](int32_t s) {
      // After a stop the remaining slices are skipped, so the count stored at the end covers just
      // those that ran.
      if (p.stopRequested()) return;
      const int64_t end = std::min(texels_, (s + 1) * kSlice);
      // Counted locally and added once per slice, so the threads do not contend for the atomic at
      // every texel.
      int64_t n = 0;
      for (int64_t t = s * kSlice; t < end; ++t) {
        const float* v = data_ + 3 * t;
        // NaN fails every comparison, so `>= 0` and `< Infinity` catch it too.
        bool good = true;
        // Negative zero passes, since -0 >= 0 holds. One bad channel is enough, and a texel with
        // three bad ones still counts once.
        for (int c = 0; c < 3; ++c) good = good && v[c] >= 0.0f && v[c] < INFINITY;
        n += good ? 0 : 1;
      }
      // Relaxed order is enough: the additions commute, and no other data is published through
      // this counter.
      bad.fetch_add(n, std::memory_order_relaxed);
    });
    *count_ = static_cast<double>(bad.load());
  }

 private:
  const float* data_;
  int64_t texels_;
  double* count_;
};

// data (Float32Array of RGB), texels, count (Float64Array of 1: the texels
// with a NaN, infinite or negative value)
Decoded decodeBadTexels(const Napi::CallbackInfo& info, size_t at) {
  Napi::Env env = info.Env();
  const Typed<float> data = floatsValue(env, info[at], "data");
  const int64_t texels = integerValue(env, info[at + 1], "texels", 0, int64_t{INT32_MAX} * 4096);
  const Typed<double> count = doublesValue(env, info[at + 2], "count");
  // Three values per texel: 100 texels need 300 floats, which are 1200 bytes in the range below.
  needElements(env, data, texels * 3, "data");
  needElements(env, count, 1, "count");
  Ranges ranges;
  ranges.read(data.data, texels * 12);
  ranges.written(count.data, 8);
  ranges.check(env);
  Decoded d;
  d.holds = {data.value, count.value};
  d.task = std::make_unique<BadTexelsTask>(data.data, texels, count.data);
  return d;
}

}  // namespace

// Each decoder is a template argument and reads its arguments from `at` on, so it does not depend
// on how many arguments come before its own. A new function needs a Task, a decoder of this shape
// and a line here.
void addFormatFunctions(Napi::Env env, Napi::Object exports) {
  addPair<decodeDecodeHdr>(env, exports, "decodeHdr");
  addPair<decodeEncodeFiles>(env, exports, "encodeFiles");
  addPair<decodePreviews>(env, exports, "previews");
  addPair<decodeCubeToLatLong>(env, exports, "cubeToLatLong");
  addPair<decodeBadTexels>(env, exports, "badTexels");
}

}  // namespace napi
}  // namespace orbisene
