// A stand-in for NVIDIA's frame-buffer capture library (libnvidia-fbc.so.1) on machines without
// an NVIDIA GPU: the calls of API 1.6, capturing the X screen named by DISPLAY (a test's Xvfb)
// as the library captures the screen it runs on.
//
// Frames are the screen's pixels (through XShm, or XGetImage where shared memory is not to be
// had), cut to the capture box, with the pointer drawn in when the session asks for it, scaled to
// the frame size and converted to the buffer format. A frame is new when its bytes differ from
// the session's last frame. A grab without the no-wait flag waits for a new frame (at most its
// timeout, when one is given, after which it returns the unchanged frame). After a mode set the
// session follows the new screen size, or answers NVFBC_ERR_MUST_RECREATE where it may not
// recover.
//
// It keeps the library's rules that callers can get wrong: every record must carry the version
// word of its size and revision, a handle's context must be bound to the calling thread, a
// session must exist and be set up for the kind of grab asked for, and the CUDA calls need the
// CUDA context current in which the session was set up. System-memory frames end at an
// inaccessible page and CUDA frames are device memory of the stand-in CUDA driver, so reading
// past a frame's dwByteSize faults or fails.
//
// Knobs for test scenarios (read at each call):
//   VUQ_STANDIN_NVFBC_CAPTURE_POSSIBLE=0  the status says capture is impossible and sessions are
//                                         refused (NVFBC_ERR_UNSUPPORTED)
//   VUQ_STANDIN_NVFBC_REFUSE_SESSION=1    the status says no session can be created now, and
//                                         creating one fails (NVFBC_ERR_MAX_CLIENTS)
//   VUQ_STANDIN_NVFBC_MUST_RECREATE=1     after a mode set, grabs answer NVFBC_ERR_MUST_RECREATE
//                                         until the session is destroyed
//   VUQ_STANDIN_NVFBC_SHORT_BYTES=N       frames are N bytes shorter than their format's size
//   VUQ_STANDIN_NVFBC_FRAME_STUCK=1       the frame number stays 1
// Built with VUQ_STANDIN_OLD_DRIVER, it is a library that knows API 1.5 only.

#include <vuqnv/driver/cuda.h>
#include <vuqnv/driver/nvfbc.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

#ifdef VUQ_STANDIN_OLD_DRIVER
constexpr NvU32 kApiVersion = 0x105;
#else
constexpr NvU32 kApiVersion = 0x106;
#endif

// What each record's version word must be: size | revision << 16 | 6 << 24, with the sizes
// and revisions of API 1.6.
constexpr NvU32 version_word(NvU32 size, NvU32 revision) {
    return size | (revision << 16) | (6u << 24);
}

bool knob(const char* name) {
    const char* text = std::getenv(name);
    return text != nullptr && std::strcmp(text, "1") == 0;
}

bool capture_possible() {
    const char* text = std::getenv("VUQ_STANDIN_NVFBC_CAPTURE_POSSIBLE");
    return text == nullptr || std::strcmp(text, "0") != 0;
}

std::size_t short_bytes() {
    const char* text = std::getenv("VUQ_STANDIN_NVFBC_SHORT_BYTES");
    return text != nullptr ? static_cast<std::size_t>(std::strtoull(text, nullptr, 10)) : 0;
}

// The stand-in CUDA driver's calls that a CUDA session makes.
struct Cuda {
    CUresult (*get_current)(CUcontext*) = nullptr;
    CUresult (*alloc)(CUdeviceptr*, size_t) = nullptr;
    CUresult (*free)(CUdeviceptr) = nullptr;
    CUresult (*copy_to_device)(CUdeviceptr, const void*, size_t, CUstream) = nullptr;
    CUresult (*stream_create)(CUstream*, unsigned int) = nullptr;
    CUresult (*stream_destroy)(CUstream) = nullptr;
    CUresult (*stream_synchronize)(CUstream) = nullptr;

    // The driver, or null when libcuda.so.1 cannot be had.
    static const Cuda* get() {
        static const Cuda cuda = [] {
            Cuda c;
            void* library = dlopen("libcuda.so.1", RTLD_NOW);
            if (library == nullptr) return c;
            c.get_current = reinterpret_cast<decltype(c.get_current)>(dlsym(library, "cuCtxGetCurrent"));
            c.alloc = reinterpret_cast<decltype(c.alloc)>(dlsym(library, "cuMemAlloc_v2"));
            c.free = reinterpret_cast<decltype(c.free)>(dlsym(library, "cuMemFree_v2"));
            c.copy_to_device =
                reinterpret_cast<decltype(c.copy_to_device)>(dlsym(library, "cuMemcpyHtoDAsync_v2"));
            c.stream_create = reinterpret_cast<decltype(c.stream_create)>(dlsym(library, "cuStreamCreate"));
            c.stream_destroy =
                reinterpret_cast<decltype(c.stream_destroy)>(dlsym(library, "cuStreamDestroy_v2"));
            c.stream_synchronize =
                reinterpret_cast<decltype(c.stream_synchronize)>(dlsym(library, "cuStreamSynchronize"));
            return c;
        }();
        const bool complete = cuda.get_current && cuda.alloc && cuda.free && cuda.copy_to_device &&
                              cuda.stream_create && cuda.stream_destroy && cuda.stream_synchronize;
        return complete ? &cuda : nullptr;
    }

