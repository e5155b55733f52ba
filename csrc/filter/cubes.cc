#include "cubes.h"

#include <pthread.h>

#include <new>

#include "cube.h"
#include "evaluate.h"
#include "pyramid.h"

namespace orbisene {
namespace filter {

namespace {

// One job's rows reported as part of all of them.
class Share final : public Progress {
 public:
  Share(Progress& whole, int32_t before, int32_t total) : whole_(whole), before_(before), total_(total) {}
  void row(int32_t row, int32_t rows) noexcept override {
    // Rows of the job scaled to its share of the total.
    const int64_t done = before_ + static_cast<int64_t>(row) * share_ / (rows > 0 ? rows : 1);
    if (done > last_) {
      last_ = done;
      whole_.row(static_cast<int32_t>(done), total_);
    }
  }
  bool stopRequested() noexcept override { return whole_.stopRequested(); }
  void setShare(int32_t before, int32_t share) {
    before_ = before;
    share_ = share;
  }

 private:
  Progress& whole_;
  int32_t before_;
  int32_t total_;
  int32_t share_ = 0;
  int64_t last_ = -1;
};

}  // namespace

namespace {

// The calls' work with a pyramid (and a split) the caller owns.
bool filterWith(Pyramid& pyramid, BrightSplit& alone, const float* rgb, int32_t width, int32_t height, CubeJob* jobs,
                int32_t jobCount, Progress& progress, const OtherJobs& others) {
  // The mirror-sharp level needs only the split map, the rest the pyramid.
  bool levels = others.directionCount > 0;
  for (int32_t k = 0; k < jobCount; ++k) levels |= jobs[k].kind != CubeKind::kSpecular || jobs[k].roughness > 0.0f;
  if (levels ? !pyramid.build(rgb, width, height, progress) : !alone.build(rgb, width, height, progress)) return false;
  const BrightSplit& split = levels ? pyramid.split() : alone;
  // Progress in thousandths, each job weighted by its texels.
  int64_t texels = 0;
  for (int32_t k = 0; k < jobCount; ++k) texels += int64_t{6} * jobs[k].size * jobs[k].size;
  for (int32_t k = 0; k < others.directionCount; ++k) texels += others.directions[k].count;
  int64_t patchTexels = 0;
  for (int32_t k = 0; k < others.patchCount; ++k)
    patchTexels += int64_t{others.patches[k].columns} * others.patches[k].rows;
  texels += patchTexels;
  const int32_t total = 1000;
  Share share(progress, 0, total);
  int64_t before = 0;
  for (int32_t k = 0; k < jobCount; ++k) {
    CubeJob& job = jobs[k];
    const int64_t own = int64_t{6} * job.size * job.size;
    share.setShare(static_cast<int32_t>(before * total / (texels > 0 ? texels : 1)),
                   static_cast<int32_t>(own * total / (texels > 0 ? texels : 1)));
    before += own;
    job.pairs = 0;
    bool ok;
    if (job.kind == CubeKind::kSpecular && job.roughness <= 0.0f) {
      ok = resampleCube(split, job.size, job.out, share);
    } else {
      ok = filterCube(pyramid, job.kind == CubeKind::kIrradiance ? Weighting::kIrradiance : Weighting::kSpecular,
                      job.roughness, job.size, job.out, share, &job.pairs);
    }
    if (!ok) return false;
  }
  for (int32_t k = 0; k < others.directionCount; ++k) {
    DirectionJob& job = others.directions[k];
    share.setShare(static_cast<int32_t>(before * total / (texels > 0 ? texels : 1)),
                   static_cast<int32_t>(job.count * total / (texels > 0 ? texels : 1)));
    before += job.count;
    job.pairs = 0;
    if (!filterDirections(pyramid, job.kind == CubeKind::kIrradiance ? Weighting::kIrradiance : Weighting::kSpecular,
                          job.roughness, job.dirs, job.count, job.out, share, &job.pairs))
      return false;
  }
  if (others.patchCount == 0) return true;
  share.setShare(static_cast<int32_t>(before * total / (texels > 0 ? texels : 1)),
                 static_cast<int32_t>(patchTexels * total / (texels > 0 ? texels : 1)));
  return averagePatches(rgb, width, height, others.patches, others.patchCount, share);
}

struct Work {
  Pyramid pyramid;
  BrightSplit alone;
};

void* freeWork(void* work) {
  delete static_cast<Work*>(work);
  return nullptr;
}

}  // namespace

bool filterCubes(const float* rgb, int32_t width, int32_t height, CubeJob* jobs, int32_t jobCount, Progress& progress,
                 const OtherJobs& others) {
  for (int32_t k = 0; k < others.patchCount; ++k) {
    if (!validPatchGrid(others.patches[k])) return false;
  }
  Work* work = new (std::nothrow) Work;
  if (work == nullptr) return false;
  const bool ok = filterWith(work->pyramid, work->alone, rgb, width, height, jobs, jobCount, progress, others);
  // A stopped call returns at once: its pyramid (gigabytes at the largest
  // sizes, a quarter of a second to unmap) is freed on a thread of its own.
  pthread_t thread;
  if (!ok && progress.stopRequested() && pthread_create(&thread, nullptr, &freeWork, work) == 0) {
    pthread_detach(thread);
  } else {
    delete work;
  }
  return ok;
}

}  // namespace filter
}  // namespace orbisene
