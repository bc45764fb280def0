// A stand-in for the CUDA driver library (libcuda.so.1) on machines without an NVIDIA GPU: the
// subset of driver calls that GStreamer's CUDA library and the recorder's elements make. It is
// strict where a GPU is, so that code which would fail on one fails a test here:
//
// - Device memory is not host memory. cuMemAlloc* hands out addresses in a range reserved without
//   any access rights; the bytes live in a store of the stand-in, reached only through its copy
//   and memset calls. A host read or write of a device address faults.
// - Work runs late. Asynchronous copies, memsets and event records wait in their stream's queue
//   and run only when somebody synchronises: cuStreamSynchronize, cuEventSynchronize,
//   cuCtxSynchronize, a stream waiting on an event that another stream must reach, a synchronous
//   copy or memset, cuMemFree and cuCtxDestroy. Copies touching host memory wait as well, pinned
//   or not (the driver completes some copies from and to pageable memory at once, which no code
//   here may rely on): a copy's destination is read, and its source reused, only after a
//   synchronisation. Host memory released before its queued copy ran (unmapped, as freed large
//   frames are) makes the copy fail with an illegal address and a line on standard error, not a
//   fault at random.
// - The legacy default stream (the null stream) is ordered with the context's blocking streams:
//   its work waits for everything queued before on them, and their later work waits for it.
//   Synchronous copies and memsets go through it. Non-blocking streams are not ordered with it.
// - Calls that work in a context need a current one (CUDA_ERROR_INVALID_CONTEXT); a stream must
//   belong to the current context; device memory in a copy must belong to the copy's context and
//   the copied rectangle must lie inside one allocation (CUDA_ERROR_INVALID_VALUE). Work that finds
//   its memory freed when it runs is an illegal address: the context is broken from then on, as a
//   GPU's is, and says so on standard error.
// - Nothing works before cuInit; handles are checked.
//
// Knobs for test scenarios (read at each call):
//   VUQ_STANDIN_CUDA_DEVICES  number of devices (default 1; 0 makes cuInit fail as without a GPU)
// Built with VUQ_STANDIN_OLD_DRIVER, it is a driver from before cuCtxSetFlags existed.

#include <vuqnv/driver/cuda.h>

#include "standin_device.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

struct CUstream_st;

struct CUctx_st {
    CUdevice device = 0;
    unsigned int flags = 0;
    bool destroyed = false;
    // The first failure of work that ran late; every later call in the context answers it.
    CUresult broken = CUDA_SUCCESS;
    CUstream_st* legacy = nullptr;
    // Every stream made in the context, the legacy one excluded, until it is destroyed and idle.
    std::vector<CUstream_st*> streams;
};

namespace {

// One piece of queued work: it runs after `waits` (other streams up to a sequence number).
struct Op {
    std::uint64_t seq;
    std::vector<std::pair<CUstream_st*, std::uint64_t>> waits;
    std::function<CUresult()> work;
};

} // namespace

struct CUstream_st {
    CUctx_st* context = nullptr;
    unsigned int flags = 0;
    bool legacy = false;
    bool destroyed = false;
    std::deque<Op> queue;
};

namespace {

// Where an event's last record sits in a stream, and whether it has run.
struct Mark {
    CUstream_st* stream;
    std::uint64_t seq;
    bool done = false;
};

} // namespace

struct CUevent_st {
    CUctx_st* context = nullptr;
    unsigned int flags = 0;
    bool destroyed = false;
    std::shared_ptr<Mark> mark;
};

namespace {

struct Allocation {
    std::uintptr_t base;
    std::size_t size;
    CUctx_st* context;
    std::unique_ptr<unsigned char[]> bytes;
};

std::atomic<bool> initialised{false};

// Everything below is guarded by this lock; work runs under it on the synchronising thread.
std::mutex state_mutex;
// Records are never deleted, so that a stale handle can be told from a live one without
// touching freed memory; the sets hold the live ones.
std::vector<std::unique_ptr<CUctx_st>> all_contexts;
std::vector<std::unique_ptr<CUstream_st>> all_streams;
std::vector<std::unique_ptr<CUevent_st>> all_events;
std::set<CUctx_st*> live_contexts;
std::set<CUstream_st*> live_streams;
std::set<CUevent_st*> live_events;
std::uint64_t last_seq = 0;

// Device memory: the reserved range and the allocations in it, by base address.
std::uintptr_t range_begin = 0;
std::uintptr_t range_end = 0;
std::uintptr_t range_next = 0;
std::map<std::uintptr_t, Allocation> allocations;
// Page-locked host memory made by cuMemAllocHost.
std::set<void*> pinned;

thread_local std::vector<CUctx_st*> context_stack;

constexpr std::uintptr_t kPage = 4096;

int device_count() {
    const char* text = std::getenv("VUQ_STANDIN_CUDA_DEVICES");
    if (text == nullptr || *text == '\0') return 1;
    return std::atoi(text);
}

CUctx_st* current() { return context_stack.empty() ? nullptr : context_stack.back(); }

CUstream_st* new_stream(CUctx_st* context, unsigned int flags, bool legacy) {
    auto* made = all_streams.emplace_back(std::make_unique<CUstream_st>()).get();
    made->context = context;
    made->flags = flags;
    made->legacy = legacy;
    return made;
}

// The common entry check of calls that work in the current context (lock held).
CUresult need_context() {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    CUctx_st* context = current();
    if (context == nullptr) return CUDA_ERROR_INVALID_CONTEXT;
    if (context->destroyed) return CUDA_ERROR_CONTEXT_IS_DESTROYED;
    return context->broken;
}

void report(const char* what) { std::fprintf(stderr, "libcuda stand-in: %s\n", what); }

// Reserves the address range of device memory: no access rights, no memory behind it.
bool reserve_range() {
    if (range_begin != 0) return true;
    for (std::size_t size : {std::size_t{1} << 36, std::size_t{1} << 32, std::size_t{1} << 30}) {
        void* range = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                           -1, 0);
        if (range != MAP_FAILED) {
            range_begin = reinterpret_cast<std::uintptr_t>(range);
            range_end = range_begin + size;
            range_next = range_begin;
            return true;
        }
    }
    return false;
}

bool in_device_range(std::uintptr_t address) {
    return address >= range_begin && address < range_end;
}

