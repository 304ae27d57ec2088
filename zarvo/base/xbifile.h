// Files that the configuration names, opened as a careful reader opens them.
//
// A configured path may name anything: a FIFO without a writer (opening it
// for reading blocks for ever), a terminal, or a device such as /dev/zero or
// /dev/urandom whose reads never end. These functions take only regular
// files, find that out without blocking, and never read more than the caller
// allows.
//
// Every function here may be called from any thread.
#ifndef ZARVO_XBIFILE_H
#define ZARVO_XBIFILE_H

#include <cstddef>
#include <string>

#include "zarvo/base/xbierror.h"
#include "zarvo/base/xbisecret.h"

namespace zarvo {

// A file descriptor, closed when its owner goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  // Gives up ownership: the caller closes the descriptor.
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Opens `path` for reading when it is a regular file. The error's text is
// the reason alone: the system's ("No such file or directory"), or "not a
// regular file" for anything else that the path names.
[[nodiscard]] Error openRegularFile(const std::string& path, UniqueFd* out);

// Reads the whole regular file `path` into `*out`, when it holds at most
// `maxBytes`. `*out` is a Secret, so that the bytes of a private key are
// wiped wherever they were. Error texts: "open PATH: REASON" (see
// openRegularFile), "read PATH: REASON" and "read PATH: larger than N
// bytes".
[[nodiscard]] Error readRegularFile(const std::string& path, size_t maxBytes, Secret* out);

}  // namespace zarvo

#endif  // ZARVO_XBIFILE_H
