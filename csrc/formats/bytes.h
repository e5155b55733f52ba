// A growing byte buffer on malloc, so that a finished file can be handed to
// its reader without a copy (release(), then free()). Nothing here throws: a
// failed allocation returns false or null and leaves the buffer as it was.
#ifndef ORBISENE_FORMATS_BYTES_H
#define ORBISENE_FORMATS_BYTES_H

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace orbisene {
namespace formats {

class Bytes {
 public:
  Bytes() = default;
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  ~Bytes() { std::free(data_); }

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

  // Room for at least `bytes` in all, kept on later growth.
  bool reserve(size_t bytes) {
    if (bytes <= capacity_) return true;
    void* p = std::realloc(data_, bytes);
    if (p == nullptr) return false;
    data_ = static_cast<uint8_t*>(p);
    capacity_ = bytes;
    return true;
  }

  // `bytes` more at the end, their contents unset; null without memory.
  uint8_t* extend(size_t bytes) {
    if (bytes > SIZE_MAX - size_) return nullptr;
    const size_t need = size_ + bytes;
    if (need > capacity_) {
      size_t grown = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
      if (grown < need) grown = need;
      if (!reserve(grown) && !reserve(need)) return nullptr;
    }
    uint8_t* at = data_ + size_;
    size_ = need;
    return at;
  }

  bool append(const void* bytes, size_t count) {
    uint8_t* at = extend(count);
    if (at == nullptr) return false;
    if (count > 0) std::memcpy(at, bytes, count);
    return true;
  }

  // Drops bytes from the end (count at most size()).
  void shrinkBy(size_t count) { size_ -= count; }

  // Hands the memory over (free() it); the buffer is empty afterwards.
  uint8_t* release() {
    uint8_t* p = data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return p;
  }

  // Frees the memory; the buffer is empty afterwards.
  void clear() { std::free(release()); }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Writes a new file (it must not exist yet) with `size` bytes; 0, or the
// errno of what failed (ECANCELED when `stop` returned true between two
// slices of the writing: a file of hundreds of megabytes takes a while). The
// file is not flushed to the disk: the caller does that for many at once.
template <typename Stop>
int writeNewFile(const char* path, const uint8_t* data, size_t size, Stop stop) {
  constexpr size_t kSlice = size_t{16} << 20;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int err = 0;
  for (size_t done = 0; done < size;) {
    if (stop()) {
      err = ECANCELED;
      break;
    }
    const size_t want = size - done < kSlice ? size - done : kSlice;
    const ssize_t n = ::write(fd, data + done, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

inline int writeNewFile(const char* path, const uint8_t* data, size_t size) {
  return writeNewFile(path, data, size, [] { return false; });
}

}  // namespace formats
}  // namespace orbisene

#endif  // ORBISENE_FORMATS_BYTES_H