// A free place for `size` bytes in the range, with an untouched page after each allocation.
std::uintptr_t place_for(std::size_t size) {
    const std::uintptr_t span = (size + kPage - 1) / kPage * kPage + kPage;
    if (range_end - range_next >= span) {
        const std::uintptr_t base = range_next;
        range_next += span;
        return base;
    }
    // The range is used up once: reuse the gaps that freed allocations left.
    std::uintptr_t candidate = range_begin;
    for (const auto& [base, allocation] : allocations) {
        if (base - candidate >= span) return candidate;
        candidate = base + (allocation.size + kPage - 1) / kPage * kPage + kPage;
    }
    return range_end - candidate >= span ? candidate : 0;
}

CUresult allocate(CUdeviceptr* pointer, std::size_t size) {
    if (!reserve_range()) return CUDA_ERROR_OUT_OF_MEMORY;
    const std::uintptr_t base = place_for(size);
    if (base == 0) return CUDA_ERROR_OUT_OF_MEMORY;
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[size]);
    if (!bytes) return CUDA_ERROR_OUT_OF_MEMORY;
    // A GPU's fresh memory holds whatever was there before.
    std::memset(bytes.get(), 0xcd, size);
    allocations.emplace(base, Allocation{base, size, current(), std::move(bytes)});
    *pointer = base;
    return CUDA_SUCCESS;
}

// The store's bytes of [address, address + length) of device memory, which must lie in one
// allocation of `context`.
CUresult device_bytes(std::uintptr_t address, std::size_t length, CUctx_st* context,
                      unsigned char** bytes) {
    auto found = allocations.upper_bound(address);
    if (found == allocations.begin()) return CUDA_ERROR_INVALID_VALUE;
    --found;
    const Allocation& allocation = found->second;
    if (address - allocation.base > allocation.size ||
        length > allocation.size - (address - allocation.base)) {
        return CUDA_ERROR_INVALID_VALUE;
    }
    if (allocation.context != context) return CUDA_ERROR_INVALID_CONTEXT;
    *bytes = allocation.bytes.get() + (address - allocation.base);
    return CUDA_SUCCESS;
}

// One side of a copy: a rectangle of rows in host or device memory.
struct Side {
    bool device = false;
    std::uintptr_t address = 0; // the first byte of the rectangle
    std::size_t pitch = 0;
    CUctx_st* context = nullptr; // device memory's context
};

// The side's address for a memory type; unified addresses are device memory when they lie in
// the device range.
CUresult make_side(CUmemorytype type, const void* host, CUdeviceptr device, std::size_t x,
                   std::size_t y, std::size_t pitch, CUctx_st* context, Side* side) {
    std::uintptr_t address = 0;
    switch (type) {
    case CU_MEMORYTYPE_HOST:
        address = reinterpret_cast<std::uintptr_t>(host);
        side->device = false;
        break;
    case CU_MEMORYTYPE_DEVICE:
        address = static_cast<std::uintptr_t>(device);
        side->device = true;
        // A host pointer passed as device memory is the caller's mistake.
        if (!in_device_range(address)) return CUDA_ERROR_INVALID_VALUE;
        break;
    case CU_MEMORYTYPE_UNIFIED:
        address = static_cast<std::uintptr_t>(device);
        side->device = in_device_range(address);
        break;
    case CU_MEMORYTYPE_ARRAY: return CUDA_ERROR_NOT_SUPPORTED;
    default: return CUDA_ERROR_INVALID_VALUE;
    }
    if (address == 0) return CUDA_ERROR_INVALID_VALUE;
    side->address = address + y * pitch + x;
    side->pitch = pitch;
    side->context = context;
    return CUDA_SUCCESS;
}

std::size_t extent(std::size_t pitch, std::size_t width, std::size_t height) {
    return height == 0 ? 0 : (height - 1) * pitch + width;
}

// The bytes of a side's rectangle; device memory is checked against its allocation.
CUresult side_bytes(const Side& side, std::size_t width, std::size_t height,
                    unsigned char** bytes) {
    if (!side.device) {
        *bytes = reinterpret_cast<unsigned char*>(side.address);
        return CUDA_SUCCESS;
    }
    return device_bytes(side.address, extent(side.pitch, width, height), side.context, bytes);
}

struct Rows {
    Side src;
    Side dst;
    std::size_t width;
    std::size_t height;
};

CUresult check_rows(const Rows& rows) {
    if (rows.height > 1 && (rows.width > rows.src.pitch || rows.width > rows.dst.pitch)) {
        return CUDA_ERROR_INVALID_VALUE;
    }
    unsigned char* src = nullptr;
    unsigned char* dst = nullptr;
    if (CUresult r = side_bytes(rows.src, rows.width, rows.height, &src); r != CUDA_SUCCESS) {
        return r;
    }
    return side_bytes(rows.dst, rows.width, rows.height, &dst);
}

// Reads host memory that may have been released: false, instead of a fault, when it is gone.
bool read_host(void* to, const void* from, std::size_t length) {
    iovec local{to, length};
    iovec remote{const_cast<void*>(from), length};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(length);
}

bool write_host(void* to, const void* from, std::size_t length) {
    iovec local{const_cast<void*>(from), length};
    iovec remote{to, length};
    return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(length);
}

// Runs a copy: the memory is looked up again, since it may have gone since it was queued. Host
// memory must stay until the copy has run, as the driver may read or write pageable memory only
// then: a copy that finds its host memory released is refused, loudly, where the GPU would read
// freed pages (or fault at random).
CUresult copy_rows(const Rows& rows) {
    unsigned char* src = nullptr;
    unsigned char* dst = nullptr;
    if (side_bytes(rows.src, rows.width, rows.height, &src) != CUDA_SUCCESS ||
        side_bytes(rows.dst, rows.width, rows.height, &dst) != CUDA_SUCCESS) {
        return CUDA_ERROR_ILLEGAL_ADDRESS;
    }
    for (std::size_t row = 0; row < rows.height; ++row) {
        unsigned char* to = dst + row * rows.dst.pitch;
        const unsigned char* from = src + row * rows.src.pitch;
        if (!rows.src.device) {
            if (!read_host(to, from, rows.width)) {
                report("a queued copy's host source was released before the copy ran "
                       "(CUDA_ERROR_ILLEGAL_ADDRESS)");
                return CUDA_ERROR_ILLEGAL_ADDRESS;
            }
        } else if (!rows.dst.device) {
            if (!write_host(to, from, rows.width)) {
                report("a queued copy's host destination was released before the copy ran "
                       "(CUDA_ERROR_ILLEGAL_ADDRESS)");
                return CUDA_ERROR_ILLEGAL_ADDRESS;
            }
        } else {
            std::memmove(to, from, rows.width);
        }
    }
    return CUDA_SUCCESS;
}

