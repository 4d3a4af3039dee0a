#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv {

class ModrinthAPI;

// One page of search results: the hits as the service sent them, in its order.
struct CatalogPage {
    // Larger counts from the service are taken as this (the largest whole number a double
    // holds exactly), so paging arithmetic never overflows.
    static constexpr std::int64_t MAX_TOTAL_RESULTS = std::int64_t{1} << 53;

    std::vector<nlohmann::json> items;
    std::int64_t total_results = 0;
};

// Turns Modrinth search answers into result pages. Holds only its client; thread-safe, and
// every call blocks (run it on a worker).
class ModrinthCatalogService {
public:
    explicit ModrinthCatalogService(std::shared_ptr<const ModrinthAPI> api);

    CatalogPage search_modpacks(std::string_view query = {}, int offset = 0, int limit = 20) const;
    // `facets` comes from ModrinthModsService::build_search_facets.
    CatalogPage search_mods(std::string_view query = {}, std::string_view facets = {},
                            int offset = 0, int limit = 20) const;

    // The page of one search answer: "hits" and "total_hits" (the item count when absent or 0).
    static CatalogPage to_page(const nlohmann::json& answer);

private:
    std::shared_ptr<const ModrinthAPI> _api;
};

// The paging state of one browsing view. The token counts requests: an answer is used only
// when it carries the current token, so the latest begin or cancel wins whatever order the
// workers finish in. UI loop only; no lock.
class CatalogState {
public:
    explicit CatalogState(int limit);

    int limit() const noexcept { return _limit; }
    const std::string& query() const noexcept { return _query; }
    std::int64_t offset() const noexcept { return _offset; }
    std::int64_t total_results() const noexcept { return _total_results; }
    std::int64_t current_page_size() const noexcept { return _current_page_size; }
    bool loading() const noexcept { return _loading; }
    std::uint64_t token() const noexcept { return _token; }

    // The text the next request searches for, trimmed; a request already running goes on.
    void set_query(std::string_view query);
    // Starts a request and answers its token.
    std::uint64_t begin(std::optional<std::string_view> query, std::int64_t offset);
    void cancel();
    void fail(bool clear_results = false);
    void apply(const CatalogPage& page);
    // Cancels and forgets the search (a view whose search text was cleared).
    void clear();
    // Whether an answer carrying `token` is the one to show.
    bool is_current(std::uint64_t token) const noexcept { return token == _token; }

    bool has_previous() const noexcept { return _offset > 0; }
    bool has_next() const noexcept { return _offset + _current_page_size < _total_results; }
    std::int64_t previous_offset() const noexcept;
    std::int64_t next_offset() const noexcept { return _offset + _limit; }
    std::int64_t total_pages() const noexcept;
    std::int64_t current_page() const noexcept;
    bool show_pagination() const noexcept { return _total_results > _limit; }

private:
    int _limit;
    std::string _query;
    std::int64_t _offset = 0;
    std::int64_t _total_results = 0;
    std::int64_t _current_page_size = 0;
    bool _loading = false;
    std::uint64_t _token = 0;
};

}  // namespace zv
