// Reading ahead of a container's reader. A container's libraries answer each read in tens or
// hundreds of microseconds where the page cache answers in one or two, and qemu-nbd answers one
// request at a time for each connection. Where the reads run on sequentially (the HPFS scan, the
// thorough scan, a recovery), helper threads, each with a reader of its own, fetch the next
// pieces of the run while the scan works on the one before.
//
// The announcements of a FAT scan (HostPrefetch: the subdirectories it is about to enter) go to
// the first reader, which may fetch them itself (qemu-nbd's does); the helpers do not take them:
// their pieces are small and wanted almost at once, and the helpers' reads of them cost more
// than they saved (libqcow's reads on several threads contend in the allocator).
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "host/virtual_disk.h"

namespace devices {
namespace {

const size_t kMaxBytes = 32 * 1024 * 1024;  // fetched and not yet read, at most
const size_t kMaxPieces = 512;
const size_t kRunPiece = 256 * 1024;          // a sequential run is fetched in pieces of this size
const int kRunPieces = 8;                     // this many ahead of the run

struct Piece {
    enum State { Queued, Reading, Done, Failed };
    uint64_t pos = 0;
    size_t cb = 0;
    State state = Queued;
    std::vector<char> data;
};

class ReadAhead final : public VirtualDisk {
public:
    ReadAhead(std::shared_ptr<VirtualDisk> main, std::function<std::shared_ptr<VirtualDisk>()> another, int helpers)
        : main_(std::move(main)), another_(std::move(another)), helpers_(helpers) {}

    ~ReadAhead() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    uint64_t size() const override { return main_->size(); }
    void prefetch(uint64_t pos, size_t cb) override { main_->prefetch(pos, cb); }

    ssize_t read(void* pBuffer, size_t cb, uint64_t pos) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (pos == runEnd_ && cb > 0) fetchRun(pos + cb, cb);
        runEnd_ = pos + cb;
        std::shared_ptr<Piece> p = covering(pos, cb);
        if (p && p->state == Piece::Queued) {
            // No helper has taken it yet: the read is quicker made here.
            queue_.erase(std::find(queue_.begin(), queue_.end(), p));
            drop(p);
            p = nullptr;
        }
        if (p) {
            done_.wait(lock, [&] { return p->state == Piece::Done || p->state == Piece::Failed; });
            if (p->state == Piece::Done) {
                const size_t at = (size_t)(pos - p->pos);
                const size_t n = at < p->data.size() ? std::min(cb, p->data.size() - at) : 0;
                std::copy_n(p->data.begin() + (long)at, n, static_cast<char*>(pBuffer));
                if (at + n >= p->cb || n < cb) drop(p);
                return (ssize_t)n;
            }
            drop(p);
        }
        lock.unlock();
        return main_->read(pBuffer, cb, pos);
    }

private:
    // The piece that holds all of [pos, pos + cb); null where none does.
    std::shared_ptr<Piece> covering(uint64_t pos, size_t cb) const {
        auto it = pieces_.upper_bound(pos);
        if (it == pieces_.begin()) return nullptr;
        --it;
        const Piece& p = *it->second;
        return pos + cb <= p.pos + p.cb ? it->second : nullptr;
    }

    // Asks a helper for a piece, unless one holds it already or the bounds are reached; fetched
    // pieces that were never read make room first.
    void fetch(uint64_t pos, size_t cb) {
        if (cb == 0 || pos >= size() || covering(pos, cb) || pieces_.count(pos)) return;
        cb = (size_t)std::min<uint64_t>(cb, size() - pos);
        while ((bytes_ + cb > kMaxBytes || pieces_.size() >= kMaxPieces) && evictOne()) {}
        if (bytes_ + cb > kMaxBytes || pieces_.size() >= kMaxPieces) return;
        auto p = std::make_shared<Piece>();
        p->pos = pos;
        p->cb = cb;
        pieces_[pos] = p;
        order_.push_back(p);
        queue_.push_back(p);
        bytes_ += cb;
        startHelpers();
        work_.notify_one();
    }

    // A sequential run of reads of cb bytes goes on at pos: the next pieces of it are fetched,
    // each a whole number of reads long, so that every read falls into one piece.
    void fetchRun(uint64_t pos, size_t cb) {
        const size_t piece = cb * std::max<size_t>(1, kRunPiece / cb);
        if (runAhead_ < pos || runAhead_ > pos + (uint64_t)kRunPieces * piece) runAhead_ = pos;
        while (runAhead_ < pos + (uint64_t)kRunPieces * piece && runAhead_ < size()) {
            fetch(runAhead_, piece);
            runAhead_ += piece;
        }
    }

    bool evictOne() {
        for (auto it = order_.begin(); it != order_.end(); ++it)
            if ((*it)->state == Piece::Done || (*it)->state == Piece::Failed) {
                drop(*it);
                return true;
            }
        return false;
    }

    void drop(std::shared_ptr<Piece> p) {  // by value: p may be an element of order_
        auto it = pieces_.find(p->pos);
        if (it == pieces_.end() || it->second != p) return;
        pieces_.erase(it);
        order_.erase(std::find(order_.begin(), order_.end(), p));
        bytes_ -= p->cb;
    }

    void startHelpers() {
        while ((int)threads_.size() < helpers_) threads_.emplace_back([this] { help(); });
    }

    // A helper opens its own reader, then fetches queued pieces until the disk closes. A helper
    // that cannot open one leaves the pieces to the others, or to the reads themselves.
    void help() {
        std::shared_ptr<VirtualDisk> reader = another_();
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return stop_ || (!queue_.empty() && reader); });
            if (stop_) return;
            std::shared_ptr<Piece> p = queue_.front();
            queue_.pop_front();
            p->state = Piece::Reading;
            lock.unlock();
            std::vector<char> data(p->cb);
            const ssize_t n = reader->read(data.data(), data.size(), p->pos);
            lock.lock();
            if (n >= 0) data.resize((size_t)n);
            p->data = std::move(data);
            p->state = n >= 0 ? Piece::Done : Piece::Failed;
            done_.notify_all();
        }
    }

    std::shared_ptr<VirtualDisk> main_;
    std::function<std::shared_ptr<VirtualDisk>()> another_;
    const int helpers_;
    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::map<uint64_t, std::shared_ptr<Piece>> pieces_;  // by first byte
    std::deque<std::shared_ptr<Piece>> order_;            // oldest first
    std::deque<std::shared_ptr<Piece>> queue_;            // for the helpers
    std::vector<std::thread> threads_;
    size_t bytes_ = 0;
    uint64_t runEnd_ = UINT64_MAX, runAhead_ = 0;
    bool stop_ = false;
};

}  // namespace

std::shared_ptr<VirtualDisk> readAhead(std::shared_ptr<VirtualDisk> disk,
                                       std::function<std::shared_ptr<VirtualDisk>()> another, int helpers) {
    return std::make_shared<ReadAhead>(std::move(disk), std::move(another), helpers);
}

}  // namespace devices