// A memset of `height` rows of `count` elements of `element_size` bytes.
struct Fill {
    Side dst;
    std::size_t count;
    std::size_t height;
    unsigned int value;
    unsigned int element_size;
};

CUresult check_fill(const Fill& fill) {
    unsigned char* dst = nullptr;
    const std::size_t width = fill.count * fill.element_size;
    if (fill.height > 1 && width > fill.dst.pitch) return CUDA_ERROR_INVALID_VALUE;
    if (fill.dst.address % fill.element_size != 0) return CUDA_ERROR_INVALID_VALUE;
    return side_bytes(fill.dst, width, fill.height, &dst);
}

CUresult run_fill(const Fill& fill) {
    unsigned char* dst = nullptr;
    const std::size_t width = fill.count * fill.element_size;
    if (side_bytes(fill.dst, width, fill.height, &dst) != CUDA_SUCCESS) {
        return CUDA_ERROR_ILLEGAL_ADDRESS;
    }
    for (std::size_t row = 0; row < fill.height; ++row) {
        unsigned char* line = dst + row * fill.dst.pitch;
        if (fill.element_size == 1) {
            std::memset(line, static_cast<int>(fill.value & 0xff), width);
        } else {
            for (std::size_t i = 0; i < fill.count; ++i) {
                std::memcpy(line + i * fill.element_size, &fill.value, fill.element_size);
            }
        }
    }
    return CUDA_SUCCESS;
}

// Streams and their queues.

bool blocking(const CUstream_st* stream) {
    return !stream->legacy && (stream->flags & CU_STREAM_NON_BLOCKING) == 0;
}

// The stream a call names: the current context's legacy stream for null, else a live stream of
// the current context.
CUresult stream_of(CUstream handle, CUstream_st** stream) {
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    if (handle == nullptr) {
        *stream = current()->legacy;
        return CUDA_SUCCESS;
    }
    if (live_streams.count(handle) == 0) return CUDA_ERROR_INVALID_HANDLE;
    if (handle->context != current()) return CUDA_ERROR_INVALID_HANDLE;
    *stream = handle;
    return CUDA_SUCCESS;
}

std::uint64_t tail(const CUstream_st* stream) {
    return stream->queue.empty() ? 0 : stream->queue.back().seq;
}

// Queues work on a stream, ordered with the legacy stream as the driver orders it.
std::uint64_t enqueue(CUstream_st* stream, std::function<CUresult()> work,
                      std::vector<std::pair<CUstream_st*, std::uint64_t>> waits = {}) {
    CUctx_st* context = stream->context;
    if (stream->legacy) {
        for (CUstream_st* other : context->streams) {
            if (blocking(other) && !other->queue.empty()) waits.emplace_back(other, tail(other));
        }
    } else if (blocking(stream) && !context->legacy->queue.empty()) {
        waits.emplace_back(context->legacy, tail(context->legacy));
    }
    const std::uint64_t seq = ++last_seq;
    stream->queue.push_back(Op{seq, std::move(waits), std::move(work)});
    return seq;
}

// Runs the stream's work up to `seq`, and first whatever that work waits for. Waits point at
// earlier work only, so this ends.
void run_until(CUstream_st* stream, std::uint64_t seq) {
    while (!stream->queue.empty() && stream->queue.front().seq <= seq) {
        const auto waits = stream->queue.front().waits;
        for (const auto& [other, other_seq] : waits) run_until(other, other_seq);
        Op op = std::move(stream->queue.front());
        stream->queue.pop_front();
        const CUresult result = op.work();
        if (result != CUDA_SUCCESS && stream->context->broken == CUDA_SUCCESS) {
            stream->context->broken = result;
            report("queued work found its memory freed: the context is broken "
                   "(CUDA_ERROR_ILLEGAL_ADDRESS)");
        }
    }
}

void run_all(CUstream_st* stream) { run_until(stream, UINT64_MAX); }

// Runs every piece of work of the context; destroyed streams that are idle leave its list.
void synchronise_context(CUctx_st* context) {
    run_all(context->legacy);
    for (std::size_t i = 0; i < context->streams.size(); ++i) run_all(context->streams[i]);
    std::erase_if(context->streams, [](CUstream_st* s) { return s->destroyed && s->queue.empty(); });
}

// Queues work on the legacy stream of the current context and waits for it: what a synchronous
// copy or memset does.
CUresult run_synchronously(std::function<CUresult()> work) {
    CUstream_st* legacy = current()->legacy;
    run_until(legacy, enqueue(legacy, std::move(work)));
    return current()->broken;
}

CUresult copy_2d(const CUDA_MEMCPY2D* copy, CUstream handle, bool asynchronous) {
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    if (copy == nullptr) return CUDA_ERROR_INVALID_VALUE;
    CUstream_st* stream = nullptr;
    if (CUresult r = stream_of(handle, &stream); r != CUDA_SUCCESS) return r;
    Rows rows{};
    rows.width = copy->WidthInBytes;
    rows.height = copy->Height;
    if (CUresult r = make_side(copy->srcMemoryType, copy->srcHost, copy->srcDevice,
                               copy->srcXInBytes, copy->srcY, copy->srcPitch, current(), &rows.src);
        r != CUDA_SUCCESS) {
        return r;
    }
    if (CUresult r = make_side(copy->dstMemoryType, copy->dstHost, copy->dstDevice,
                               copy->dstXInBytes, copy->dstY, copy->dstPitch, current(), &rows.dst);
        r != CUDA_SUCCESS) {
        return r;
    }
    if (rows.height <= 1) {
        rows.src.pitch = std::max(rows.src.pitch, rows.width);
        rows.dst.pitch = std::max(rows.dst.pitch, rows.width);
    }
    if (CUresult r = check_rows(rows); r != CUDA_SUCCESS) return r;
    auto work = [rows] { return copy_rows(rows); };
    if (!asynchronous) return run_synchronously(work);
    enqueue(stream, work);
    return CUDA_SUCCESS;
}