    CUcontext current() const {
        CUcontext context = nullptr;
        return get_current(&context) == CUDA_SUCCESS ? context : nullptr;
    }
};

// A system-memory frame buffer of `size` bytes whose last byte is followed by a page that can
// neither be read nor written.
class GuardedBuffer {
public:
    GuardedBuffer() = default;
    explicit GuardedBuffer(std::size_t size) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t pages = (size + page - 1) / page * page;
        length_ = pages + page;
        void* mapping = mmap(nullptr, length_, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) {
            length_ = 0;
            return;
        }
        base_ = static_cast<unsigned char*>(mapping);
        mprotect(base_ + pages, page, PROT_NONE);
        data_ = base_ + pages - size;
    }
    GuardedBuffer(GuardedBuffer&& other) noexcept { *this = std::move(other); }
    GuardedBuffer& operator=(GuardedBuffer&& other) noexcept {
        std::swap(base_, other.base_);
        std::swap(data_, other.data_);
        std::swap(length_, other.length_);
        return *this;
    }
    ~GuardedBuffer() {
        if (base_ != nullptr) munmap(base_, length_);
    }
    unsigned char* data() const { return data_; }

private:
    unsigned char* base_ = nullptr;
    unsigned char* data_ = nullptr;
    std::size_t length_ = 0;
};

// Pixels of a rectangle of the screen, four bytes each: blue, green, red, unused.
struct Picture {
    NvU32 width = 0;
    NvU32 height = 0;
    std::vector<std::uint32_t> pixels;
};

// Reads the screen through shared memory where the server offers it.
class ScreenReader {
public:
    explicit ScreenReader(Display* display) : display_(display) {
        int major = 0, minor = 0;
        Bool pixmaps = False;
        use_shm_ = XShmQueryVersion(display_, &major, &minor, &pixmaps) == True;
    }
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;
    ~ScreenReader() { release(); }

    bool read(NvU32 x, NvU32 y, NvU32 width, NvU32 height, Picture& out) {
        XImage* image = nullptr;
        if (use_shm_ && prepare(width, height)) {
            if (XShmGetImage(display_, DefaultRootWindow(display_), image_, static_cast<int>(x),
                             static_cast<int>(y), AllPlanes)) {
                image = image_;
            }
        }
        XImage* fetched = nullptr;
        if (image == nullptr) {
            fetched = XGetImage(display_, DefaultRootWindow(display_), static_cast<int>(x),
                                static_cast<int>(y), width, height, AllPlanes, ZPixmap);
            if (fetched == nullptr) return false;
            image = fetched;
        }
        out.width = width;
        out.height = height;
        out.pixels.resize(std::size_t{width} * height);
        const bool direct = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 &&
                            image->green_mask == 0xff00 && image->blue_mask == 0xff &&
                            image->byte_order == LSBFirst;
        for (NvU32 row = 0; row < height; ++row) {
            std::uint32_t* line = out.pixels.data() + std::size_t{row} * width;
            if (direct) {
                std::memcpy(line, image->data + std::size_t{row} * image->bytes_per_line,
                            std::size_t{width} * 4);
                continue;
            }
            for (NvU32 column = 0; column < width; ++column) {
                const unsigned long pixel = XGetPixel(image, static_cast<int>(column),
                                                      static_cast<int>(row));
                line[column] = scale(pixel, image->red_mask) << 16 |
                               scale(pixel, image->green_mask) << 8 |
                               scale(pixel, image->blue_mask);
            }
        }
        if (fetched != nullptr) XDestroyImage(fetched);
        return true;
    }

private:
    // One channel of a pixel, from its mask to eight bits.
    static std::uint32_t scale(unsigned long pixel, unsigned long mask) {
        if (mask == 0) return 0;
        int shift = 0;
        while (((mask >> shift) & 1) == 0) ++shift;
        const unsigned long max = mask >> shift;
        return static_cast<std::uint32_t>(((pixel & mask) >> shift) * 255 / max);
    }

    bool prepare(NvU32 width, NvU32 height) {
        if (image_ != nullptr && image_->width == static_cast<int>(width) &&
            image_->height == static_cast<int>(height)) {
            return true;
        }
        release();
        const int screen = DefaultScreen(display_);
        image_ = XShmCreateImage(display_, DefaultVisual(display_, screen),
                                 static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap,
                                 nullptr, &segment_, width, height);
        if (image_ == nullptr) {
            use_shm_ = false;
            return false;
        }
        segment_.shmid = shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * height,
                                IPC_CREAT | 0600);
        if (segment_.shmid < 0) {
            XDestroyImage(image_);
            image_ = nullptr;
            use_shm_ = false;
            return false;
        }
        segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
        segment_.readOnly = False;
        const bool attached = segment_.shmaddr != reinterpret_cast<char*>(-1) &&
                              XShmAttach(display_, &segment_) && XSync(display_, False) >= 0;
        // The segment goes once both sides have let go of it, even if the process dies.
        shmctl(segment_.shmid, IPC_RMID, nullptr);
        if (!attached) {
            if (segment_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment_.shmaddr);
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
            use_shm_ = false;
            return false;
        }
        attached_ = true;
        return true;
    }

    void release() {
        if (image_ == nullptr) return;
        if (attached_) {
            XShmDetach(display_, &segment_);
            XSync(display_, False);
            shmdt(segment_.shmaddr);
            attached_ = false;
        }
        image_->data = nullptr;
        XDestroyImage(image_);
        image_ = nullptr;
    }

    Display* display_;
    bool use_shm_ = false;
    XImage* image_ = nullptr;
    XShmSegmentInfo segment_{};
    bool attached_ = false;
};

