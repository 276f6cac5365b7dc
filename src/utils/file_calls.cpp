/*
 * Keeps one shared, replaceable copy of the platform's file operations.
 */
#include "utils/file_calls.h"

namespace toblix {

FileCalls& ActiveFileCalls() noexcept {
  static FileCalls active = SystemFileCalls();
  return active;
}

}  // namespace toblix
