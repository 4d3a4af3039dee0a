#include "gamelib/assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "base/atomic_write.h"
#include "base/digest.h"
#include "base/file_util.h"
#include "base/text.h"
#include "gamelib/asset_index_scan.h"
#include "gamelib/errors.h"
#include "gamelib/outside_json.h"
#include "gamelib/safe_path.h"
#include "gamelib/session.h"
#include "gamelib/transfer.h"
#include "gamelib/version_file.h"
#include "net/file_check.h"
#include "net/parallel.h"

namespace zv::gamelib {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return c - 'a' + 10;
}

// Reads the index as it streams past, keeping only the records; nesting is counted the way
// parse_outside_json counts it. Errors of shape are kept until the text proved to be JSON,
// and each one stands where the tree walk reported it: the objects first, then the flags.
class IndexReader {
public:
    explicit IndexReader(std::string what) : _what(std::move(what)) {}

    bool null() { return scalar(Kind::null); }
    bool boolean(bool value) {
        _bool = value;
        return scalar(Kind::boolean);
    }
    bool number_integer(json::number_integer_t value) {
        _integer = value;
        return scalar(Kind::integer);
    }
    bool number_unsigned(json::number_unsigned_t value) {
        _unsigned = value;
        return scalar(Kind::unsigned_integer);
    }
    bool number_float(json::number_float_t, const std::string&) { return scalar(Kind::other); }
    bool string(std::string& value) {
        _string = &value;
        return scalar(Kind::string);
    }
    bool binary(json::binary_t&) { return scalar(Kind::other); }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool key(std::string& value) {
        // Copied, not moved: the parser keeps its buffer and this one keeps its capacity.
        _key.assign(value);
        return true;
    }
    bool end_object() {
        const Frame frame = _frames.back();
        _frames.pop_back();
        if (frame == Frame::asset) finish_asset();
        return true;
    }
    bool end_array() {
        _frames.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        _invalid = true;
        return false;
    }

    AssetIndex finish(bool parsed) {
        if (_too_deep)
            throw FormatError(_what + " nests deeper than " +
                              std::to_string(MAX_OUTSIDE_JSON_DEPTH) + " levels");
        if (!parsed || _invalid) throw FormatError(_what + " is not valid JSON");
        if (_not_object) throw FormatError(_what + " is not a JSON object");
        if (!_objects_given) throw FormatError(_what + " has no \"objects\"");
        if (_objects_error) std::rethrow_exception(_objects_error);
        if (_map_error) std::rethrow_exception(_map_error);
        if (_virtual_error) std::rethrow_exception(_virtual_error);
        AssetIndex index;
        index.objects = std::move(_objects);
        index.map_to_resources = _map_to_resources;
        index.is_virtual = _is_virtual;
        return index;
    }

private:
    enum class Frame { top, objects, asset, skipped };
    enum class Kind { null, boolean, integer, unsigned_integer, string, other, container };

    // Where the value that begins now belongs.
    enum class Slot { none, root, objects, map_flag, virtual_flag, asset, hash, size };

    Slot slot() const {
        if (_frames.empty()) return Slot::root;
        switch (_frames.back()) {
            case Frame::top:
                if (_key == "objects") return Slot::objects;
                if (_key == "map_to_resources") return Slot::map_flag;
                if (_key == "virtual") return Slot::virtual_flag;
                return Slot::none;
            case Frame::objects:
                return Slot::asset;
            case Frame::asset:
                if (_key == "hash") return Slot::hash;
                if (_key == "size") return Slot::size;
                return Slot::none;
            case Frame::skipped:
                return Slot::none;
        }
        return Slot::none;
    }

    template <typename E>
    static void keep_first(std::exception_ptr& slot, const E& error) {
        if (!slot) slot = std::make_exception_ptr(error);
    }

    bool open(bool object) {
        if (_frames.size() >= static_cast<std::size_t>(MAX_OUTSIDE_JSON_DEPTH)) {
            _too_deep = true;
            return false;
        }
        Frame frame = Frame::skipped;
        switch (slot()) {
            case Slot::root:
                if (object)
                    frame = Frame::top;
                else
                    _not_object = true;
                break;
            case Slot::objects:
                start_objects(object);
                if (object) frame = Frame::objects;
                break;
            case Slot::asset:
                if (object) {
                    frame = Frame::asset;
                    _name.assign(_key);
                    _current.size = -1;
                    _has_hash = false;
                } else {
                    keep_first(_objects_error, FormatError("asset " + _key + " is not an object"));
                }
                break;
            default:
                value(Kind::container);
        }
        _frames.push_back(frame);
        return true;
    }

