#include "support/thread_name.hpp"

#include <pthread.h>

namespace kindrel {

namespace {
constexpr size_t kMaxNameLength = 15;  // the system's bound, without the terminating zero
}  // namespace

void NameThisThread(std::string_view name) {
  const std::string kept(name.substr(0, kMaxNameLength));
  pthread_setname_np(pthread_self(), kept.c_str());
}

std::string ThisThreadName() {
  char name[kMaxNameLength + 1] = {0};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

}  // namespace kindrel
