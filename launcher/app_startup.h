#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/endpoints.h"

namespace zv::ui {

// The pauses between attempts to start the window toolkit: four attempts at most.
inline constexpr std::chrono::milliseconds CLIENT_CACHE_RETRY_DELAYS[] = {
    std::chrono::milliseconds(500), std::chrono::milliseconds(1000),
    std::chrono::milliseconds(2000)};

// What `launch` calls; tests replace any of them. Empty members are the real ones.
struct LaunchPieces {
    // Runs the window toolkit with the page callback until its loop returns; answers the
    // loop's status.
    std::function<int()> start_ui;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<void(const std::string&)> write_stderr;
    // True when a staged update was handed over (the process then ends at once).
    std::function<bool()> resume_pending_update;
    std::function<int()> smoke_test;
    // The toolkit's per-user client cache as a lower-case, slash-separated path fragment. Qt
    // unpacks no desktop client, so by default no error points into one.
    std::string client_cache_fragment;
};

// The process entry: working directory, log, environment, self-check, a staged update's
// hand-over, then the window. Answers the exit status; errors before the window are raised.
int launch(const std::vector<std::string>& arguments, LaunchPieces pieces = {});

// True when `launch` logged the error that escaped it (main then only reports it on stderr).
bool startup_error_already_logged();

// Creates the launcher-data folder and makes it the working directory.
void prepare_process_workdir();
void setup_logging();
// The self-check of a packaged build: "smoke-ok" on standard output and 0, or raises.
int run_packaged_smoke_test();

// The file name, the second file name and the message of an error, blanks between.
std::string error_path_text(const std::exception& error);
bool is_ui_client_cache_error(const std::exception& error, const std::string& cache_fragment);
std::string format_ui_client_cache_error(const std::exception& error);
void show_startup_error_message(const std::string& title, const std::string& message,
                                const std::function<void(const std::string&)>& write_stderr);
// True when the toolkit ran and returned; false after the last attempt on a locked cache.
bool run_ui_with_client_cache_retries(const LaunchPieces& pieces);

// Reads the endpoints file named by ZARUVAVIVEDIZ_ENDPOINTS, when set; raises on a bad one.
net::Endpoints startup_endpoints();

// The page callback's connectivity probe, on a worker so the window never waits for it; the
// answer is only logged. `probe` defaults to the facade's check.
void start_connectivity_probe(std::function<bool()> probe = {});

}  // namespace zv::ui