// Frame bytes of a format, as NvFBC lays them out (planes without padding).
std::size_t frame_size(NVFBC_BUFFER_FORMAT format, NvU32 width, NvU32 height) {
    const std::size_t pixels = std::size_t{width} * height;
    switch (format) {
    case NVFBC_BUFFER_FORMAT_ARGB:
    case NVFBC_BUFFER_FORMAT_RGBA:
    case NVFBC_BUFFER_FORMAT_BGRA: return pixels * 4;
    case NVFBC_BUFFER_FORMAT_RGB:
    case NVFBC_BUFFER_FORMAT_YUV444P: return pixels * 3;
    case NVFBC_BUFFER_FORMAT_NV12:
        return pixels + std::size_t{(width + 1) / 2} * 2 * ((height + 1) / 2);
    }
    return 0;
}

bool known_format(NVFBC_BUFFER_FORMAT format) {
    return format >= NVFBC_BUFFER_FORMAT_ARGB && format <= NVFBC_BUFFER_FORMAT_BGRA;
}

// BT.601, limited range.
unsigned char luma(int r, int g, int b) {
    return static_cast<unsigned char>(std::clamp((66 * r + 129 * g + 25 * b + 128) / 256 + 16, 0, 255));
}
unsigned char chroma_u(int r, int g, int b) {
    return static_cast<unsigned char>(std::clamp((-38 * r - 74 * g + 112 * b + 128) / 256 + 128, 0, 255));
}
unsigned char chroma_v(int r, int g, int b) {
    return static_cast<unsigned char>(std::clamp((112 * r - 94 * g - 18 * b + 128) / 256 + 128, 0, 255));
}

// The picture in a buffer format.
std::vector<unsigned char> convert(const Picture& picture, NVFBC_BUFFER_FORMAT format) {
    const NvU32 w = picture.width;
    const NvU32 h = picture.height;
    std::vector<unsigned char> out(frame_size(format, w, h));
    auto rgb = [&](NvU32 x, NvU32 y, int& r, int& g, int& b) {
        const std::uint32_t p = picture.pixels[std::size_t{y} * w + x];
        r = static_cast<int>((p >> 16) & 0xff);
        g = static_cast<int>((p >> 8) & 0xff);
        b = static_cast<int>(p & 0xff);
    };
    const std::size_t plane = std::size_t{w} * h;
    for (NvU32 y = 0; y < h; ++y) {
        for (NvU32 x = 0; x < w; ++x) {
            int r, g, b;
            rgb(x, y, r, g, b);
            const std::size_t i = std::size_t{y} * w + x;
            auto put = [&](std::size_t bytes, std::initializer_list<int> values) {
                std::size_t k = i * bytes;
                for (int v : values) out[k++] = static_cast<unsigned char>(v);
            };
            switch (format) {
            case NVFBC_BUFFER_FORMAT_ARGB: put(4, {255, r, g, b}); break;
            case NVFBC_BUFFER_FORMAT_RGBA: put(4, {r, g, b, 255}); break;
            case NVFBC_BUFFER_FORMAT_BGRA: put(4, {b, g, r, 255}); break;
            case NVFBC_BUFFER_FORMAT_RGB: put(3, {r, g, b}); break;
            case NVFBC_BUFFER_FORMAT_YUV444P:
                out[i] = luma(r, g, b);
                out[plane + i] = chroma_u(r, g, b);
                out[2 * plane + i] = chroma_v(r, g, b);
                break;
            case NVFBC_BUFFER_FORMAT_NV12: out[i] = luma(r, g, b); break;
            }
        }
    }
    if (format == NVFBC_BUFFER_FORMAT_NV12) {
        const NvU32 cw = (w + 1) / 2;
        for (NvU32 y = 0; y < (h + 1) / 2; ++y) {
            for (NvU32 x = 0; x < cw; ++x) {
                int r, g, b;
                rgb(std::min(2 * x, w - 1), std::min(2 * y, h - 1), r, g, b);
                const std::size_t k = plane + (std::size_t{y} * cw + x) * 2;
                out[k] = chroma_u(r, g, b);
                out[k + 1] = chroma_v(r, g, b);
            }
        }
    }
    return out;
}