// A linear copy of `size` bytes between two addresses of the given types.
CUresult copy_linear(CUmemorytype dst_type, void* dst_host, CUdeviceptr dst_device,
                     CUmemorytype src_type, const void* src_host, CUdeviceptr src_device,
                     std::size_t size, CUstream handle, bool asynchronous) {
    CUDA_MEMCPY2D copy{};
    copy.srcMemoryType = src_type;
    copy.srcHost = src_host;
    copy.srcDevice = src_device;
    copy.srcPitch = size;
    copy.dstMemoryType = dst_type;
    copy.dstHost = dst_host;
    copy.dstDevice = dst_device;
    copy.dstPitch = size;
    copy.WidthInBytes = size;
    copy.Height = 1;
    return copy_2d(&copy, handle, asynchronous);
}

CUresult copy_3d_peer(const CUDA_MEMCPY3D_PEER* copy, CUstream handle, bool asynchronous) {
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    if (copy == nullptr) return CUDA_ERROR_INVALID_VALUE;
    CUstream_st* stream = nullptr;
    if (CUresult r = stream_of(handle, &stream); r != CUDA_SUCCESS) return r;
    // Device memory belongs to the context the descriptor names for its side.
    auto context_of = [](CUmemorytype type, CUdeviceptr device, CUcontext named) -> CUctx_st* {
        const bool device_memory =
            type == CU_MEMORYTYPE_DEVICE ||
            (type == CU_MEMORYTYPE_UNIFIED && in_device_range(static_cast<std::uintptr_t>(device)));
        return device_memory ? named : nullptr;
    };
    for (CUcontext named : {context_of(copy->srcMemoryType, copy->srcDevice, copy->srcContext),
                            context_of(copy->dstMemoryType, copy->dstDevice, copy->dstContext)}) {
        if (named != nullptr && live_contexts.count(named) == 0) return CUDA_ERROR_INVALID_CONTEXT;
    }
    const std::size_t depth = copy->Depth == 0 ? 1 : copy->Depth;
    std::vector<Rows> slices;
    for (std::size_t z = 0; z < depth; ++z) {
        Rows rows{};
        rows.width = copy->WidthInBytes;
        rows.height = copy->Height;
        if (CUresult r = make_side(copy->srcMemoryType, copy->srcHost, copy->srcDevice,
                                   copy->srcXInBytes,
                                   (copy->srcZ + z) * copy->srcHeight + copy->srcY, copy->srcPitch,
                                   copy->srcContext, &rows.src);
            r != CUDA_SUCCESS) {
            return r;
        }
        if (CUresult r = make_side(copy->dstMemoryType, copy->dstHost, copy->dstDevice,
                                   copy->dstXInBytes,
                                   (copy->dstZ + z) * copy->dstHeight + copy->dstY, copy->dstPitch,
                                   copy->dstContext, &rows.dst);
            r != CUDA_SUCCESS) {
            return r;
        }
        if (rows.src.device && rows.src.context == nullptr) return CUDA_ERROR_INVALID_CONTEXT;
        if (rows.dst.device && rows.dst.context == nullptr) return CUDA_ERROR_INVALID_CONTEXT;
        if (CUresult r = check_rows(rows); r != CUDA_SUCCESS) return r;
        slices.push_back(rows);
    }
    auto work = [slices] {
        for (const Rows& rows : slices) {
            if (CUresult r = copy_rows(rows); r != CUDA_SUCCESS) return r;
        }
        return CUDA_SUCCESS;
    };
    if (!asynchronous) return run_synchronously(work);
    enqueue(stream, work);
    return CUDA_SUCCESS;
}

CUresult memset_2d(CUdeviceptr dst, std::size_t pitch, unsigned int value,
                   unsigned int element_size, std::size_t count, std::size_t height,
                   CUstream handle, bool asynchronous) {
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    CUstream_st* stream = nullptr;
    if (CUresult r = stream_of(handle, &stream); r != CUDA_SUCCESS) return r;
    Fill fill{};
    if (CUresult r = make_side(CU_MEMORYTYPE_DEVICE, nullptr, dst, 0, 0,
                               std::max(pitch, count * element_size), current(), &fill.dst);
        r != CUDA_SUCCESS) {
        return r;
    }
    fill.count = count;
    fill.height = height;
    fill.value = value;
    fill.element_size = element_size;
    if (CUresult r = check_fill(fill); r != CUDA_SUCCESS) return r;
    auto work = [fill] { return run_fill(fill); };
    if (!asynchronous) return run_synchronously(work);
    enqueue(stream, work);
    return CUDA_SUCCESS;
}

struct ErrorText {
    CUresult code;
    const char* name;
    const char* text;
};

constexpr ErrorText kErrors[] = {
    {CUDA_SUCCESS, "CUDA_SUCCESS", "no error"},
    {CUDA_ERROR_INVALID_VALUE, "CUDA_ERROR_INVALID_VALUE", "invalid argument"},
    {CUDA_ERROR_OUT_OF_MEMORY, "CUDA_ERROR_OUT_OF_MEMORY", "out of memory"},
    {CUDA_ERROR_NOT_INITIALIZED, "CUDA_ERROR_NOT_INITIALIZED", "initialization error"},
    {CUDA_ERROR_DEINITIALIZED, "CUDA_ERROR_DEINITIALIZED", "driver shutting down"},
    {CUDA_ERROR_NO_DEVICE, "CUDA_ERROR_NO_DEVICE", "no CUDA-capable device is detected"},
    {CUDA_ERROR_INVALID_DEVICE, "CUDA_ERROR_INVALID_DEVICE", "invalid device ordinal"},
    {CUDA_ERROR_INVALID_CONTEXT, "CUDA_ERROR_INVALID_CONTEXT", "invalid device context"},
    {CUDA_ERROR_PEER_ACCESS_UNSUPPORTED, "CUDA_ERROR_PEER_ACCESS_UNSUPPORTED",
     "peer access is not supported between these two devices"},
    {CUDA_ERROR_INVALID_HANDLE, "CUDA_ERROR_INVALID_HANDLE", "invalid resource handle"},
    {CUDA_ERROR_NOT_FOUND, "CUDA_ERROR_NOT_FOUND", "named symbol not found"},
    {CUDA_ERROR_NOT_READY, "CUDA_ERROR_NOT_READY", "device not ready"},
    {CUDA_ERROR_ILLEGAL_ADDRESS, "CUDA_ERROR_ILLEGAL_ADDRESS",
     "an illegal memory access was encountered"},
    {CUDA_ERROR_PEER_ACCESS_ALREADY_ENABLED, "CUDA_ERROR_PEER_ACCESS_ALREADY_ENABLED",
     "peer access is already enabled"},
    {CUDA_ERROR_PEER_ACCESS_NOT_ENABLED, "CUDA_ERROR_PEER_ACCESS_NOT_ENABLED",
     "peer access has not been enabled"},
    {CUDA_ERROR_CONTEXT_IS_DESTROYED, "CUDA_ERROR_CONTEXT_IS_DESTROYED", "context is destroyed"},
    {CUDA_ERROR_NOT_SUPPORTED, "CUDA_ERROR_NOT_SUPPORTED", "operation not supported"},
    {CUDA_ERROR_UNKNOWN, "CUDA_ERROR_UNKNOWN", "unknown error"},
};

