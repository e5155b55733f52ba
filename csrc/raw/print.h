// The raw functions' printer: their messages and the kernels' reports go to
// the host's stdout as printed lines. Every line is flushed at once, so it
// arrives in order with the host's own output and shows up live in a log.
#ifndef ORBISENE_RAW_PRINT_H
#define ORBISENE_RAW_PRINT_H

#include <cstdint>
#include <cstdio>

#include "../core/progress.h"

namespace orbisene {

template <typename... Args>
inline void say(const char* format, Args... args) {
  std::printf(format, args...);
  std::fflush(stdout);
}

inline void say(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// The kernels' reports as the raw functions print them: a row's line carries
// its percentage formed in float32, as it always has.
class PrintedProgress final : public Progress {
 public:
  void row(int32_t row, int32_t rows) noexcept override {
    say("y=%d %f%%\n", row, static_cast<double>((static_cast<float>(row) * 100.0f) / static_cast<float>(rows)));
  }
  void line(const char* text) noexcept override { say(text); }
  void fail(const char* text) noexcept override { say(text); }
};

}  // namespace orbisene

#endif  // ORBISENE_RAW_PRINT_H