struct Session {
    NVFBC_CAPTURE_TYPE type = NVFBC_CAPTURE_TO_SYS;
    NVFBC_BOX box{};          // as asked; all zero for the whole screen
    NVFBC_SIZE asked_size{};  // as asked; zero for the box's (or screen's) own size
    bool with_cursor = false;
    bool auto_recovery = true;
    NvU32 screen_width = 0;   // at creation or the last recovery: a change is a mode set
    NvU32 screen_height = 0;
    bool must_recreate = false;
    NvU32 width = 0;        // of the frames
    NvU32 height = 0;
    std::optional<NVFBC_BUFFER_FORMAT> format;
    std::size_t byte_size = 0;
    // System memory: the frame, and where the caller keeps its address.
    GuardedBuffer frame;
    void** caller_buffer = nullptr;
    // CUDA: the context of the set-up, the frame in its device memory, and the stream that
    // writes the frame, which is not ordered with the application's streams: an application
    // must have finished reading the last frame before it grabs the next.
    CUcontext cuda_context = nullptr;
    CUdeviceptr device = 0;
    CUstream writer = nullptr;
    std::vector<unsigned char> last;
    NvU32 frame_number = 0;
};

struct Handle {
    std::mutex lock;
    std::optional<std::thread::id> bound;
    Display* display = nullptr;
    std::unique_ptr<ScreenReader> reader;
    std::optional<Session> session;
    std::string last_error;

    ~Handle() {
        reader.reset();
        if (display != nullptr) XCloseDisplay(display);
    }
};

std::mutex handles_mutex;
std::map<NVFBC_SESSION_HANDLE, std::shared_ptr<Handle>> handles;
NVFBC_SESSION_HANDLE next_handle = 1;

NVFBCSTATUS fail(Handle& handle, NVFBCSTATUS status, const char* text) {
    handle.last_error = text;
    return status;
}

std::shared_ptr<Handle> find(NVFBC_SESSION_HANDLE id) {
    std::lock_guard lock(handles_mutex);
    auto found = handles.find(id);
    return found != handles.end() ? found->second : nullptr;
}

bool any_session() {
    std::lock_guard lock(handles_mutex);
    return std::any_of(handles.begin(), handles.end(), [](const auto& entry) {
        // A handle busy on another thread is capturing.
        std::unique_lock handle_lock(entry.second->lock, std::try_to_lock);
        return !handle_lock.owns_lock() || entry.second->session.has_value();
    });
}

// The checks every call on an existing handle makes, in the library's order. The handle's lock
// is held while the call works.
template <typename Params, typename Work>
NVFBCSTATUS on_handle(NVFBC_SESSION_HANDLE id, Params* params, NvU32 size, NvU32 revision,
                      bool needs_context, Work work) {
    std::shared_ptr<Handle> found = find(id);
    if (!found) return NVFBC_ERR_INVALID_HANDLE;
    Handle& handle = *found;
    std::lock_guard lock(handle.lock);
    if (params == nullptr) return fail(handle, NVFBC_ERR_INVALID_PTR, "NULL parameter record");
    if (sizeof(Params) < size || params->dwVersion != version_word(size, revision)) {
        return fail(handle, NVFBC_ERR_API_VERSION, "Invalid struct version");
    }
    if (needs_context && handle.bound != std::this_thread::get_id()) {
        return fail(handle, NVFBC_ERR_CONTEXT, "The handle's context is not bound to this thread");
    }
    return work(handle);
}

std::pair<NvU32, NvU32> screen_size(Display* display) {
    Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &width, &height, &border,
                 &depth);
    return {width, height};
}

NVFBCSTATUS create_handle(NVFBC_SESSION_HANDLE* id, NVFBC_CREATE_HANDLE_PARAMS* params) {
    if (id == nullptr || params == nullptr) return NVFBC_ERR_INVALID_PTR;
    if (params->dwVersion != version_word(40, 2)) return NVFBC_ERR_API_VERSION;
    if (params->bExternallyManagedContext) return NVFBC_ERR_UNSUPPORTED;
    auto handle = std::make_shared<Handle>();
    // The library captures the X screen it runs on.
    handle->display = XOpenDisplay(nullptr);
    if (handle->display == nullptr) return NVFBC_ERR_X;
    handle->reader = std::make_unique<ScreenReader>(handle->display);
    // A new handle's context is current on the thread that made it.
    handle->bound = std::this_thread::get_id();
    std::lock_guard lock(handles_mutex);
    *id = next_handle++;
    handles.emplace(*id, std::move(handle));
    return NVFBC_SUCCESS;
}

// Frees what a session holds in CUDA memory.
void free_device(Session& session) {
    const Cuda* cuda = Cuda::get();
    if (session.device != 0) {
        if (cuda != nullptr) cuda->free(session.device);
        session.device = 0;
    }
    if (session.writer != nullptr) {
        if (cuda != nullptr) cuda->stream_destroy(session.writer);
        session.writer = nullptr;
    }
}

NVFBCSTATUS destroy_handle(const NVFBC_SESSION_HANDLE id, NVFBC_DESTROY_HANDLE_PARAMS* params) {
    NVFBCSTATUS status = on_handle(id, params, 4, 1, true, [](Handle& handle) {
        if (handle.session) free_device(*handle.session);
        handle.session.reset();
        return NVFBC_SUCCESS;
    });
    if (status == NVFBC_SUCCESS) {
        std::lock_guard lock(handles_mutex);
        handles.erase(id);
    }
    return status;
}