const ErrorText* find_error(CUresult code) {
    for (const ErrorText& e : kErrors) {
        if (e.code == code) return &e;
    }
    return nullptr;
}

using Lock = std::lock_guard<std::mutex>;

} // namespace

// Initialisation, devices, driver.

STANDIN_EXPORT CUresult cuInit(unsigned int flags) {
    if (flags != 0) return CUDA_ERROR_INVALID_VALUE;
    if (device_count() <= 0) return CUDA_ERROR_NO_DEVICE;
    initialised = true;
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuDriverGetVersion(int* version) {
    if (version == nullptr) return CUDA_ERROR_INVALID_VALUE;
    *version = 12020;
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuGetErrorName(CUresult error, const char** text) {
    if (text == nullptr) return CUDA_ERROR_INVALID_VALUE;
    const ErrorText* e = find_error(error);
    *text = e != nullptr ? e->name : nullptr;
    return e != nullptr ? CUDA_SUCCESS : CUDA_ERROR_INVALID_VALUE;
}

STANDIN_EXPORT CUresult cuGetErrorString(CUresult error, const char** text) {
    if (text == nullptr) return CUDA_ERROR_INVALID_VALUE;
    const ErrorText* e = find_error(error);
    *text = e != nullptr ? e->text : nullptr;
    return e != nullptr ? CUDA_SUCCESS : CUDA_ERROR_INVALID_VALUE;
}

STANDIN_EXPORT CUresult cuDeviceGetCount(int* count) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (count == nullptr) return CUDA_ERROR_INVALID_VALUE;
    *count = device_count();
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuDeviceGet(CUdevice* device, int ordinal) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (device == nullptr) return CUDA_ERROR_INVALID_VALUE;
    if (ordinal < 0 || ordinal >= device_count()) return CUDA_ERROR_INVALID_DEVICE;
    *device = ordinal;
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuDeviceGetName(char* name, int length, CUdevice device) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (name == nullptr || length <= 0) return CUDA_ERROR_INVALID_VALUE;
    if (device < 0 || device >= device_count()) return CUDA_ERROR_INVALID_DEVICE;
    std::snprintf(name, static_cast<size_t>(length), "VUQ stand-in GPU %d", device);
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuDeviceGetAttribute(int* value, CUdevice_attribute attribute,
                                             CUdevice device) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (value == nullptr) return CUDA_ERROR_INVALID_VALUE;
    if (device < 0 || device >= device_count()) return CUDA_ERROR_INVALID_DEVICE;
    switch (attribute) {
    case CU_DEVICE_ATTRIBUTE_TEXTURE_ALIGNMENT: *value = 512; break;
    case CU_DEVICE_ATTRIBUTE_UNIFIED_ADDRESSING: *value = 1; break;
    case CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR: *value = 8; break;
    case CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR: *value = 6; break;
    default: *value = 0; break;
    }
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuDeviceCanAccessPeer(int* can_access, CUdevice device, CUdevice peer) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (can_access == nullptr) return CUDA_ERROR_INVALID_VALUE;
    if (device < 0 || device >= device_count() || peer < 0 || peer >= device_count()) {
        return CUDA_ERROR_INVALID_DEVICE;
    }
    *can_access = 0;
    return CUDA_SUCCESS;
}

// Contexts.

STANDIN_EXPORT CUresult cuCtxCreate_v2(CUcontext* context, unsigned int flags, CUdevice device) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (context == nullptr) return CUDA_ERROR_INVALID_VALUE;
    if (device < 0 || device >= device_count()) return CUDA_ERROR_INVALID_DEVICE;
    Lock lock(state_mutex);
    auto* made = all_contexts.emplace_back(std::make_unique<CUctx_st>()).get();
    made->device = device;
    made->flags = flags;
    made->legacy = new_stream(made, 0, true);
    live_contexts.insert(made);
    context_stack.push_back(made);
    *context = made;
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuCtxDestroy_v2(CUcontext context) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    Lock lock(state_mutex);
    if (live_contexts.count(context) == 0) return CUDA_ERROR_INVALID_CONTEXT;
    // Queued work finishes first; then everything the context owns goes with it.
    synchronise_context(context);
    live_contexts.erase(context);
    context->destroyed = true;
    std::erase_if(allocations, [context](const auto& entry) {
        return entry.second.context == context;
    });
    for (CUstream_st* stream : context->streams) {
        live_streams.erase(stream);
        stream->destroyed = true;
    }
    context->streams.clear();
    std::erase_if(live_events, [context](CUevent_st* event) {
        if (event->context != context) return false;
        event->destroyed = true;
        return true;
    });
    // The destroyed context leaves this thread's stack; other threads must not use it again.
    std::erase(context_stack, context);
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuCtxPushCurrent_v2(CUcontext context) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    Lock lock(state_mutex);
    if (live_contexts.count(context) == 0) return CUDA_ERROR_INVALID_CONTEXT;
    context_stack.push_back(context);
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuCtxPopCurrent_v2(CUcontext* context) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (context_stack.empty()) return CUDA_ERROR_INVALID_CONTEXT;
    if (context != nullptr) *context = context_stack.back();
    context_stack.pop_back();
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuCtxGetCurrent(CUcontext* context) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (context == nullptr) return CUDA_ERROR_INVALID_VALUE;
    *context = current();
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuCtxSetCurrent(CUcontext context) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    Lock lock(state_mutex);
    if (context != nullptr && live_contexts.count(context) == 0) return CUDA_ERROR_INVALID_CONTEXT;
    if (!context_stack.empty()) context_stack.pop_back();
    if (context != nullptr) context_stack.push_back(context);
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuCtxGetDevice(CUdevice* device) {
    Lock lock(state_mutex);
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    if (device == nullptr) return CUDA_ERROR_INVALID_VALUE;
    *device = current()->device;
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuCtxGetFlags(unsigned int* flags) {
    Lock lock(state_mutex);
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    if (flags == nullptr) return CUDA_ERROR_INVALID_VALUE;
    *flags = current()->flags;
    return CUDA_SUCCESS;
}

#ifndef VUQ_STANDIN_OLD_DRIVER
STANDIN_EXPORT CUresult cuCtxSetFlags(unsigned int flags) {
    Lock lock(state_mutex);
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    current()->flags = flags;
    return CUDA_SUCCESS;
}
#endif

STANDIN_EXPORT CUresult cuCtxSynchronize(void) {
    Lock lock(state_mutex);
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    synchronise_context(current());
    return current()->broken;
}

STANDIN_EXPORT CUresult cuCtxEnablePeerAccess(CUcontext peer, unsigned int flags) {
    Lock lock(state_mutex);
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    if (live_contexts.count(peer) == 0 || flags != 0) return CUDA_ERROR_INVALID_VALUE;
    return CUDA_ERROR_PEER_ACCESS_UNSUPPORTED;
}

STANDIN_EXPORT CUresult cuCtxDisablePeerAccess(CUcontext peer) {
    Lock lock(state_mutex);
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    if (live_contexts.count(peer) == 0) return CUDA_ERROR_INVALID_VALUE;
    return CUDA_ERROR_PEER_ACCESS_NOT_ENABLED;
}

// Memory.

STANDIN_EXPORT CUresult cuMemAlloc_v2(CUdeviceptr* pointer, size_t size) {
    Lock lock(state_mutex);
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    if (pointer == nullptr || size == 0) return CUDA_ERROR_INVALID_VALUE;
    return allocate(pointer, size);
}

STANDIN_EXPORT CUresult cuMemAllocPitch_v2(CUdeviceptr* pointer, size_t* pitch, size_t width,
                                           size_t height, unsigned int element_size) {
    Lock lock(state_mutex);
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    if (pointer == nullptr || pitch == nullptr || width == 0 || height == 0) {
        return CUDA_ERROR_INVALID_VALUE;
    }
    if (element_size != 4 && element_size != 8 && element_size != 16) return CUDA_ERROR_INVALID_VALUE;
    // Rows start on 256-byte boundaries, as a GPU's do, so a pitch usually exceeds the width.
    *pitch = (width + 255) / 256 * 256;
    return allocate(pointer, *pitch * height);
}

STANDIN_EXPORT CUresult cuMemFree_v2(CUdeviceptr pointer) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    Lock lock(state_mutex);
    auto found = allocations.find(static_cast<std::uintptr_t>(pointer));
    if (found == allocations.end()) return CUDA_ERROR_INVALID_VALUE;
    // Freeing waits for the work queued in the memory's context, as the driver's does.
    CUctx_st* context = found->second.context;
    synchronise_context(context);
    allocations.erase(static_cast<std::uintptr_t>(pointer));
    return context->broken;
}

STANDIN_EXPORT CUresult cuMemAllocHost_v2(void** pointer, size_t size) {
    Lock lock(state_mutex);
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    if (pointer == nullptr || size == 0) return CUDA_ERROR_INVALID_VALUE;
    *pointer = std::malloc(size);
    if (*pointer == nullptr) return CUDA_ERROR_OUT_OF_MEMORY;
    pinned.insert(*pointer);
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuMemFreeHost(void* pointer) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    Lock lock(state_mutex);
    if (pinned.erase(pointer) == 0) return CUDA_ERROR_INVALID_VALUE;
    std::free(pointer);
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuMemcpy2D_v2(const CUDA_MEMCPY2D* copy) {
    Lock lock(state_mutex);
    return copy_2d(copy, nullptr, false);
}

STANDIN_EXPORT CUresult cuMemcpy2DAsync_v2(const CUDA_MEMCPY2D* copy, CUstream stream) {
    Lock lock(state_mutex);
    return copy_2d(copy, stream, true);
}

STANDIN_EXPORT CUresult cuMemcpy2DUnaligned_v2(const CUDA_MEMCPY2D* copy) {
    Lock lock(state_mutex);
    return copy_2d(copy, nullptr, false);
}

STANDIN_EXPORT CUresult cuMemcpy3DPeer(const CUDA_MEMCPY3D_PEER* copy) {
    Lock lock(state_mutex);
    return copy_3d_peer(copy, nullptr, false);
}

STANDIN_EXPORT CUresult cuMemcpy3DPeerAsync(const CUDA_MEMCPY3D_PEER* copy, CUstream stream) {
    Lock lock(state_mutex);
    return copy_3d_peer(copy, stream, true);
}

STANDIN_EXPORT CUresult cuMemcpyHtoD_v2(CUdeviceptr destination, const void* source, size_t size) {
    Lock lock(state_mutex);
    return copy_linear(CU_MEMORYTYPE_DEVICE, nullptr, destination, CU_MEMORYTYPE_HOST, source, 0,
                       size, nullptr, false);
}

STANDIN_EXPORT CUresult cuMemcpyDtoH_v2(void* destination, CUdeviceptr source, size_t size) {
    Lock lock(state_mutex);
    return copy_linear(CU_MEMORYTYPE_HOST, destination, 0, CU_MEMORYTYPE_DEVICE, nullptr, source,
                       size, nullptr, false);
}

STANDIN_EXPORT CUresult cuMemcpyDtoD_v2(CUdeviceptr destination, CUdeviceptr source, size_t size) {
    Lock lock(state_mutex);
    return copy_linear(CU_MEMORYTYPE_DEVICE, nullptr, destination, CU_MEMORYTYPE_DEVICE, nullptr,
                       source, size, nullptr, false);
}

STANDIN_EXPORT CUresult cuMemcpyHtoDAsync_v2(CUdeviceptr destination, const void* source,
                                             size_t size, CUstream stream) {
    Lock lock(state_mutex);
    return copy_linear(CU_MEMORYTYPE_DEVICE, nullptr, destination, CU_MEMORYTYPE_HOST, source, 0,
                       size, stream, true);
}

STANDIN_EXPORT CUresult cuMemcpyDtoHAsync_v2(void* destination, CUdeviceptr source, size_t size,
                                             CUstream stream) {
    Lock lock(state_mutex);
    return copy_linear(CU_MEMORYTYPE_HOST, destination, 0, CU_MEMORYTYPE_DEVICE, nullptr, source,
                       size, stream, true);
}

STANDIN_EXPORT CUresult cuMemcpyDtoDAsync_v2(CUdeviceptr destination, CUdeviceptr source,
                                             size_t size, CUstream stream) {
    Lock lock(state_mutex);
    return copy_linear(CU_MEMORYTYPE_DEVICE, nullptr, destination, CU_MEMORYTYPE_DEVICE, nullptr,
                       source, size, stream, true);
}

STANDIN_EXPORT CUresult cuMemsetD8_v2(CUdeviceptr destination, unsigned char value, size_t count) {
    Lock lock(state_mutex);
    return memset_2d(destination, count, value, 1, count, 1, nullptr, false);
}

STANDIN_EXPORT CUresult cuMemsetD8Async(CUdeviceptr destination, unsigned char value, size_t count,
                                        CUstream stream) {
    Lock lock(state_mutex);
    return memset_2d(destination, count, value, 1, count, 1, stream, true);
}

STANDIN_EXPORT CUresult cuMemsetD32_v2(CUdeviceptr destination, unsigned int value, size_t count) {
    Lock lock(state_mutex);
    return memset_2d(destination, count * 4, value, 4, count, 1, nullptr, false);
}

STANDIN_EXPORT CUresult cuMemsetD32Async(CUdeviceptr destination, unsigned int value, size_t count,
                                         CUstream stream) {
    Lock lock(state_mutex);
    return memset_2d(destination, count * 4, value, 4, count, 1, stream, true);
}

STANDIN_EXPORT CUresult cuMemsetD2D8_v2(CUdeviceptr destination, size_t pitch, unsigned char value,
                                        size_t width, size_t height) {
    Lock lock(state_mutex);
    return memset_2d(destination, pitch, value, 1, width, height, nullptr, false);
}

STANDIN_EXPORT CUresult cuMemsetD2D8Async(CUdeviceptr destination, size_t pitch,
                                          unsigned char value, size_t width, size_t height,
                                          CUstream stream) {
    Lock lock(state_mutex);
    return memset_2d(destination, pitch, value, 1, width, height, stream, true);
}

// Streams.

STANDIN_EXPORT CUresult cuStreamCreate(CUstream* stream, unsigned int flags) {
    Lock lock(state_mutex);
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    if (stream == nullptr || flags > CU_STREAM_NON_BLOCKING) return CUDA_ERROR_INVALID_VALUE;
    CUstream_st* made = new_stream(current(), flags, false);
    current()->streams.push_back(made);
    live_streams.insert(made);
    *stream = made;
    return CUDA_SUCCESS;
}

// The stream's queued work still runs, at the next synchronisation that reaches it, as a GPU
// finishes it after the call returned.
STANDIN_EXPORT CUresult cuStreamDestroy_v2(CUstream stream) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    Lock lock(state_mutex);
    if (live_streams.erase(stream) == 0) return CUDA_ERROR_INVALID_HANDLE;
    stream->destroyed = true;
    if (stream->queue.empty()) std::erase(stream->context->streams, stream);
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuStreamDestroy(CUstream stream) { return cuStreamDestroy_v2(stream); }

STANDIN_EXPORT CUresult cuStreamSynchronize(CUstream stream) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    Lock lock(state_mutex);
    CUstream_st* target = stream;
    if (stream == nullptr) {
        if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
        target = current()->legacy;
    } else if (live_streams.count(stream) == 0) {
        return CUDA_ERROR_INVALID_HANDLE;
    }
    run_all(target);
    return target->context->broken;
}

STANDIN_EXPORT CUresult cuStreamQuery(CUstream stream) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    Lock lock(state_mutex);
    CUstream_st* target = stream;
    if (stream == nullptr) {
        if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
        target = current()->legacy;
    } else if (live_streams.count(stream) == 0) {
        return CUDA_ERROR_INVALID_HANDLE;
    }
    if (target->context->broken != CUDA_SUCCESS) return target->context->broken;
    return target->queue.empty() ? CUDA_SUCCESS : CUDA_ERROR_NOT_READY;
}

