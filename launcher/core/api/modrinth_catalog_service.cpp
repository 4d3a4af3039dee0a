/*
 * Turns search answers into pages and tracks where a browsing view stands in them. A view calls
 * begin, keeps the token, has the page fetched through the service, and passes the result to apply
 * or fail once is_current accepts that token. Neither apply nor fail checks the token, so the
 * caller must. Page numbers and offsets are computed from the stored total, offset and limit.
 */
#include "launcher/core/api/modrinth_catalog_service.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/error.h"
#include "base/text.h"
#include "launcher/core/api/modrinth_api.h"

namespace zv {

ModrinthCatalogService::ModrinthCatalogService(std::shared_ptr<const ModrinthAPI> api)
    : _api(std::move(api)) {
    if (!_api) throw InvalidArgument("ModrinthCatalogService needs a Modrinth client");
}

namespace {

// The service's count, held to what the page arithmetic can carry; a negative or unreadable
// count is none.
std::int64_t clamped_total(const nlohmann::json& value) {
    // Unsigned comes first because is_number_integer is also true for unsigned values: 2^64-1 read
    // as signed would become -1 and be clamped to 0 instead of the maximum.
    if (value.is_number_unsigned())
        return static_cast<std::int64_t>(
            std::min<std::uint64_t>(value.get<std::uint64_t>(), CatalogPage::MAX_TOTAL_RESULTS));
    if (value.is_number_integer())
        return std::clamp<std::int64_t>(value.get<std::int64_t>(), 0,
                                        CatalogPage::MAX_TOTAL_RESULTS);
    const double number = value.get<double>();
    if (!(number > 0)) return 0;  // also NaN
    // The cap precedes the cast, since converting a double outside the integer's range is
    // undefined; 12.7 becomes 12.
    if (number >= static_cast<double>(CatalogPage::MAX_TOTAL_RESULTS))
        return CatalogPage::MAX_TOTAL_RESULTS;
    return static_cast<std::int64_t>(number);
}

}  // namespace

CatalogPage ModrinthCatalogService::to_page(const nlohmann::json& answer) {
    CatalogPage page;
    // An answer of another shape gives an empty page, not an exception.
    if (!answer.is_object()) return page;
    if (auto hits = answer.find("hits"); hits != answer.end() && hits->is_array()) {
        page.items.assign(hits->begin(), hits->end());
    }
    std::int64_t total = 0;
    if (auto found = answer.find("total_hits"); found != answer.end() && found->is_number())
        total = clamped_total(*found);
    page.total_results = total != 0 ? total : static_cast<std::int64_t>(page.items.size());
    return page;
}

CatalogPage ModrinthCatalogService::search_modpacks(std::string_view query, int offset,
                                                    int limit) const {
    return to_page(_api->search_modpacks(query, offset, limit));
}

CatalogPage ModrinthCatalogService::search_mods(std::string_view query, std::string_view facets,
                                                int offset, int limit) const {
    return to_page(_api->search_mods(query, facets, offset, limit));
}

CatalogState::CatalogState(int limit) : _limit(limit) {
    // The page arithmetic divides by the limit, so zero must never get in.
    if (limit < 1) throw InvalidArgument("A catalog page holds at least one item");
}

std::uint64_t CatalogState::begin(std::optional<std::string_view> query, std::int64_t offset) {
    // No query counts as an empty one and replaces the previous text.
    _query = trim_blanks(query.value_or(std::string_view{}));
    _offset = std::max<std::int64_t>(offset, 0);
    _current_page_size = 0;
    // A later page keeps the known total, so the page count holds while it loads; offset 0 starts
    // the count afresh.
    if (_offset == 0) _total_results = 0;
    _loading = true;
    return ++_token;
}

void CatalogState::set_query(std::string_view query) { _query = trim_blanks(query); }

void CatalogState::cancel() {
    _loading = false;
    // The running request is not stopped; its token just no longer matches.
    ++_token;
}

// By default the total stays, so the view can still page after one failed page. The token stays
// current too.
void CatalogState::fail(bool clear_results) {
    _loading = false;
    if (clear_results) {
        _total_results = 0;
        _current_page_size = 0;
    }
}

void CatalogState::apply(const CatalogPage& page) {
    auto count = static_cast<std::int64_t>(page.items.size());
    // The total is never below what was received: a reported 5 with 20 items becomes 20.
    _total_results = std::max(page.total_results, count);
    _current_page_size = count;
    _loading = false;
}

void CatalogState::clear() {
    cancel();
    _query.clear();
    _offset = 0;
    _total_results = 0;
    _current_page_size = 0;
}

std::int64_t CatalogState::previous_offset() const noexcept {
    // Offset 10 with limit 20 gives 0, not -10.
    return std::max<std::int64_t>(_offset - _limit, 0);
}

// With limit 20, 45 results make 2 full pages and a remainder, so 3; 40 make 2. No results still
// count as one page.
std::int64_t CatalogState::total_pages() const noexcept {
    if (_total_results == 0) return 1;
    // Rounded up without adding first, so the largest totals cannot overflow.
    return std::max<std::int64_t>(_total_results / _limit + (_total_results % _limit != 0), 1);
}

std::int64_t CatalogState::current_page() const noexcept {
    // Offset 40 with limit 20 is page 3. An offset past the end is held to the last page: 100 of
    // 45 results gives 3, not 6.
    return std::min(_offset / _limit + 1, total_pages());
}

}  // namespace zv
