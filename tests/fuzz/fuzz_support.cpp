#include "tests/fuzz/fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace zv::fuzz {

namespace fs = std::filesystem;

const fs::path& scratch_dir() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "zv-fuzz-XXXXXX").string();
        // mkdtemp replaces the X's in the buffer itself, so the path is built from the pattern
        // only after the call.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        // Static because the exit handler captures nothing. It is constructed before the handler
        // is registered, so at exit the handler runs while the path still exists. An abort skips
        // exit handlers, so after a finding the folder stays on disk.
        static const fs::path made(pattern);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(made, ec);
        });
        return made;
    }();
    return dir;
}

fs::path bytes_file(const std::uint8_t* data, std::size_t size) {
    static const fs::path path = scratch_dir() / "input";
    write_bytes(path, text_of(data, size));
    return path;
}

// Two users of one name share the folder: the second call wipes what the first still holds.
fs::path fresh_dir(const std::string& name) {
    const fs::path dir = scratch_dir() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails only at that point still shows in the test
    // below.
    out.close();
    if (!out) throw std::runtime_error("cannot write the fuzz input");
}

void finding(const std::string& what) {
    std::fprintf(stderr, "==fuzz finding== %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();  // libFuzzer's handler writes the input out
}

// Other error codes pass without effect, so a caller can hand over the code of whatever failure it
// met.
void finding_if_name_refused(int code, const std::string& what) {
    if (code == ENAMETOOLONG)
        finding("a name the file system cannot take got past the checks: " + what);
}

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds of the steady clock after which the running input is over its bound; 0: none;
// OVER: the watchdog has claimed the running input as a finding.
constexpr std::int64_t OVER = -1;
// The input's thread and the watchdog both swap this value atomically, and whichever takes the
// positive deadline out first decides who reports.
std::atomic<std::int64_t> deadline{0};
std::atomic<std::int64_t> bound_ms{0};

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

[[noreturn]] void over_bound() {
    finding("one input ran longer than " + std::to_string(bound_ms.load()) + " ms");
}

// The static initializer starts one thread for the whole process, however many bounds are made; it
// is detached and loops until the process ends.
void start_watchdog() {
    static const bool started = [] {
        std::thread([] {
            for (;;) {
                // An overrun is noticed up to about 20 ms late; an input that ends within that gap
                // is caught by the destructor of TimeBound.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                std::int64_t until = deadline.load();
                // Claimed first, so the input cannot end and the next one start while the
                // report is made: libFuzzer keeps whichever input is running at the abort.
                if (until > 0 && now_ns() > until && deadline.compare_exchange_strong(until, OVER))
                    over_bound();
            }
        }).detach();
        return true;
    }();
    (void)started;
}

}  // namespace

TimeBound::TimeBound(std::chrono::milliseconds limit) {
    start_watchdog();
    // Stored before the deadline, so a watchdog that sees the new deadline also prints the limit
    // belonging to it.
    bound_ms = limit.count();
    deadline = now_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
}

TimeBound::~TimeBound() {
    // Taking the deadline out and reading it in one step settles the race: once 0 is stored, the
    // watchdog's compare-exchange on the old value fails.
    const std::int64_t until = deadline.exchange(0);
    // The watchdog is reporting this input: stay inside it until the abort ends the process.
    if (until == OVER)
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    // An input that ended over its bound before the watchdog looked is reported here.
    if (now_ns() > until) over_bound();
}

std::string fetched_bytes(std::int64_t size) {
    // A negative size gives an empty string; cast directly, -1 would become the largest size_t.
    return std::string(static_cast<std::size_t>(std::max<std::int64_t>(0, size)), 'z');
}

namespace {

// Files the stand-in writes at most: a plan of larger files is a plan, not something to fill.
constexpr std::int64_t MAX_FETCHED = 1 << 20;

// The absolute, normal form of a path with the symbolic links of its existing folders
// followed: where a write to it would land.
fs::path landing_place(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec).lexically_normal();
    // Only the parent is resolved, so a link as the last name is judged by where the link itself
    // lies, as a rename onto it would replace it.
    const fs::path parent = fs::weakly_canonical(absolute.parent_path(), ec);
    return ec ? absolute : parent / absolute.filename();
}

// Compares whole path steps, not characters: "/r/mc2/a" is not within "/r/mc", though the text
// begins alike. The folder counts as within itself.
bool within(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // the trailing step of "a/b/"
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// What a snapshot keeps of an entry: its kind and, for a file, its bytes; a link, its target.
std::string state_of(const fs::directory_entry& entry) {
    std::error_code ec;
    // The link itself is examined, not its target, so a file swapped for a link to equal bytes
    // still shows as a change.
    const auto status = entry.symlink_status(ec);
    if (fs::is_symlink(status)) return "link:" + fs::read_symlink(entry.path(), ec).string();
    if (fs::is_directory(status)) return "folder";
    if (!fs::is_regular_file(status)) return "other";
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return "file:" + bytes;
}

}  // namespace

Sandbox::Sandbox(const std::string& name, std::vector<std::string> writable)
    : _root(fresh_dir(name)) {
    for (const auto& relative : writable) {
        fs::create_directories(_root / relative);
        // Resolved after creation because landing_place() resolves parents too; if the temporary
        // folder is reached through a link, unresolved paths would never match.
        _writable.push_back(fs::weakly_canonical(_root / relative));
    }
}