STANDIN_EXPORT CUresult cuStreamWaitEvent(CUstream stream, CUevent event, unsigned int flags) {
    Lock lock(state_mutex);
    CUstream_st* target = nullptr;
    if (CUresult r = stream_of(stream, &target); r != CUDA_SUCCESS) return r;
    if (flags != 0) return CUDA_ERROR_INVALID_VALUE;
    if (live_events.count(event) == 0) return CUDA_ERROR_INVALID_HANDLE;
    // Waiting on an event not recorded, or whose record has run, waits for nothing.
    if (event->mark == nullptr || event->mark->done) return CUDA_SUCCESS;
    enqueue(target, [] { return CUDA_SUCCESS; }, {{event->mark->stream, event->mark->seq}});
    return CUDA_SUCCESS;
}

// Events.

STANDIN_EXPORT CUresult cuEventCreate(CUevent* event, unsigned int flags) {
    Lock lock(state_mutex);
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    if (event == nullptr) return CUDA_ERROR_INVALID_VALUE;
    const unsigned int known =
        CU_EVENT_BLOCKING_SYNC | CU_EVENT_DISABLE_TIMING | CU_EVENT_INTERPROCESS;
    if ((flags & ~known) != 0) return CUDA_ERROR_INVALID_VALUE;
    if ((flags & CU_EVENT_INTERPROCESS) != 0 && (flags & CU_EVENT_DISABLE_TIMING) == 0) {
        return CUDA_ERROR_INVALID_VALUE;
    }
    auto* made = all_events.emplace_back(std::make_unique<CUevent_st>()).get();
    made->context = current();
    made->flags = flags;
    live_events.insert(made);
    *event = made;
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuEventRecord(CUevent event, CUstream stream) {
    Lock lock(state_mutex);
    CUstream_st* target = nullptr;
    if (CUresult r = stream_of(stream, &target); r != CUDA_SUCCESS) return r;
    if (live_events.count(event) == 0) return CUDA_ERROR_INVALID_HANDLE;
    if (event->context != target->context) return CUDA_ERROR_INVALID_HANDLE;
    auto mark = std::make_shared<Mark>(Mark{target, 0});
    mark->seq = enqueue(target, [mark] {
        mark->done = true;
        return CUDA_SUCCESS;
    });
    event->mark = mark;
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuEventSynchronize(CUevent event) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    Lock lock(state_mutex);
    if (live_events.count(event) == 0) return CUDA_ERROR_INVALID_HANDLE;
    if (event->mark == nullptr) return CUDA_SUCCESS;
    run_until(event->mark->stream, event->mark->seq);
    return event->mark->stream->context->broken;
}

STANDIN_EXPORT CUresult cuEventQuery(CUevent event) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    Lock lock(state_mutex);
    if (live_events.count(event) == 0) return CUDA_ERROR_INVALID_HANDLE;
    if (event->mark == nullptr || event->mark->done) return CUDA_SUCCESS;
    return CUDA_ERROR_NOT_READY;
}