    bool scalar(Kind kind) {
        if (_frames.empty()) {
            _not_object = true;
            return true;
        }
        if (slot() == Slot::objects) {
            start_objects(false);
        } else if (slot() == Slot::asset) {
            keep_first(_objects_error, FormatError("asset " + _key + " is not an object"));
        } else {
            value(kind);
        }
        return true;
    }

    void start_objects(bool object) {
        // A repeated member counts as its last value, as in a parsed tree.
        _objects_given = object;
        _objects.clear();
        _objects_error = nullptr;
    }

    void value(Kind kind) {
        switch (slot()) {
            case Slot::map_flag:
                _map_error = nullptr;
                _map_to_resources = flag(kind, "map_to_resources", _map_error);
                break;
            case Slot::virtual_flag:
                _virtual_error = nullptr;
                _is_virtual = flag(kind, "virtual", _virtual_error);
                break;
            case Slot::hash:
                _has_hash = kind == Kind::string;
                if (_has_hash) _hash.assign(*_string);
                break;
            case Slot::size:
                _current.size = size(kind);
                break;
            default:
                break;
        }
    }

    bool flag(Kind kind, const char* key, std::exception_ptr& error) {
        if (kind == Kind::boolean) return _bool;
        if (kind != Kind::null)
            error = std::make_exception_ptr(
                FormatError(_what + " has \"" + key + "\" that is not a truth value"));
        return false;
    }

    std::int64_t size(Kind kind) {
        switch (kind) {
            case Kind::null:
                return -1;
            case Kind::integer:
                return _integer;
            case Kind::unsigned_integer:
                if (_unsigned <=
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    return static_cast<std::int64_t>(_unsigned);
                keep_first(
                    _objects_error,
                    FormatError("asset " + _name + " has \"size\" that is not a usable number"));
                return -1;
            default:
                keep_first(_objects_error, FormatError("asset " + _name +
                                                       " has \"size\" that is not a whole number"));
                return -1;
        }
    }

    void finish_asset() {
        if (!_has_hash) {
            keep_first(_objects_error, FormatError("asset " + _name + " has no text \"hash\""));
            return;
        }
        std::string& hash = _hash;
        for (char& c : hash)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!is_hex_digest(hash, DigestAlgorithm::sha1)) {
            keep_first(_objects_error,
                       UnsafePathError("Asset " + _name + " has an invalid hash: " + hash));
            return;
        }
        for (std::size_t i = 0; i < _current.sha1.size(); ++i)
            _current.sha1[i] = static_cast<unsigned char>(hex_value(hash[2 * i]) * 16 +
                                                          hex_value(hash[2 * i + 1]));
        _current.name = _names.emplace_back(std::move(_name));
        _objects.push_back(_current);
    }

    std::string _what;
    std::vector<Frame> _frames;
    std::string _key;
    bool _bool = false;
    std::int64_t _integer = 0;
    std::uint64_t _unsigned = 0;
    std::string* _string = nullptr;

    AssetObject _current;
    std::string _name;  // of _current
    // Every name read, where the records' views point until the index keeps its own copies;
    // a deque moves none of them as it grows.
    std::deque<std::string> _names;
    std::string _hash;  // the text of "hash", when _has_hash
    bool _has_hash = false;
    LargeVector<AssetObject> _objects;
    bool _objects_given = false;
    bool _map_to_resources = false;
    bool _is_virtual = false;
    std::exception_ptr _objects_error, _map_error, _virtual_error;
    bool _too_deep = false;
    bool _invalid = false;
    bool _not_object = false;
};

// Runs work(i) for every i below count on all cores, `block` indexes at a time; the first
// failure is raised.
void for_each_parallel(std::size_t count, const std::function<void(std::size_t)>& work,
                       std::size_t block = 64) {
    net::run_parallel((count + block - 1) / block, net::hash_workers(),
                      [&](std::size_t first) {
                          const std::size_t end = std::min(count, (first + 1) * block);
                          for (std::size_t i = first * block; i < end; ++i) work(i);
                      },
                      [](std::size_t, std::exception_ptr error) {
                          if (error) std::rethrow_exception(error);
                      });
}

