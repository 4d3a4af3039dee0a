#pragma once

#include <exception>

#include "net/endpoints.h"

namespace zv::ui {

// The window module's file, beside the executable, and its one entry.
inline constexpr char WINDOW_MODULE_FILE[] = "zaruvavivediz-window.so";
inline constexpr char WINDOW_ENTRY_NAME[] = "zaruvavivediz_run_window";

// What the start-up program hands the window. The entry returns only when the window could not
// run, with the reason in `error`; once the window ran, the process ends inside it.
struct WindowEntryCall {
    // First, where a module of another release still finds them: the executable's version and
    // the module file it loaded.
    const char* launcher_version = nullptr;
    const char* module_path = nullptr;
    const net::Endpoints* endpoints = nullptr;
    std::exception_ptr error;
};

using WindowEntry = void (*)(WindowEntryCall*);

}  // namespace zv::ui

extern "C" void zaruvavivediz_run_window(zv::ui::WindowEntryCall* call) noexcept;
