// memscan.h - looks for a secret in the memory of a process (this one, or a
// child such as the xbqmsim a test started), to show that no copy of a
// password outlived its use.
//
// The secret is handed over masked (every byte XORed with `key`), so that
// the caller's copy of it, and the scan's own buffers, are never what is
// found. Every writable mapping is read through /proc/PID/mem, freed heap
// memory included; the reserved regions of the sanitizers (larger than
// 1 GiB) are skipped.
#ifndef XBM_TESTING_MEMSCAN_H
#define XBM_TESTING_MEMSCAN_H

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

namespace xbmtest {

// A random secret of `n` printable bytes, masked with `key`.
std::string MaskedSecret(size_t n, uint8_t key);
// Writes the unmasked secret into `out` (n bytes); the caller wipes it.
void Unmask(const std::string& masked, uint8_t key, char* out);

// How many times the writable memory of `pid` holds the secret; -1 when the
// memory cannot be read.
int CountInMemory(pid_t pid, const std::string& masked, uint8_t key);

}  // namespace xbmtest

#endif  // XBM_TESTING_MEMSCAN_H
