/*
 * Counts the copies of a secret in a process by comparing its memory with the masked form, one
 * XORed byte at a time. MaskedSecret and Unmask give a test the secret and its plain form;
 * CountInMemory takes the address ranges from WritableRegions and reads them through /proc, which
 * needs permission to read that process's memory. The target is not paused, so the count reflects
 * each chunk at the moment it is read.
 */
#include "memscan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace xbmtest {

std::string MaskedSecret(size_t n, uint8_t key) {
  std::random_device rd;
  std::mt19937 rng(rd());
  std::string masked(n, '\0');
  const char* alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (char& c : masked) c = static_cast<char>(alphabet[rng() % 62] ^ key);
  return masked;
}

void Unmask(const std::string& masked, uint8_t key, char* out) {
  // XOR with the same key undoes the mask; no terminator is written.
  for (size_t i = 0; i < masked.size(); ++i) out[i] = static_cast<char>(masked[i] ^ key);
}

namespace {

struct Region {
  uint64_t from, to;
};

std::vector<Region> WritableRegions(pid_t pid) {
  std::vector<Region> out;
  const std::string maps = "/proc/" + std::to_string(pid) + "/maps";
  FILE* f = std::fopen(maps.c_str(), "r");
  if (f == nullptr) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    uint64_t from = 0, to = 0;
    char perms[5] = {};
    if (std::sscanf(line, "%" SCNx64 "-%" SCNx64 " %4s", &from, &to, perms) != 3) continue;
    if (perms[0] != 'r' || perms[1] != 'w') continue;
    if (to - from > (uint64_t{1} << 30)) continue;  // a sanitizer's reserved space
    if (std::strstr(line, "[vvar]") != nullptr || std::strstr(line, "[vsyscall]") != nullptr) {
      continue;
    }
    out.push_back({from, to});
  }
  std::fclose(f);
  return out;
}

}  // namespace

int CountInMemory(pid_t pid, const std::string& masked, uint8_t key) {
  const std::string mem = "/proc/" + std::to_string(pid) + "/mem";
  const int fd = ::open(mem.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const std::vector<Region> regions = WritableRegions(pid);
  const size_t n = masked.size();
  std::vector<uint8_t> chunk(1 << 20);
  int found = 0;
  for (const Region& r : regions) {
    // Chunks overlap by n - 1 bytes so that a secret across two is seen.
    for (uint64_t at = r.from; at < r.to;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), r.to - at));
      const ssize_t got = ::pread(fd, chunk.data(), want, static_cast<off_t>(at));
      if (got <= 0) break;
      // The first byte found with memchr, the rest compared masked, so that
      // no buffer of the scan ever holds the secret itself.
      const auto first = static_cast<uint8_t>(masked[0] ^ key);
      const uint8_t* p = chunk.data();
      const uint8_t* end = chunk.data() + got;
      while (end - p >= static_cast<ptrdiff_t>(n)) {
        // Only starts that leave room for the whole secret are searched: 100 bytes left and n = 16
        // give 85 of them.
        p = static_cast<const uint8_t*>(
            std::memchr(p, first, static_cast<size_t>(end - p) - n + 1));
        if (p == nullptr) break;
        size_t k = 1;
        while (k < n && static_cast<uint8_t>(p[k] ^ key) == static_cast<uint8_t>(masked[k])) ++k;
        if (k == n) ++found;
        ++p;
      }
      // At the region's end the loop must stop here: stepping back n - 1 bytes would otherwise
      // read the same tail for ever.
      if (static_cast<size_t>(got) < want || at + static_cast<uint64_t>(got) >= r.to) break;
      // The n - 1 shared bytes are too few for a whole match, so none is counted twice.
      at += static_cast<uint64_t>(got) - (n - 1);
    }
  }
  ::close(fd);
  return found;
}

}  // namespace xbmtest
