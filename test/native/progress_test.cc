// The printf-style report helpers: the text a caller receives is the printed
// line, and a line longer than the buffer is cut, never overrun.
#include <gtest/gtest.h>

#include <string>

#include "progress.h"

namespace {

// Keeps what the report helpers hand over. Lines are appended, so several calls run together in
// one string, while a failure replaces the one before it. Both are copied, so the text need not
// outlive the call.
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

// Of the 2000 characters 511 arrive, which with the terminating zero makes 512.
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

// The kernels under another Progress than the printer: the rows the printer
// prints in the same order, the same bits, nothing on stdout; a stop leaves
// the rows not begun.
#include <cstring>
#include <vector>

#include "../../csrc/raw/print.h"
#include "diffuse.h"
#include "pool.h"
#include "prefilter.h"

namespace {

// Records the rows a kernel reports, in call order. It takes no lock, so calls to row must not
// overlap.
class Rows final : public orbisene::Progress {
 public:
  explicit Rows(int32_t stopAfter = -1) : stopAfter_(stopAfter) {}
  void row(int32_t y, int32_t rows) noexcept override {
    seen.push_back(y);
    total = rows;
  }
  // Strictly greater: with stopAfter 5 the report of row 5 does not stop and that of row 6 does,
  // so row 6 stays unwritten only if the kernel asks after reporting it and before writing it. The
  // default -1 never stops, and back() needs the check for empty.
  bool stopRequested() noexcept override { return stopAfter_ >= 0 && !seen.empty() && seen.back() > stopAfter_; }
  std::vector<int32_t> seen;
  int32_t total = 0;

 private:
  int32_t stopAfter_;
};

std::vector<float> rampMap(int32_t w, int32_t h) {
  std::vector<float> m(static_cast<size_t>(w) * h * 3);
  // Positive values from 0.25 to 1.21 that repeat every 97 floats. The period does not divide a
  // row of 96 or 48 floats, so neighbouring rows differ.
  for (size_t k = 0; k < m.size(); ++k) m[k] = 0.25f + static_cast<float>(k % 97) * 0.01f;
  return m;
}

using Kernel = void (*)(const float*, int32_t, int32_t, float*, int32_t, orbisene::Progress*);

// p null: the raw functions' printer.
void prefilterWith(const float* in, int32_t w, int32_t h, float* out, int32_t bytes, orbisene::Progress* p) {
  orbisene::PrintedProgress printed;
  orbisene::prefilterSpecular(in, w, h, 0.4f, out, bytes, bytes, p != nullptr ? *p : printed);
}

void diffuseWith(const float* in, int32_t w, int32_t h, float* out, int32_t bytes, orbisene::Progress* p) {
  orbisene::PrintedProgress printed;
  orbisene::convolveDiffuse(in, w, h, out, bytes, 1.0f, bytes, p != nullptr ? *p : printed);
}

TEST(KernelProgress, QuietFormGivesThePrintedBitsAndRowsAndPrintsNothing) {
  for (Kernel kernel : {&prefilterWith, &diffuseWith}) {
    const int32_t w = 32, h = 16, bytes = w * h * 12;
    const std::vector<float> in = rampMap(w, h);
    std::vector<float> printed(in.size()), quiet(in.size());
    testing::internal::CaptureStdout();
    kernel(in.data(), w, h, printed.data(), bytes, nullptr);
    const std::string lines = testing::internal::GetCapturedStdout();
    Rows rows;
    testing::internal::CaptureStdout();
    kernel(in.data(), w, h, quiet.data(), bytes, &rows);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(std::memcmp(printed.data(), quiet.data(), printed.size() * 4), 0);
    // Fatal on a mismatch, since the next line indexes seen up to h - 1.
    ASSERT_EQ(rows.seen.size(), static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y) EXPECT_EQ(rows.seen[y], y);
    EXPECT_EQ(rows.total, h);
    // Row 15 of 16 is 15 * 100 / 16 = 93.75, printed with six decimals.
    EXPECT_NE(lines.find("y=15 93.750000%\n"), std::string::npos);
  }
}

TEST(KernelProgress, AStopLeavesTheRowsNotBegunUnwritten) {
  // On one thread no later row can already be under way when the stop is requested, so the edge
  // between written and unwritten rows is exact.
  orbisene::setThreadLimit(1);
  for (Kernel kernel : {&prefilterWith, &diffuseWith}) {
    const int32_t w = 16, h = 16, bytes = w * h * 12;
    const std::vector<float> in = rampMap(w, h);
    // The inputs are all positive, so -1 marks a float the kernel has not written.
    std::vector<float> out(in.size(), -1.0f);
    Rows rows(5);
    kernel(in.data(), w, h, out.data(), bytes, &rows);
    EXPECT_NE(out[5 * w * 3], -1.0f);
    for (size_t k = 6 * w * 3; k < out.size(); ++k) ASSERT_EQ(out[k], -1.0f) << k;
  }
  orbisene::setThreadLimit(0);
}

}  // namespace
