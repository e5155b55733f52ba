#include "cubes.h"

#include <pthread.h>

#include <memory>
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
    // Repeated values are dropped, and last_ outlives setShare, so reported progress only rises
    // from job to job.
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
  const auto shareOf = [&](int64_t own) {
    share.setShare(static_cast<int32_t>(before * total / (texels > 0 ? texels : 1)),
                   static_cast<int32_t>(own * total / (texels > 0 ? texels : 1)));
    before += own;
  };
  // The mirror-sharp levels: the split map resampled.
  const auto mirror = [](const CubeJob& job) { return job.kind == CubeKind::kSpecular && job.roughness <= 0.0f; };
  for (int32_t k = 0; k < jobCount; ++k) {
    CubeJob& job = jobs[k];
    if (!mirror(job)) continue;
    job.pairs = 0;
    shareOf(int64_t{6} * job.size * job.size);
    if (!resampleCube(split, job.size, job.out, share)) return false;
  }
  // Every other cube and every list of directions in one run of the pool,
  // the same rows as each alone: the few slow rows of small cubes at wide
  // lobes then run beside the large cubes' many rows.
  const auto weightingOf = [](CubeKind kind) {
    return kind == CubeKind::kIrradiance ? Weighting::kIrradiance : Weighting::kSpecular;
  };
  std::unique_ptr<CubeTexels[]> cubes(new (std::nothrow) CubeTexels[static_cast<size_t>(jobCount)]);
  std::unique_ptr<DirectionList[]> lists(
      new (std::nothrow) DirectionList[static_cast<size_t>(jobCount) + static_cast<size_t>(others.directionCount)]);
  if (!cubes || !lists) return false;
  int32_t listCount = 0;
  int64_t filtered = 0;
  for (int32_t k = 0; k < jobCount; ++k) {
    CubeJob& job = jobs[k];
    if (mirror(job)) continue;
    job.pairs = 0;
    if (!cubes[k].prepare(job.size)) return false;
    lists[listCount++] = cubes[k].list(weightingOf(job.kind), job.roughness, &job.pairs);
    filtered += int64_t{6} * job.size * job.size;
  }
  for (int32_t k = 0; k < others.directionCount; ++k) {
    DirectionJob& job = others.directions[k];
    job.pairs = 0;
    DirectionList& l = lists[listCount++];
    l.weighting = weightingOf(job.kind);
    l.roughness = job.roughness;
    l.dirs = job.dirs;
    l.count = job.count;
    l.out = job.out;
    l.pairs = &job.pairs;
    filtered += job.count;
  }
  shareOf(filtered);
  if (listCount > 0 && !filterDirectionsTogether(pyramid, lists.get(), listCount, share)) return false;
  for (int32_t k = 0; k < jobCount; ++k) {
    if (!mirror(jobs[k])) cubes[k].scatter(jobs[k].out);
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

// The pyramid (gigabytes at the largest sizes, a quarter of a second to unmap
// on one thread) goes back to the system on every thread, then is freed.
void* freeWork(void* work) {
  Work* w = static_cast<Work*>(work);
  w->pyramid.releasePages();
  delete w;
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
  // A stopped call returns at once: its pyramid is freed on a thread of its own.
  pthread_t thread;
  if (!ok && progress.stopRequested() && pthread_create(&thread, nullptr, &freeWork, work) == 0) {
    pthread_detach(thread);
  } else {
    freeWork(work);
  }
  return ok;
}

}  // namespace filter
}  // namespace orbisene
