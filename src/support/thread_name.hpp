#pragma once

#include <string>
#include <string_view>

namespace kindrel {

// Names the calling thread as tools show it (top, ps, gdb, /proc/<pid>/task/*/comm). The system
// keeps 15 characters: a longer name is cut there.
void NameThisThread(std::string_view name);

// The calling thread's name, empty when the system does not tell.
std::string ThisThreadName();

}  // namespace kindrel
