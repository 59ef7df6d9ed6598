#include "service/screenshot_lock.h"

namespace pallix {

std::mutex& screenshotLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace pallix