// Sorts `order` by `less`, keeping the order of equal ones, on all cores: runs sorted side by
// side, then merged in pairs.
template <typename Less>
void parallel_stable_sort(std::vector<std::uint32_t>& order, Less less) {
    const std::size_t count = order.size();
    const std::size_t runs = std::min(net::hash_workers(), count / 4096 + 1);
    std::vector<std::size_t> bounds(runs + 1);
    for (std::size_t r = 0; r <= runs; ++r) bounds[r] = count * r / runs;
    const auto at = [&](std::size_t run) { return order.begin() + bounds[run]; };
    for_each_parallel(
        runs, [&](std::size_t run) { std::stable_sort(at(run), at(run + 1), less); }, 1);
    for (std::size_t width = 1; width < runs; width *= 2) {
        for_each_parallel((runs + 2 * width - 1) / (2 * width),
                          [&](std::size_t pair) {
                              const std::size_t first = pair * 2 * width;
                              const std::size_t middle = std::min(runs, first + width);
                              const std::size_t last = std::min(runs, first + 2 * width);
                              if (middle < last)
                                  std::inplace_merge(at(first), at(middle), at(last), less);
                          },
                          1);
    }
}

void copy_bytes(int in, const fs::path& source, int out, const fs::path& target) {
    while (true) {
        const ssize_t copied =
            ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (copied > 0) continue;
        if (copied == 0) return;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            OsError::raise_errno(target, "copy");
        break;
    }
    // No in-kernel copy between these two: read and write through a buffer.
    char buffer[1 << 16];
    while (true) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) OsError::raise_errno(source, "read");
        if (got == 0) return;
        write_all(out, std::string_view(buffer, static_cast<std::size_t>(got)), target);
    }
}

// `source` copied to `dest`; the folders are synced by the caller, once for all copies. A
// missing copy is written in place: a copy cut short fails the check of the next install and
// is made again. One that exists is replaced through a temporary file beside it.
void copy_game_file(const fs::path& source, const fs::path& dest) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) OsError::raise_errno(source, "open");
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    UniqueFd out(::open(dest.c_str(), flags, 0644));
    if (!out && errno == ENOENT) {
        ensure_directory(dest.parent_path());
        out.reset(::open(dest.c_str(), flags, 0644));
    }
    if (!out) {
        if (errno != EEXIST) OsError::raise_errno(dest, "open");
        replace_through_temp(
            dest,
            [&](int fd, const fs::path& temp) {
                copy_bytes(in.get(), source, fd, temp);
                ::fchmod(fd, 0644);
            },
            ReplaceSync::fast);
        return;
    }
    try {
        copy_bytes(in.get(), source, out.get(), dest);
        out.close();
    } catch (...) {
        out.reset();
        remove_quietly(dest);
        throw;
    }
}

// A stored file read whole, when it is in place as `job` describes it (the test of
// file_matches); read once and hashed in memory rather than hashed from disk and read again.
struct StoredText {
    bool matches = false;
    LargeVector<char> bytes;  // grown uninitialised: read() fills every one

    std::string_view text() const { return {bytes.data(), bytes.size()}; }
};