NVFBCSTATUS get_status(const NVFBC_SESSION_HANDLE id, NVFBC_GET_STATUS_PARAMS* params) {
    // Whether some handle captures is asked before this handle is locked.
    const bool capturing = any_session();
    return on_handle(id, params, 776, 1, true, [params, capturing](Handle& handle) {
        const NvU32 version = params->dwVersion;
        std::memset(params, 0, sizeof(*params));
        params->dwVersion = version;
        const auto [width, height] = screen_size(handle.display);
        params->bIsCapturePossible = capture_possible() ? NVFBC_TRUE : NVFBC_FALSE;
        params->bCurrentlyCapturing = capturing || handle.session ? NVFBC_TRUE : NVFBC_FALSE;
        params->bCanCreateNow = capture_possible() && !knob("VUQ_STANDIN_NVFBC_REFUSE_SESSION")
                                    ? NVFBC_TRUE
                                    : NVFBC_FALSE;
        params->screenSize = {width, height};
        int opcode = 0, event = 0, error = 0;
        params->bXRandRAvailable =
            XQueryExtension(handle.display, "RANDR", &opcode, &event, &error) ? NVFBC_TRUE
                                                                              : NVFBC_FALSE;
        params->dwOutputNum = 1;
        params->outputs[0].dwId = 1;
        std::snprintf(params->outputs[0].name, NVFBC_OUTPUT_NAME_LEN, "%s", "DP-0");
        params->outputs[0].trackedBox = {0, 0, width, height};
        params->dwNvFBCVersion = kApiVersion;
        return NVFBC_SUCCESS;
    });
}

NVFBCSTATUS bind_context(const NVFBC_SESSION_HANDLE id, NVFBC_BIND_CONTEXT_PARAMS* params) {
    return on_handle(id, params, 4, 1, false, [](Handle& handle) {
        if (handle.bound && *handle.bound != std::this_thread::get_id()) {
            return fail(handle, NVFBC_ERR_CONTEXT, "The context is bound to another thread");
        }
        handle.bound = std::this_thread::get_id();
        return NVFBC_SUCCESS;
    });
}

NVFBCSTATUS release_context(const NVFBC_SESSION_HANDLE id, NVFBC_RELEASE_CONTEXT_PARAMS* params) {
    return on_handle(id, params, 4, 1, true, [](Handle& handle) {
        handle.bound.reset();
        return NVFBC_SUCCESS;
    });
}

// The frame size of a session on a screen of the given size.
void size_frames(Session& session) {
    const NvU32 box_width = session.box.w != 0 ? session.box.w : session.screen_width;
    const NvU32 box_height = session.box.h != 0 ? session.box.h : session.screen_height;
    session.width = session.asked_size.w != 0 ? session.asked_size.w : box_width;
    session.height = session.asked_size.h != 0 ? session.asked_size.h : box_height;
}

NVFBCSTATUS create_capture_session(const NVFBC_SESSION_HANDLE id,
                                   NVFBC_CREATE_CAPTURE_SESSION_PARAMS* params) {
    return on_handle(id, params, 60, 5, true, [params](Handle& handle) {
        if (handle.session) return fail(handle, NVFBC_ERR_BAD_REQUEST, "A session exists");
        if (!capture_possible()) {
            return fail(handle, NVFBC_ERR_UNSUPPORTED, "Capture is not possible on this system");
        }
        if (knob("VUQ_STANDIN_NVFBC_REFUSE_SESSION")) {
            return fail(handle, NVFBC_ERR_MAX_CLIENTS, "Another capture session is running");
        }
        if (params->eCaptureType != NVFBC_CAPTURE_TO_SYS &&
            params->eCaptureType != NVFBC_CAPTURE_SHARED_CUDA) {
            return fail(handle, NVFBC_ERR_UNSUPPORTED, "Unsupported capture type");
        }
        if (params->eTrackingType == NVFBC_TRACKING_OUTPUT && params->dwOutputId != 1) {
            return fail(handle, NVFBC_ERR_INVALID_PARAM, "Unknown output");
        }
        if (params->eTrackingType > NVFBC_TRACKING_SCREEN) {
            return fail(handle, NVFBC_ERR_INVALID_PARAM, "Unknown tracking type");
        }
        if (params->bPushModel) return fail(handle, NVFBC_ERR_UNSUPPORTED, "No push model");
        const NVFBC_BOX box = params->captureBox;
        const bool whole = box.x == 0 && box.y == 0 && box.w == 0 && box.h == 0;
        if (!whole && (box.w == 0 || box.h == 0)) {
            return fail(handle, NVFBC_ERR_INVALID_PARAM, "Empty capture box");
        }
        const auto [screen_width, screen_height] = screen_size(handle.display);
        if (!whole && (std::uint64_t{box.x} + box.w > screen_width ||
                       std::uint64_t{box.y} + box.h > screen_height)) {
            return fail(handle, NVFBC_ERR_INVALID_PARAM, "Capture box outside the screen");
        }
        if ((params->frameSize.w == 0) != (params->frameSize.h == 0)) {
            return fail(handle, NVFBC_ERR_INVALID_PARAM, "Half a frame size");
        }
        Session& session = handle.session.emplace();
        session.type = params->eCaptureType;
        session.box = box;
        session.asked_size = params->frameSize;
        session.with_cursor = params->bWithCursor == NVFBC_TRUE;
        session.auto_recovery = params->bDisableAutoModesetRecovery != NVFBC_TRUE;
        session.screen_width = screen_width;
        session.screen_height = screen_height;
        size_frames(session);
        return NVFBC_SUCCESS;
    });
}