// A recorded event that has not run yet still runs; only the handle goes.
STANDIN_EXPORT CUresult cuEventDestroy_v2(CUevent event) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    Lock lock(state_mutex);
    if (live_events.erase(event) == 0) return CUDA_ERROR_INVALID_HANDLE;
    event->destroyed = true;
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuEventDestroy(CUevent event) { return cuEventDestroy_v2(event); }

// Work of the other stand-ins on device memory, queued like a kernel.

STANDIN_EXPORT CUresult vuq_standin_cuda_launch(CUstream stream, const VuqStandinRegion* regions,
                                                size_t count, VuqStandinKernel kernel, void* data,
                                                void (*release)(void* data)) {
    std::shared_ptr<void> owned(data, [release](void* d) {
        if (release != nullptr) release(d);
    });
    Lock lock(state_mutex);
    CUstream_st* target = nullptr;
    if (CUresult r = stream_of(stream, &target); r != CUDA_SUCCESS) return r;
    if (kernel == nullptr || (count > 0 && regions == nullptr)) return CUDA_ERROR_INVALID_VALUE;
    std::vector<Side> sides(count);
    std::vector<std::pair<std::size_t, std::size_t>> sizes(count);
    for (std::size_t i = 0; i < count; ++i) {
        const VuqStandinRegion& region = regions[i];
        if (region.height > 1 && region.width > region.pitch) return CUDA_ERROR_INVALID_VALUE;
        if (CUresult r = make_side(CU_MEMORYTYPE_DEVICE, nullptr, region.address, 0, 0,
                                   region.pitch, current(), &sides[i]);
            r != CUDA_SUCCESS) {
            return r;
        }
        sizes[i] = {region.width, region.height};
        unsigned char* bytes = nullptr;
        if (CUresult r = side_bytes(sides[i], region.width, region.height, &bytes);
            r != CUDA_SUCCESS) {
            return r;
        }
    }
    enqueue(target, [sides, sizes, kernel, owned]() -> CUresult {
        // The memory is looked up again: it may have gone since the launch.
        std::vector<unsigned char*> bytes(sides.size());
        for (std::size_t i = 0; i < sides.size(); ++i) {
            if (side_bytes(sides[i], sizes[i].first, sizes[i].second, &bytes[i]) != CUDA_SUCCESS) {
                return CUDA_ERROR_ILLEGAL_ADDRESS;
            }
        }
        return kernel(owned.get(), bytes.data());
    });
    return CUDA_SUCCESS;
}

