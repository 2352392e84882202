/*
 * Calls getrandom until the buffer is full, since one call may return fewer bytes than asked.
 */
#include "random.h"

#include <cerrno>
#include <cstring>

#include <sys/random.h>

namespace ze::engine {

bool systemRandom(uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = getrandom(buffer + done, length - done, 0);
    if (n < 0) {
      // An interrupted call is repeated, keeping the bytes already read.
      if (errno == EINTR) continue;
      std::memset(buffer, 0, length);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace ze::engine