void Sandbox::player_file(const std::string& relative, const std::string& bytes) const {
    write_bytes(_root / relative, bytes);
}

bool Sandbox::writable(const fs::path& path) const {
    const fs::path place = landing_place(path);
    for (const auto& folder : _writable)
        if (within(place, folder)) return true;
    return false;
}

std::map<std::string, std::string> Sandbox::snapshot() const {
    std::map<std::string, std::string> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(_root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        const fs::path path =
            fs::weakly_canonical(it->path().parent_path(), entry_ec) / it->path().filename();
        bool inside = false;
        for (const auto& folder : _writable) inside = inside || within(path, folder);
        if (inside) {
            // Writable subtrees are not descended into. Folders above them are still recorded, so
            // with "builds/pack" writable, "builds" stays in the snapshot.
            if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec))
                it.disable_recursion_pending();
            continue;
        }
        entries[it->path().lexically_relative(_root).generic_string()] = state_of(*it);
    }
    return entries;
}

void Sandbox::seal() { _sealed = snapshot(); }

// The first pass catches entries that went or changed, the second new ones. Without an earlier
// seal() the sealed map is empty, and whatever lies outside counts as new.
void Sandbox::check() const {
    const auto now = snapshot();
    for (const auto& [path, state] : _sealed) {
        auto found = now.find(path);
        // finding() does not return, so the iterator is valid on the next line.
        if (found == now.end()) finding("a file outside the run's folders went: " + path);
        if (found->second != state) finding("a file outside the run's folders changed: " + path);
    }
    for (const auto& [path, state] : now)
        if (!_sealed.count(path)) finding("a file landed outside the run's folders: " + path);
}

std::unique_ptr<AsyncDownloader> Sandbox::downloader(int workers) const {
    auto transfer = [this](DownloadTask& task) {
        if (!writable(task.destination))
            finding("a download aimed outside the run's folders: " + task.destination.string());
        // A task without an expected size gets 16 bytes.
        const std::int64_t size = task.expected_size.value_or(16);
        // An oversized file is a failed download, not a finding; exactly 1048576 bytes is still
        // written.
        if (size < 0 || size > MAX_FETCHED) {
            task.error = "larger than a fuzz run writes";
            return false;
        }
        const fs::path part = task.destination.string() + ".fuzz-part";
        std::error_code ec;
        // The error is not tested here: if the folder is missing, opening the part file fails
        // below.
        fs::create_directories(task.destination.parent_path(), ec);
        {
            // The inner block closes the stream before the rename.
            std::ofstream out(part, std::ios::binary | std::ios::trunc);
            out << fetched_bytes(size);
            if (!out) {
                task.error = "cannot write " + part.string();
                return false;
            }
        }
        fs::rename(part, task.destination, ec);
        // Happens, for example, when the destination is an existing folder; the part file is
        // removed so it does not linger.
        if (ec) {
            fs::remove(part, ec);
            task.error = "cannot put " + task.destination.string() + " in place";
            return false;
        }
        // The stand-in serves the bytes the plan asked for.
        task.verified_digest = task.expected_hash;
        return true;
    };
    return AsyncDownloader::without_network(transfer, DownloadStorageCheck{}, workers);
}

std::function<std::unique_ptr<AsyncDownloader>(int)> Sandbox::downloader_factory() const {
    // The lambda keeps a plain pointer to this sandbox, so the sandbox must not be moved while the
    // factory or its downloaders are in use.
    return [this](int workers) { return downloader(workers); };
}

std::vector<testing::RawZipMember> members_from(FuzzedDataProvider& input) {
    std::vector<testing::RawZipMember> members;
    const int count = input.ConsumeIntegralInRange(0, 12);
    // Stops when the input runs out, since the provider then keeps answering the lowest value of
    // each range.
    for (int m = 0; m < count && input.remaining_bytes() > 0; ++m) {
        testing::RawZipMember member;
        const int steps = input.ConsumeIntegralInRange(1, 6);
        for (int s = 0; s < steps; ++s) {
            // Separators go between steps, so "..", an empty step and "a" become "..//a".
            if (s > 0) member.name += '/';
            switch (input.ConsumeIntegralInRange(0, 4)) {
                case 0:
                    member.name += input.ConsumeRandomLengthString(64);
                    break;
                case 1: {
                    const char c = input.ConsumeIntegral<char>();
                    // A zero character is replaced by 'a', so the repeated run holds no NUL bytes.
                    member.name +=
                        std::string(input.ConsumeIntegralInRange<std::size_t>(1, 300), c ? c : 'a');
                    break;
                }
                case 2:
                    member.name += "..";
                    break;
                case 3:
                    member.name += ".";
                    break;
                default:
                    break;  // an empty step: "a//b"
            }
        }
        if (input.ConsumeBool()) member.name += '/';  // a folder entry
        member.data = input.ConsumeRandomLengthString(256);
        // Values 3 to 7 leave the member plain, so five of the eight choices add no oddity.
        switch (input.ConsumeIntegralInRange(0, 7)) {
            case 0:
                member.encrypted = true;
                break;
            case 1:
                member.declared_size = input.ConsumeIntegral<std::uint32_t>();
                break;
            case 2:
                member.unix_mode = 0120777;  // a symbolic link; the data is its target
                break;
            default:
                break;
        }
        members.push_back(std::move(member));
    }
    return members;
}

}  // namespace zv::fuzz
