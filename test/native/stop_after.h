// A caller that asks a kernel to stop once it has been asked `polls` times,
// and counts how often it was asked: how the tests see that a long pass
// looks at its stop request between rows, without a clock.
#ifndef ORBISENE_TEST_STOP_AFTER_H_
#define ORBISENE_TEST_STOP_AFTER_H_

#include <atomic>
#include <cstdint>

#include "progress.h"

namespace orbisene_test {

class StopAfter final : public orbisene::Progress {
 public:
  explicit StopAfter(int64_t polls) : left_(polls) {}
  bool stopRequested() noexcept override {
    asked_.fetch_add(1);
    return left_.fetch_sub(1) <= 0;
  }
  int64_t asked() const { return asked_.load(); }

 private:
  std::atomic<int64_t> left_;
  std::atomic<int64_t> asked_{0};
};

}  // namespace orbisene_test

#endif  // ORBISENE_TEST_STOP_AFTER_H_
