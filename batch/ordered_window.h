// Which document a docsift-batch worker starts next, and which finished
// results can be written, so that the results come out in input order
// while the memory they hold stays bounded.
//
// A finished result waits until every one before it has been written. What
// bounds the waiting is the bytes those results hold, not their number: a
// worker goes on to another document while the waiting results hold less
// than `max_held_bytes` (and number fewer than `max_documents`), so a large
// document being extracted does not stop the others after a fixed count of
// small ones. Over that bound only the oldest unwritten document may start,
// so the run never stalls.
//
// Of the `lookahead` documents from the first one not yet started, the
// largest file that has not started goes first: a large document left to the end of a run is extracted while the
// other workers have nothing left to do, and starting it early lets them
// work through the smaller ones beside it. The size of the file is only an
// estimate of the work, but a cheap one, known from the listing.
//
// Near the end of the run the look-ahead reaches every document the bounds
// allow: once what is left to start is no more than `workers` times the
// largest document left, that largest one starts now rather than last,
// alone, while the other workers have nothing to do. (Over 32 large
// documents on 2 workers, the last workbook ran alone for a fifth of the
// run.) Earlier in the run a longer look-ahead would start large documents
// whose results then wait, at the bound on held bytes, for the smaller
// ones before them.
//
// Not synchronised: the caller holds one lock around every call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace docsift {

template <typename Result>
class OrderedWindow {
public:
    // `sizes`: the documents' sizes in input order.
    OrderedWindow(std::vector<std::uint64_t> sizes, std::size_t lookahead, std::size_t max_documents,
                  std::uint64_t max_held_bytes, std::size_t workers)
        : sizes_(std::move(sizes)),
          started_(sizes_.size(), false),
          lookahead_(lookahead),
          max_documents_(max_documents),
          max_held_bytes_(max_held_bytes),
          workers_(workers),
          largest_from_(sizes_.size() + 1, 0) {
        for (std::size_t i = sizes_.size(); i-- > 0;) {
            largest_from_[i] = std::max(largest_from_[i + 1], sizes_[i]);
            unstarted_bytes_ += sizes_[i];
        }
    }

    // The index of the document to start now, or nothing when every one has
    // started or the waiting results are at their bound.
    std::optional<std::size_t> take() {
        while (next_ < sizes_.size() && started_[next_]) ++next_;
        if (next_ == sizes_.size()) return std::nullopt;
        const bool at_bound = held_bytes_ >= max_held_bytes_ || pending_.size() >= max_documents_;
        if (at_bound) return next_ == head_ ? std::optional(start(next_)) : std::nullopt;
        // The end game: see the header comment. (largest_from_ counts the
        // documents already started too, so it may begin a little early.)
        const bool end_game = unstarted_bytes_ <= workers_ * largest_from_[next_];
        const std::size_t end =
            std::min({sizes_.size(), end_game ? sizes_.size() : next_ + lookahead_, head_ + max_documents_});
        std::size_t largest = next_;
        for (std::size_t i = next_ + 1; i < end; ++i) {
            if (!started_[i] && sizes_[i] > sizes_[largest]) largest = i;
        }
        return start(largest);
    }

    // Records the result of a started document; `bytes` is what it holds.
    void finish(std::size_t index, Result result, std::uint64_t bytes) {
        pending_[index - head_] = Entry{std::move(result), bytes};
        held_bytes_ += bytes;
    }

    // Moves out the finished results that come next in input order; they
    // still count as held until `written` is told their bytes.
    std::vector<std::pair<Result, std::uint64_t>> pop_ready() {
        std::vector<std::pair<Result, std::uint64_t>> ready;
        while (!pending_.empty() && pending_.front()) {
            ready.emplace_back(std::move(pending_.front()->result), pending_.front()->bytes);
            pending_.pop_front();
            ++head_;
        }
        return ready;
    }

    void written(std::uint64_t bytes) { held_bytes_ -= bytes; }

    bool all_started() const { return started_count_ == sizes_.size(); }

private:
    struct Entry {
        Result result;
        std::uint64_t bytes;
    };

    std::size_t start(std::size_t index) {
        started_[index] = true;
        ++started_count_;
        unstarted_bytes_ -= sizes_[index];
        while (head_ + pending_.size() <= index) pending_.emplace_back();
        return index;
    }

    const std::vector<std::uint64_t> sizes_;
    std::vector<bool> started_;
    const std::size_t lookahead_;
    const std::size_t max_documents_;
    const std::uint64_t max_held_bytes_;
    const std::uint64_t workers_;
    std::vector<std::uint64_t> largest_from_;  // the largest size from each index to the end
    std::uint64_t unstarted_bytes_ = 0;
    std::size_t head_ = 0;  // the oldest document not yet popped
    std::size_t next_ = 0;  // no document before it is left to start
    std::size_t started_count_ = 0;
    std::deque<std::optional<Entry>> pending_;  // documents head_ onwards, up to the last started
    std::uint64_t held_bytes_ = 0;
};

}  // namespace docsift
