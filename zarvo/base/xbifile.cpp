#include "zarvo/base/xbifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zarvo/base/xbifmt.h"

namespace zarvo {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Error openRegularFile(const std::string& path, UniqueFd* out) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer; a regular file
  // reads the same with it, and it is cleared below all the same.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return Error::Message(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::Message(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Error::Message("not a regular file");
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Error::Message(std::strerror(errno));
  }
  *out = std::move(fd);
  return {};
}

Error readRegularFile(const std::string& path, size_t maxBytes, Secret* out) {
  out->clear();
  UniqueFd fd;
  if (Error err = openRegularFile(path, &fd); err.failed()) {
    return Error::Message(Format("open %s: %v", path, err));
  }
  Error tooLarge = Error::Message(Format("read %s: larger than %d bytes", path, maxBytes));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return Error::Message(Format("read %s: %s", path, std::strerror(errno)));
  }
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) return tooLarge;
  // Sized once from the length, so that no reallocation moves the bytes; one
  // byte more shows a file that grew past the limit since.
  out->resize(static_cast<size_t>(st.st_size) + 1);
  size_t got = 0;
  while (got < out->size()) {
    const ssize_t n = ::read(fd.get(), out->data() + got, out->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      out->clear();
      return Error::Message(Format("read %s: %s", path, std::strerror(e)));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > maxBytes) {
    out->clear();
    return tooLarge;
  }
  out->resize(got);
  return {};
}

}  // namespace zarvo
