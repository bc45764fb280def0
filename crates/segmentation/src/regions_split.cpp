// Splitting a capture area into the regions a size-limited hardware encoder can take.
//
// Screens that adjoin along a whole edge are grouped (side by side, then stacked, or the other way
// round), each group's screens that fit the encoder are joined into as few runs as fit, screens
// that are too large are cut into a grid, and of the two grouping orders the one with fewer regions
// wins. A final pass cuts whatever still does not fit.

#include "segmentation/geometry.hpp"
#include "size_limits_internal.hpp"
#include "vuq_base/logging.hpp"

#include <algorithm>
#include <deque>
#include <fmt/format.h>
#include <limits>

namespace segmentation::geometry {

using vuq_base::Result;
using vuq_base::fail;

namespace {

constexpr std::string_view kLogTarget = "segmentation::geometry";

using Group = std::vector<Rect>;
using Run = std::deque<Rect>;

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::uint64_t scale(std::uint64_t value, double factor) {
    const double product = static_cast<double>(value) * factor;
    if (!(product > 0)) return 0;  // negative or not a number
    if (product >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(product);
}

// Cuts every rectangle down to the frame [0, frame.width) x [0, frame.height); those left without
// area are dropped. An encoder bin crops its regions out of that frame, so nothing may lie outside.
std::vector<Rect> clamp_to_frame(const std::vector<Rect>& rects, Size frame) {
    std::vector<Rect> kept;
    for (const Rect& rect : rects) {
        if (rect.pos.x >= frame.width || rect.pos.y >= frame.height) continue;
        const std::uint64_t width = std::min(rect.size.width, frame.width - rect.pos.x);
        const std::uint64_t height = std::min(rect.size.height, frame.height - rect.pos.y);
        if (width == 0 || height == 0) continue;
        kept.push_back(Rect{rect.pos, {width, height}});
    }
    return kept;
}

bool fits(const Size& size, const std::vector<SizeLimits>& limits) {
    return find_split(size.width, size.height, limits).fits_whole();
}

template <class Key, class Joins>
std::vector<Group> group_by(std::vector<Rect> rects, Key key, Joins joins) {
    std::stable_sort(rects.begin(), rects.end(),
                     [&](const Rect& a, const Rect& b) { return key(a) < key(b); });
    std::vector<Group> groups;
    for (const Rect& rect : rects) {
        if (!groups.empty() && joins(groups.back().back(), rect)) {
            groups.back().push_back(rect);
        } else {
            groups.push_back(Group{rect});
        }
    }
    return groups;
}

// Rows of rectangles of equal y and height, each adjoining the previous one on its right.
std::vector<Group> group_horizontally(const std::vector<Rect>& rects) {
    return group_by(
        rects, [](const Rect& r) { return std::pair(r.pos.y, r.pos.x); },
        [](const Rect& last, const Rect& r) {
            return r.pos.y == last.pos.y && r.size.height == last.size.height &&
                   r.pos.x == last.pos.x + last.size.width;
        });
}

// Columns of rectangles of equal x and width, each right below the previous one.
std::vector<Group> group_vertically(const std::vector<Rect>& rects) {
    return group_by(
        rects, [](const Rect& r) { return std::pair(r.pos.x, r.pos.y); },
        [](const Rect& last, const Rect& r) {
            return r.pos.x == last.pos.x && r.size.width == last.size.width &&
                   r.pos.y == last.pos.y + last.size.height;
        });
}

// From the first rectangle's position to the last one's far corner.
Rect box(const Rect& first, const Rect& last) {
    return Rect{first.pos,
                {saturating_sub(last.pos.x + last.size.width, first.pos.x),
                 saturating_sub(last.pos.y + last.size.height, first.pos.y)}};
}

Rect run_bounds(const Run& run) { return box(run.front(), run.back()); }

unsigned __int128 area(const Run& run) {
    const Rect bounds = run_bounds(run);
    return static_cast<unsigned __int128>(bounds.size.width) * bounds.size.height;
}

// Hands rectangles on towards the last run: the first run gives up one, each later one as many as
// it received plus one, none giving up its last rectangle. False when nothing could move.
bool shift_towards_last(std::vector<Run>& runs) {
    std::size_t count = 1;
    bool moved_any = false;
    for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
        std::size_t moved = 0;
        while (moved < count && runs[i].size() > 1) {
            runs[i + 1].push_front(runs[i].back());
            runs[i].pop_back();
            ++moved;
        }
        moved_any = moved_any || moved > 0;
        count = moved + 1;
    }
    return moved_any;
}

// Joins the fitting rectangles of one pending list into runs whose box fits the encoder, then
// evens out a short last run.
std::vector<Rect> merge_fitting_rects(const std::vector<Rect>& pending,
                                      const std::vector<SizeLimits>& limits) {
    std::vector<Run> runs;
    for (const Rect& rect : pending) {
        if (!runs.empty() && fits(box(runs.back().front(), rect).size, limits)) {
            runs.back().push_back(rect);
        } else {
            runs.push_back(Run{rect});
        }
    }

    if (runs.size() >= 2 && area(runs.back()) < area(runs[runs.size() - 2])) {
        while (true) {
            std::vector<Run> candidate = runs;
            // Once every run but the last is down to one rectangle the candidate would equal the
            // runs for ever: stop there.
            if (!shift_towards_last(candidate)) break;
            if (area(candidate.back()) > area(candidate[candidate.size() - 2])) break;
            // A run that no longer fits whole is cut by the final pass; one that no entry can take
            // at all would leave no way to encode it, so such a candidate is refused.
            const bool usable = std::all_of(candidate.begin(), candidate.end(), [&](const Run& run) {
                const Rect bounds = run_bounds(run);
                return find_split(bounds.size.width, bounds.size.height, limits).found;
            });
            if (!usable) break;
            runs = std::move(candidate);
        }
    }

    std::vector<Rect> regions;
    regions.reserve(runs.size());
    for (const Run& run : runs) regions.push_back(run_bounds(run));
    return regions;
}

void append_moved(std::vector<Rect>& out, const std::vector<Rect>& pieces, Position by) {
    for (const Rect& piece : pieces) {
        out.push_back(Rect{{piece.pos.x + by.x, piece.pos.y + by.y}, piece.size});
    }
}

// Each group in order: runs of fitting rectangles merged, larger ones cut into their grid.
Result<std::vector<Rect>> cut_groups(const std::vector<Group>& groups,
                                     const std::vector<SizeLimits>& limits) {
    std::vector<Rect> out;
    for (const Group& group : groups) {
        std::vector<Rect> pending;
        auto flush = [&] {
            if (pending.empty()) return;
            auto merged = merge_fitting_rects(pending, limits);
            out.insert(out.end(), merged.begin(), merged.end());
            pending.clear();
        };
        for (const Rect& rect : group) {
            if (fits(rect.size, limits)) {
                pending.push_back(rect);
                continue;
            }
            auto pieces = grid_pieces(limits, rect.size);
            if (!pieces) return std::unexpected(std::move(pieces.error()));
            flush();
            append_moved(out, *pieces, rect.pos);
        }
        flush();
    }
    return out;
}

Result<std::vector<Rect>> group_and_cut(const std::vector<Rect>& rects,
                                        const std::vector<SizeLimits>& limits, bool horizontal_first) {
    auto first = cut_groups(horizontal_first ? group_horizontally(rects) : group_vertically(rects),
                            limits);
    if (!first) return first;
    return cut_groups(horizontal_first ? group_vertically(*first) : group_horizontally(*first),
                      limits);
}

} // namespace

Result<Regions> Regions::determine_encoder_streams_regions(GstElementFactory* factory,
                                                           Size to_size) const {
    std::vector<Rect> regions;
    std::optional<std::vector<SizeLimits>> limits;
    if (rects.empty()) {
        // No capture area given: the whole frame.
        regions.push_back(Rect{{0, 0}, to_size});
    } else {
        if (to_size.is_zero()) return fail("assertion failed: !to_size.is_zero()");
        if (size.width == 0 || size.height == 0) {
            return fail(fmt::format("Cannot scale a capture area measured in a frame of {}x{}",
                                    size.width, size.height));
        }
        const double horizontal =
            static_cast<double>(to_size.width) / static_cast<double>(size.width);
        const double vertical =
            static_cast<double>(to_size.height) / static_cast<double>(size.height);
        VUQ_DEBUG(kLogTarget, "Original resolution {}x{}, video {}x{}, scale horizontal:{} vertical:{}",
                  size.width, size.height, to_size.width, to_size.height, horizontal, vertical);

        std::vector<Rect> scaled = rects;
        if (horizontal != 1.0 || vertical != 1.0) {
            for (Rect& rect : scaled) {
                rect.pos.x = scale(rect.pos.x, horizontal);
                rect.size.width = scale(rect.size.width, horizontal);
                rect.pos.y = scale(rect.pos.y, vertical);
                rect.size.height = scale(rect.size.height, vertical);
            }
        }
        scaled = clamp_to_frame(scaled, to_size);
        if (scaled.empty()) {
            return fail(fmt::format("The capture area lies outside the video frame {}x{}",
                                    to_size.width, to_size.height));
        }

        auto read = encoder_size_limits(factory);
        if (!read) return std::unexpected(std::move(read.error()));
        limits = std::move(*read);

        auto horizontal_first = group_and_cut(scaled, *limits, true);
        if (!horizontal_first) return std::unexpected(std::move(horizontal_first.error()));
        auto vertical_first = group_and_cut(scaled, *limits, false);
        if (!vertical_first) return std::unexpected(std::move(vertical_first.error()));
        regions = vertical_first->size() < horizontal_first->size() ? std::move(*vertical_first)
                                                                    : std::move(*horizontal_first);
    }

    if (!limits) {
        auto read = encoder_size_limits(factory);
        if (!read) return std::unexpected(std::move(read.error()));
        limits = std::move(*read);
    }
    Regions out{{}, to_size};
    for (const Rect& region : regions) {
        auto pieces = grid_pieces(*limits, region.size);
        if (!pieces) return std::unexpected(std::move(pieces.error()));
        append_moved(out.rects, *pieces, region.pos);
    }
    return out;
}

} // namespace segmentation::geometry