// The CUDA context of a CUDA session's set-up must be current for its CUDA work.
NVFBCSTATUS check_cuda(Handle& handle, const Session& session) {
    const Cuda* cuda = Cuda::get();
    if (cuda == nullptr) return fail(handle, NVFBC_ERR_CUDA, "The CUDA driver is missing");
    const CUcontext current = cuda->current();
    if (current == nullptr) return fail(handle, NVFBC_ERR_CUDA, "No CUDA context is current");
    if (session.cuda_context != nullptr && current != session.cuda_context) {
        return fail(handle, NVFBC_ERR_CUDA, "Another CUDA context is current than at set-up");
    }
    return NVFBC_SUCCESS;
}

NVFBCSTATUS destroy_capture_session(const NVFBC_SESSION_HANDLE id,
                                    NVFBC_DESTROY_CAPTURE_SESSION_PARAMS* params) {
    return on_handle(id, params, 4, 1, true, [](Handle& handle) {
        if (!handle.session) return fail(handle, NVFBC_ERR_BAD_REQUEST, "No session");
        if (handle.session->device != 0) {
            if (NVFBCSTATUS s = check_cuda(handle, *handle.session); s != NVFBC_SUCCESS) return s;
        }
        free_device(*handle.session);
        handle.session.reset();
        return NVFBC_SUCCESS;
    });
}

// Makes the frame's memory for the session's current size and format.
NVFBCSTATUS allocate_frame(Handle& handle, Session& session) {
    const std::size_t full = frame_size(*session.format, session.width, session.height);
    const std::size_t cut = std::min(short_bytes(), full - 1);
    session.byte_size = full - cut;
    session.last.clear();
    if (session.type == NVFBC_CAPTURE_TO_SYS) {
        session.frame = GuardedBuffer(session.byte_size);
        if (session.frame.data() == nullptr) {
            return fail(handle, NVFBC_ERR_OUT_OF_MEMORY, "No memory for the frame");
        }
        *session.caller_buffer = session.frame.data();
        return NVFBC_SUCCESS;
    }
    free_device(session);
    const Cuda* cuda = Cuda::get();
    if (cuda->alloc(&session.device, session.byte_size) != CUDA_SUCCESS) {
        session.device = 0;
        return fail(handle, NVFBC_ERR_CUDA, "No CUDA memory for the frame");
    }
    if (cuda->stream_create(&session.writer, CU_STREAM_NON_BLOCKING) != CUDA_SUCCESS) {
        session.writer = nullptr;
        free_device(session);
        return fail(handle, NVFBC_ERR_CUDA, "No CUDA stream for the frame");
    }
    return NVFBC_SUCCESS;
}

// Sets up the session's frame for grabs of `type`.
NVFBCSTATUS set_up(Handle& handle, NVFBC_CAPTURE_TYPE type, NVFBC_BUFFER_FORMAT format) {
    if (!handle.session || handle.session->type != type) {
        return fail(handle, NVFBC_ERR_BAD_REQUEST, "No session of this capture type");
    }
    if (handle.session->format) return fail(handle, NVFBC_ERR_BAD_REQUEST, "Already set up");
    if (!known_format(format)) return fail(handle, NVFBC_ERR_INVALID_PARAM, "Unknown format");
    handle.session->format = format;
    const NVFBCSTATUS status = allocate_frame(handle, *handle.session);
    if (status != NVFBC_SUCCESS) handle.session->format.reset();
    return status;
}

// Follows a mode set: the session takes the new screen size, or must be made again.
NVFBCSTATUS follow_mode_set(Handle& handle, Session& session) {
    if (session.must_recreate) {
        return fail(handle, NVFBC_ERR_MUST_RECREATE, "A mode set happened: recreate the session");
    }
    const auto [width, height] = screen_size(handle.display);
    if (width == session.screen_width && height == session.screen_height) return NVFBC_SUCCESS;
    const bool box_fits = std::uint64_t{session.box.x} + session.box.w <= width &&
                          std::uint64_t{session.box.y} + session.box.h <= height;
    if (!session.auto_recovery || knob("VUQ_STANDIN_NVFBC_MUST_RECREATE") || !box_fits) {
        session.must_recreate = true;
        return fail(handle, NVFBC_ERR_MUST_RECREATE, "A mode set happened: recreate the session");
    }
    session.screen_width = width;
    session.screen_height = height;
    const NvU32 old_width = session.width;
    const NvU32 old_height = session.height;
    size_frames(session);
    if (session.width == old_width && session.height == old_height) return NVFBC_SUCCESS;
    return allocate_frame(handle, session);
}