StoredText read_if_matches(const FileJob& job) {
    StoredText stored;
    UniqueFd fd(::open(job.dest.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return stored;
    const auto size = static_cast<std::size_t>(st.st_size);
    if (job.size >= 0 && st.st_size != job.size) return stored;
    stored.bytes.resize(size);
    for (std::size_t done = 0; done < size;) {
        const ssize_t got = ::read(fd.get(), stored.bytes.data() + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        // Cut short or unreadable: not in place, fetched again.
        if (got <= 0) return {};
        done += static_cast<std::size_t>(got);
    }
    stored.matches = job.sha1.empty() || digest_hex(DigestAlgorithm::sha1, stored.text()) ==
                                             ascii_lower(trim_blanks(job.sha1));
    return stored;
}

}  // namespace

std::string AssetObject::hash() const {
    return to_hex(std::string_view(reinterpret_cast<const char*>(sha1.data()), sha1.size()));
}

AssetIndex parse_asset_index(std::string_view text, const std::string& index_id) {
    // The published shape is read in one quick pass; anything else, and every error, by the
    // general reader.
    std::optional<AssetIndex> plain = detail::scan_plain_asset_index(text);
    AssetIndex index;
    // The general reader holds the names it read until the index has its own.
    std::optional<IndexReader> reader;
    if (plain) {
        index = std::move(*plain);
    } else {
        reader.emplace("Asset index " + index_id);
        const bool parsed = json::sax_parse(text, &*reader, json::input_format_t::json, true);
        index = reader->finish(parsed);
    }
    // By name, and a name given twice keeps its last record. The order is found on indexes
    // (cheap to move) and skipped for an index already in name order, as published ones are.
    auto& objects = index.objects;
    const auto by_name = [&](std::uint32_t a, std::uint32_t b) {
        return objects[a].name < objects[b].name;
    };
    std::vector<std::uint32_t> order(objects.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    if (!std::is_sorted(order.begin(), order.end(), by_name)) {
        parallel_stable_sort(order, by_name);
        // Each cycle of the order moved round in place; a settled place points at itself.
        for (std::uint32_t start = 0; start < order.size(); ++start) {
            if (order[start] == start) continue;
            AssetObject first = std::move(objects[start]);
            std::uint32_t at = start;
            while (order[at] != start) {
                const std::uint32_t from = order[at];
                objects[at] = std::move(objects[from]);
                order[at] = at;
                at = from;
            }
            objects[at] = std::move(first);
            order[at] = at;
        }
    }
    order = {};
    std::size_t kept = 0;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (i + 1 < objects.size() && objects[i + 1].name == objects[i].name) continue;
        if (kept != i) objects[kept] = std::move(objects[i]);
        ++kept;
    }
    objects.resize(kept);
    objects.shrink_to_fit();
    // The names, so far views into the text, copied into one block the index owns.
    std::size_t name_bytes = 0;
    for (const AssetObject& object : objects) name_bytes += object.name.size();
    auto names = std::make_shared<LargeVector<char>>(name_bytes);
    char* at = names->data();
    for (AssetObject& object : objects) {
        std::copy(object.name.begin(), object.name.end(), at);
        object.name = std::string_view(at, object.name.size());
        at += object.name.size();
    }
    index.names = std::move(names);
    return index;
}

namespace {

// "<2 hex>/<40 hex>" of a hash appended to `out`, the hex written straight in.
void append_object_relative(std::string& out, const std::array<unsigned char, 20>& sha1) {
    static constexpr char digits[] = "0123456789abcdef";
    const std::size_t at = out.size();
    out.resize(at + 3 + 2 * sha1.size());
    char* hex = out.data() + at + 3;
    for (unsigned char c : sha1) {
        *hex++ = digits[c >> 4];
        *hex++ = digits[c & 0x0f];
    }
    out[at] = out[at + 3];
    out[at + 1] = out[at + 4];
    out[at + 2] = '/';
}

std::string object_relative(const AssetObject& object) {
    std::string relative;
    append_object_relative(relative, object.sha1);
    return relative;
}

// The objects' positions by hash, those of one hash in name order: dealt out by the first
// byte (an object folder each), then every folder's sorted on its own, side by side.
std::vector<std::uint32_t> hash_order(const LargeVector<AssetObject>& objects) {
    std::array<std::uint32_t, 257> starts{};
    for (const AssetObject& object : objects) ++starts[object.sha1[0] + 1u];
    for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
    std::vector<std::uint32_t> order(objects.size());
    std::array<std::uint32_t, 256> next{};
    std::copy(starts.begin(), starts.end() - 1, next.begin());
    for (std::size_t i = 0; i < objects.size(); ++i)
        order[next[objects[i].sha1[0]]++] = static_cast<std::uint32_t>(i);
    const auto by_hash = [&](std::uint32_t a, std::uint32_t b) {
        const int sign = std::memcmp(objects[a].sha1.data(), objects[b].sha1.data(), 20);
        return sign != 0 ? sign < 0 : a < b;
    };
    for_each_parallel(
        256,
        [&](std::size_t b) {
            std::sort(order.begin() + starts[b], order.begin() + starts[b + 1], by_hash);
        },
        objects.size() < 4096 ? 256 : 16);
    return order;
}

}  // namespace

FileJob AssetPlan::object_job(std::size_t k) const {
    const AssetObject& object = index.objects[unique[k]];
    std::string relative = object_relative(object);
    return {join_url(resources_url, relative), objects_dir / relative, relative.substr(3),
            object.size, false};
}

fs::path AssetPlan::object_path(std::size_t i) const {
    return objects_dir / object_relative(index.objects[i]);
}

void AssetPlan::describe_object(std::size_t k, net::FileToCheck& file) const {
    const AssetObject& object = index.objects[unique[k]];
    file.path.assign(objects_dir.native());
    if (file.path.empty() || file.path.back() != '/') file.path.push_back('/');
    append_object_relative(file.path, object.sha1);
    file.size.reset();
    if (object.size >= 0) file.size = object.size;
    file.algorithm = DigestAlgorithm::sha1;
    std::copy(object.sha1.begin(), object.sha1.end(), file.digest.begin());
    file.digest_size = object.sha1.size();
}

FileJob AssetPlan::copy_job(std::size_t i) const {
    const AssetObject& object = index.objects[i];
    return {
        {}, copy_root / fs::path(object.name).relative_path(), object.hash(), object.size, false};
}

AssetPlan plan_assets(std::string_view index_text, const std::string& index_id, const fs::path& dir,
                      const std::string& resources_url) {
    AssetPlan plan;
    plan.index = parse_asset_index(index_text, index_id);
    plan.objects_dir = dir / "assets" / "objects";
    plan.resources_url = resources_url;
    const auto& objects = plan.index.objects;

    // The first object of every hash, in name order, found in one sweep each way: the order
    // by hash marks them, and the marks read in name order number them.
    std::vector<std::uint32_t> order = hash_order(objects);
    std::vector<std::uint32_t> position(objects.size(), 0);
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i == 0 || objects[order[i]].sha1 != objects[order[i - 1]].sha1) {
            position[order[i]] = 1;
            order[distinct++] = order[i];
        }
    }
    order.resize(distinct);
    plan.unique.reserve(distinct);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (!position[i]) continue;
        position[i] = static_cast<std::uint32_t>(plan.unique.size());
        plan.unique.push_back(static_cast<std::uint32_t>(i));
    }
    plan.by_hash.reserve(distinct);
    for (std::uint32_t first : order) plan.by_hash.push_back(position[first]);

    if (plan.index.map_to_resources || plan.index.is_virtual)
        plan.copy_root =
            plan.index.map_to_resources ? dir / "resources" : dir / "assets" / "virtual" / index_id;
    // Every path is checked before anything is fetched; through links on disk too.
    check_safe_joins(plan.objects_dir, plan.unique.size(), [&](std::size_t k, std::string& out) {
        out.clear();
        append_object_relative(out, objects[plan.unique[k]].sha1);
    });
    check_safe_joins(plan.copy_root, plan.copy_count(),
                     [&](std::size_t i, std::string& out) { out.assign(objects[i].name); });
    return plan;
}

