#pragma once

#include "base/process.h"

namespace zv::gamelib {

// The start setting that keeps a child's console window hidden on Windows; elsewhere there is
// no console to hide and the setting changes nothing.
inline void hide_child_console(ProcessCommand& invocation) { invocation.hide_console = true; }

}  // namespace zv::gamelib