// The screen as the session sees it: its box, the pointer, the frame size.
bool capture(Handle& handle, const Session& session, Picture& frame) {
    const NvU32 x = session.box.w != 0 ? session.box.x : 0;
    const NvU32 y = session.box.h != 0 ? session.box.y : 0;
    const NvU32 w = session.box.w != 0 ? session.box.w : session.screen_width;
    const NvU32 h = session.box.h != 0 ? session.box.h : session.screen_height;
    Picture box;
    if (!handle.reader->read(x, y, w, h, box)) return false;
    if (session.with_cursor) {
        if (XFixesCursorImage* cursor = XFixesGetCursorImage(handle.display)) {
            const long left = long{cursor->x} - cursor->xhot - x;
            const long top = long{cursor->y} - cursor->yhot - y;
            for (long row = 0; row < cursor->height; ++row) {
                for (long column = 0; column < cursor->width; ++column) {
                    const long px = left + column;
                    const long py = top + row;
                    if (px < 0 || py < 0 || px >= long{w} || py >= long{h}) continue;
                    // Premultiplied ARGB over the screen.
                    const auto c = static_cast<std::uint32_t>(
                        cursor->pixels[row * cursor->width + column]);
                    const std::uint32_t alpha = c >> 24;
                    std::uint32_t& d = box.pixels[static_cast<std::size_t>(py) * w + px];
                    std::uint32_t out = 0;
                    for (int shift : {0, 8, 16}) {
                        const std::uint32_t s = (c >> shift) & 0xff;
                        const std::uint32_t under = (d >> shift) & 0xff;
                        out |= std::min<std::uint32_t>(255, s + under * (255 - alpha) / 255) << shift;
                    }
                    d = out;
                }
            }
            XFree(cursor);
        }
    }
    frame.width = session.width;
    frame.height = session.height;
    frame.pixels.resize(std::size_t{frame.width} * frame.height);
    for (NvU32 row = 0; row < frame.height; ++row) {
        const NvU32 from_row = static_cast<NvU32>(std::uint64_t{row} * h / frame.height);
        for (NvU32 column = 0; column < frame.width; ++column) {
            const NvU32 from = static_cast<NvU32>(std::uint64_t{column} * w / frame.width);
            frame.pixels[std::size_t{row} * frame.width + column] =
                box.pixels[std::size_t{from_row} * w + from];
        }
    }
    return true;
}

