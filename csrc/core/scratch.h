// Working memory of a call that says when it could not be had. The addon is
// built without exceptions, so a throwing allocation that fails would abort
// the host; the kernels that need tables test ok() and take their plain path.
#ifndef ORBISENE_SCRATCH_H
#define ORBISENE_SCRATCH_H

#include <cstddef>
#include <cstdlib>
#include <type_traits>

namespace orbisene {

template <typename T>
class Scratch {
  static_assert(std::is_trivial<T>::value, "zero-filled raw memory");

 public:
  Scratch() = default;
  // n zero-initialised elements.
  explicit Scratch(size_t n) { reset(n); }
  ~Scratch() { std::free(data_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  void reset(size_t n) {
    std::free(data_);
    size_ = n;
    // calloc refuses a count whose byte size overflows.
    data_ = n == 0 ? nullptr : static_cast<T*>(std::calloc(n, sizeof(T)));
  }
  void swap(Scratch& other) noexcept {
    T* d = data_;
    data_ = other.data_;
    other.data_ = d;
    const size_t n = size_;
    size_ = other.size_;
    other.size_ = n;
  }
  bool ok() const { return size_ == 0 || data_ != nullptr; }
  size_t size() const { return size_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace orbisene

#endif  // ORBISENE_SCRATCH_H
