// The printf-style report helpers: the text a caller receives is the printed
// line, and a line longer than the buffer is cut, never overrun.
#include <gtest/gtest.h>

#include <string>

#include "progress.h"

namespace {

class Recorder final : public orbisene::Progress {
 public:
  void line(const char* text) noexcept override { lines += text; }
  void fail(const char* text) noexcept override { failure = text; }
  std::string lines;
  std::string failure;
};

TEST(Progress, FormsLinesAndFailuresAsPrintfWould) {
  Recorder r;
  orbisene::linef(r, "y=%d %f%%\n", 3, 37.5);
  orbisene::failf(r, "buffer too small :%d:%d\n", 12, 192);
  EXPECT_EQ(r.lines, "y=3 37.500000%\n");
  EXPECT_EQ(r.failure, "buffer too small :12:192\n");
}

TEST(Progress, CutsAnOverlongLine) {
  Recorder r;
  const std::string longText(2000, 'x');
  orbisene::linef(r, "%s", longText.c_str());
  EXPECT_EQ(r.lines, std::string(511, 'x'));
}

TEST(Progress, QuietNeverStops) {
  orbisene::QuietProgress q;
  orbisene::Progress& p = q;
  p.row(0, 1);
  p.line("ignored");
  EXPECT_FALSE(p.stopRequested());
}

}  // namespace