// What the stand-in cannot do: kernels, textures and graphics interop.

#define STANDIN_UNSUPPORTED(name, ...) \
    STANDIN_EXPORT CUresult name(__VA_ARGS__) { return CUDA_ERROR_NOT_SUPPORTED; }

STANDIN_UNSUPPORTED(cuModuleLoadData, CUmodule*, const void*)
STANDIN_UNSUPPORTED(cuModuleUnload, CUmodule)
STANDIN_UNSUPPORTED(cuModuleGetFunction, CUfunction*, CUmodule, const char*)
STANDIN_UNSUPPORTED(cuLaunchKernel, CUfunction, unsigned int, unsigned int, unsigned int,
                    unsigned int, unsigned int, unsigned int, unsigned int, CUstream, void**,
                    void**)
STANDIN_UNSUPPORTED(cuTexObjectCreate, CUtexObject*, const CUDA_RESOURCE_DESC*,
                    const CUDA_TEXTURE_DESC*, const CUDA_RESOURCE_VIEW_DESC*)
STANDIN_UNSUPPORTED(cuTexObjectDestroy, CUtexObject)
STANDIN_UNSUPPORTED(cuGraphicsMapResources, unsigned int, CUgraphicsResource*, CUstream)
STANDIN_UNSUPPORTED(cuGraphicsUnmapResources, unsigned int, CUgraphicsResource*, CUstream)
STANDIN_UNSUPPORTED(cuGraphicsSubResourceGetMappedArray, CUarray*, CUgraphicsResource,
                    unsigned int, unsigned int)
STANDIN_UNSUPPORTED(cuGraphicsResourceGetMappedPointer_v2, CUdeviceptr*, size_t*,
                    CUgraphicsResource)
STANDIN_UNSUPPORTED(cuGraphicsUnregisterResource, CUgraphicsResource)
STANDIN_UNSUPPORTED(cuGraphicsResourceSetMapFlags_v2, CUgraphicsResource, unsigned int)
STANDIN_UNSUPPORTED(cuGraphicsGLRegisterImage, CUgraphicsResource*, unsigned int, unsigned int,
                    unsigned int)
STANDIN_UNSUPPORTED(cuGraphicsGLRegisterBuffer, CUgraphicsResource*, unsigned int, unsigned int)
STANDIN_UNSUPPORTED(cuGLGetDevices_v2, unsigned int*, CUdevice*, unsigned int, int)