// Produces the next frame of a set-up session of `type` and describes it.
NVFBCSTATUS grab(Handle& handle, NVFBC_CAPTURE_TYPE type, NvU32 flags, NvU32 timeout_ms,
                 NVFBC_FRAME_GRAB_INFO* info) {
    if (!handle.session || handle.session->type != type || !handle.session->format) {
        return fail(handle, NVFBC_ERR_BAD_REQUEST, "The session is not set up");
    }
    if ((flags & ~NvU32{NVFBC_TOSYS_GRAB_FLAGS_NOWAIT}) != 0) {
        return fail(handle, NVFBC_ERR_INVALID_PARAM, "Unknown grab flags");
    }
    Session& session = *handle.session;
    if (session.type == NVFBC_CAPTURE_SHARED_CUDA) {
        if (NVFBCSTATUS s = check_cuda(handle, session); s != NVFBC_SUCCESS) return s;
    }
    // Without the no-wait flag the grab waits for a frame that differs from the last one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<unsigned char> bytes;
    bool is_new = false;
    for (;;) {
        if (NVFBCSTATUS s = follow_mode_set(handle, session); s != NVFBC_SUCCESS) return s;
        Picture picture;
        if (!capture(handle, session, picture)) {
            return fail(handle, NVFBC_ERR_X, "Cannot read the screen");
        }
        bytes = convert(picture, *session.format);
        is_new = bytes != session.last;
        const bool waiting = (flags & NVFBC_TOSYS_GRAB_FLAGS_NOWAIT) == 0;
        if (!waiting || is_new ||
            (timeout_ms != 0 && std::chrono::steady_clock::now() >= deadline)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (session.type == NVFBC_CAPTURE_TO_SYS) {
        std::memcpy(session.frame.data(), bytes.data(), session.byte_size);
    } else {
        const Cuda* cuda = Cuda::get();
        if (cuda->copy_to_device(session.device, bytes.data(), session.byte_size,
                                 session.writer) != CUDA_SUCCESS ||
            cuda->stream_synchronize(session.writer) != CUDA_SUCCESS) {
            return fail(handle, NVFBC_ERR_CUDA, "Cannot write the frame into CUDA memory");
        }
    }
    session.last = std::move(bytes);
    ++session.frame_number;
    if (info != nullptr) {
        *info = NVFBC_FRAME_GRAB_INFO{};
        info->dwWidth = session.width;
        info->dwHeight = session.height;
        info->dwByteSize = static_cast<NvU32>(session.byte_size);
        info->dwCurrentFrame = knob("VUQ_STANDIN_NVFBC_FRAME_STUCK") ? 1 : session.frame_number;
        info->bIsNewFrame = is_new ? NVFBC_TRUE : NVFBC_FALSE;
        info->ulTimestampUs = static_cast<NvU64>(
            std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
    return NVFBC_SUCCESS;
}

NVFBCSTATUS to_sys_set_up(const NVFBC_SESSION_HANDLE id, NVFBC_TOSYS_SETUP_PARAMS* params) {
    return on_handle(id, params, 48, 3, true, [params](Handle& handle) {
        if (params->ppBuffer == nullptr) return fail(handle, NVFBC_ERR_INVALID_PTR, "No buffer pointer");
        if (params->bWithDiffMap) return fail(handle, NVFBC_ERR_UNSUPPORTED, "No difference maps");
        if (handle.session) handle.session->caller_buffer = params->ppBuffer;
        return set_up(handle, NVFBC_CAPTURE_TO_SYS, params->eBufferFormat);
    });
}

NVFBCSTATUS to_sys_grab_frame(const NVFBC_SESSION_HANDLE id, NVFBC_TOSYS_GRAB_FRAME_PARAMS* params) {
    return on_handle(id, params, 24, 2, true, [params](Handle& handle) {
        return grab(handle, NVFBC_CAPTURE_TO_SYS, params->dwFlags, params->dwTimeoutMs,
                    params->pFrameGrabInfo);
    });
}

NVFBCSTATUS to_cuda_set_up(const NVFBC_SESSION_HANDLE id, NVFBC_TOCUDA_SETUP_PARAMS* params) {
    return on_handle(id, params, 8, 1, true, [params](Handle& handle) {
        if (!handle.session || handle.session->type != NVFBC_CAPTURE_SHARED_CUDA) {
            return fail(handle, NVFBC_ERR_BAD_REQUEST, "No session of this capture type");
        }
        if (NVFBCSTATUS s = check_cuda(handle, *handle.session); s != NVFBC_SUCCESS) return s;
        handle.session->cuda_context = Cuda::get()->current();
        const NVFBCSTATUS status =
            set_up(handle, NVFBC_CAPTURE_SHARED_CUDA, params->eBufferFormat);
        if (status != NVFBC_SUCCESS) handle.session->cuda_context = nullptr;
        return status;
    });
}

NVFBCSTATUS to_cuda_grab_frame(const NVFBC_SESSION_HANDLE id, NVFBC_TOCUDA_GRAB_FRAME_PARAMS* params) {
    return on_handle(id, params, 32, 2, true, [params](Handle& handle) {
        if (params->pCUDADeviceBuffer == nullptr) {
            return fail(handle, NVFBC_ERR_INVALID_PTR, "No device buffer pointer");
        }
        NVFBCSTATUS status = grab(handle, NVFBC_CAPTURE_SHARED_CUDA, params->dwFlags,
                                  params->dwTimeoutMs, params->pFrameGrabInfo);
        if (status == NVFBC_SUCCESS) {
            *static_cast<CUdeviceptr*>(params->pCUDADeviceBuffer) = handle.session->device;
        }
        return status;
    });
}

NVFBCSTATUS to_gl_set_up(const NVFBC_SESSION_HANDLE id, NVFBC_TOGL_SETUP_PARAMS* params) {
    return on_handle(id, params, 56, 2, true, [](Handle& handle) {
        return fail(handle, NVFBC_ERR_UNSUPPORTED, "No OpenGL capture");
    });
}

NVFBCSTATUS to_gl_grab_frame(const NVFBC_SESSION_HANDLE id, NVFBC_TOGL_GRAB_FRAME_PARAMS* params) {
    return on_handle(id, params, 32, 2, true, [](Handle& handle) {
        return fail(handle, NVFBC_ERR_UNSUPPORTED, "No OpenGL capture");
    });
}

const char* get_last_error_str(const NVFBC_SESSION_HANDLE id) {
    std::shared_ptr<Handle> found = find(id);
    if (!found) return "Invalid handle";
    // Valid until the next call on the handle, as the library's own text is.
    return found->last_error.c_str();
}

} // namespace

STANDIN_EXPORT NVFBCSTATUS NvFBCCreateInstance(NVFBC_API_FUNCTION_LIST* list) {
    if (list == nullptr) return NVFBC_ERR_INVALID_PTR;
    if (list->dwVersion != kApiVersion) return NVFBC_ERR_API_VERSION;
    list->nvFBCGetLastErrorStr = get_last_error_str;
    list->nvFBCCreateHandle = create_handle;
    list->nvFBCDestroyHandle = destroy_handle;
    list->nvFBCGetStatus = get_status;
    list->nvFBCCreateCaptureSession = create_capture_session;
    list->nvFBCDestroyCaptureSession = destroy_capture_session;
    list->nvFBCToSysSetUp = to_sys_set_up;
    list->nvFBCToSysGrabFrame = to_sys_grab_frame;
    list->nvFBCToCudaSetUp = to_cuda_set_up;
    list->nvFBCToCudaGrabFrame = to_cuda_grab_frame;
    list->nvFBCBindContext = bind_context;
    list->nvFBCReleaseContext = release_context;
    list->nvFBCToGLSetUp = to_gl_set_up;
    list->nvFBCToGLGrabFrame = to_gl_grab_frame;
    return NVFBC_SUCCESS;
}