void make_asset_copies(const AssetPlan& plan) {
    const std::size_t count = plan.copy_count();
    if (count == 0) return;
    const std::vector<char> present =
        files_in_place(count, [&](std::size_t i) { return plan.copy_job(i); });
    std::vector<std::uint32_t> missing;
    for (std::size_t i = 0; i < count; ++i)
        if (!present[i]) missing.push_back(static_cast<std::uint32_t>(i));
    if (missing.empty()) return;
    for_each_parallel(missing.size(), [&](std::size_t k) {
        copy_game_file(plan.object_path(missing[k]), plan.copy_job(missing[k]).dest);
    });
    // One sync per folder for all the files made in it, not one per file; run side by side,
    // the syncs share the file system's journal commits.
    std::set<fs::path> unique_folders;
    for (std::uint32_t i : missing) unique_folders.insert(plan.copy_job(i).dest.parent_path());
    const std::vector<fs::path> folders(unique_folders.begin(), unique_folders.end());
    for_each_parallel(
        folders.size(), [&](std::size_t k) { fsync_dir(folders[k]); }, 1);
}

void install_assets(const json& version, const fs::path& dir, const CallbackSet& callbacks,
                    const GameSession& session) {
    auto index_record = version.find("assetIndex");
    if (index_record == version.end() || !index_record->is_object()) return;
    const std::string index_id = text_member(*index_record, "id", "asset index");
    Artifact index_file = artifact_from(*index_record, {});
    const fs::path assets = dir / "assets";
    FileJob index_job{index_file.url, safe_join(assets / "indexes", index_id + ".json"),
                      index_file.sha1, index_file.size, false};

    AssetPlan plan;
    {
        // A present, valid index is read from disk; otherwise fetched, checked and stored.
        StoredText stored = read_if_matches(index_job);
        std::string fetched;
        if (!stored.matches) {
            if (index_job.url.empty())
                throw FormatError("Asset index " + index_id + " has no address");
            fetched = fetch_text(index_job.url, session, index_job.sha1, index_job.size);
            write_game_file(index_job.dest, fetched);
        }
        plan = plan_assets(stored.matches ? stored.text() : std::string_view(fetched), index_id,
                           dir, session.endpoints.resources);
    }
    // Checked in hash order, so each worker takes the objects of a few folders; fetched and
    // reported by object as ever.
    fetch_files(
        plan.object_count(), [&](std::size_t k) { return plan.object_job(k); }, session, callbacks,
        &plan.by_hash,
        [&](std::size_t k, net::FileToCheck& file) { plan.describe_object(k, file); });
    make_asset_copies(plan);
}

}  // namespace zv::gamelib
