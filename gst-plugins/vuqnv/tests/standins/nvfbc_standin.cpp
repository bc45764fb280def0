// A stand-in for NVIDIA's frame-buffer capture library (libnvidia-fbc.so.1) on machines without
// an NVIDIA GPU: the calls of API 1.6 on host memory. Grabbed frames are filled with one byte,
// the low byte of the frame number, so a test can tell frames apart; CUDA frames live in host
// memory as the stand-in CUDA driver's device memory does.
//
// It keeps the library's rules that callers can get wrong: every record must carry the version
// word of its size and revision, a handle's context must be bound to the calling thread, and a
// session must exist and be set up for the kind of grab asked for.
//
// Knobs for test scenarios (read when a handle is made):
//   VUQ_STANDIN_NVFBC_SCREEN  screen size "WIDTHxHEIGHT" (default 640x480)
// Built with VUQ_STANDIN_OLD_DRIVER, it is a library that knows API 1.5 only.

#include <vuqnv/driver/nvfbc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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

struct Session {
    NVFBC_CAPTURE_TYPE type;
    NvU32 width;
    NvU32 height;
    std::optional<NVFBC_BUFFER_FORMAT> format;
    std::vector<unsigned char> frame;
    NvU32 frame_number = 0;
};

struct Handle {
    std::optional<std::thread::id> bound;
    NvU32 screen_width = 640;
    NvU32 screen_height = 480;
    std::optional<Session> session;
    std::string last_error;
};

std::mutex handles_mutex;
std::map<NVFBC_SESSION_HANDLE, Handle> handles;
NVFBC_SESSION_HANDLE next_handle = 1;

// Frame bytes of a format, as NvFBC lays them out (planes without padding).
size_t frame_size(NVFBC_BUFFER_FORMAT format, NvU32 width, NvU32 height) {
    const size_t pixels = size_t{width} * height;
    switch (format) {
    case NVFBC_BUFFER_FORMAT_ARGB:
    case NVFBC_BUFFER_FORMAT_RGBA:
    case NVFBC_BUFFER_FORMAT_BGRA: return pixels * 4;
    case NVFBC_BUFFER_FORMAT_RGB:
    case NVFBC_BUFFER_FORMAT_YUV444P: return pixels * 3;
    case NVFBC_BUFFER_FORMAT_NV12: return pixels * 3 / 2;
    }
    return 0;
}

bool known_format(NVFBC_BUFFER_FORMAT format) {
    return format >= NVFBC_BUFFER_FORMAT_ARGB && format <= NVFBC_BUFFER_FORMAT_BGRA;
}

NVFBCSTATUS fail(Handle& handle, NVFBCSTATUS status, const char* text) {
    handle.last_error = text;
    return status;
}

// The checks every call on an existing handle makes, in the library's order. The handle map's
// lock is held while the call works.
template <typename Params, typename Work>
NVFBCSTATUS on_handle(NVFBC_SESSION_HANDLE id, Params* params, NvU32 size, NvU32 revision,
                      bool needs_context, Work work) {
    std::lock_guard lock(handles_mutex);
    auto found = handles.find(id);
    if (found == handles.end()) return NVFBC_ERR_INVALID_HANDLE;
    Handle& handle = found->second;
    if (params == nullptr) return fail(handle, NVFBC_ERR_INVALID_PTR, "NULL parameter record");
    if (sizeof(Params) < size || params->dwVersion != version_word(size, revision)) {
        return fail(handle, NVFBC_ERR_API_VERSION, "Invalid struct version");
    }
    if (needs_context && handle.bound != std::this_thread::get_id()) {
        return fail(handle, NVFBC_ERR_CONTEXT, "The handle's context is not bound to this thread");
    }
    return work(handle);
}

std::pair<NvU32, NvU32> screen_size() {
    NvU32 width = 640;
    NvU32 height = 480;
    if (const char* text = std::getenv("VUQ_STANDIN_NVFBC_SCREEN")) {
        std::sscanf(text, "%ux%u", &width, &height);
    }
    return {width, height};
}

NVFBCSTATUS create_handle(NVFBC_SESSION_HANDLE* id, NVFBC_CREATE_HANDLE_PARAMS* params) {
    if (id == nullptr || params == nullptr) return NVFBC_ERR_INVALID_PTR;
    if (params->dwVersion != version_word(40, 2)) return NVFBC_ERR_API_VERSION;
    if (params->bExternallyManagedContext) return NVFBC_ERR_UNSUPPORTED;
    std::lock_guard lock(handles_mutex);
    Handle handle;
    // A new handle's context is current on the thread that made it.
    handle.bound = std::this_thread::get_id();
    std::tie(handle.screen_width, handle.screen_height) = screen_size();
    *id = next_handle++;
    handles.emplace(*id, std::move(handle));
    return NVFBC_SUCCESS;
}

NVFBCSTATUS destroy_handle(const NVFBC_SESSION_HANDLE id, NVFBC_DESTROY_HANDLE_PARAMS* params) {
    NVFBCSTATUS status = on_handle(id, params, 4, 1, true, [](Handle&) { return NVFBC_SUCCESS; });
    if (status == NVFBC_SUCCESS) {
        std::lock_guard lock(handles_mutex);
        handles.erase(id);
    }
    return status;
}

NVFBCSTATUS get_status(const NVFBC_SESSION_HANDLE id, NVFBC_GET_STATUS_PARAMS* params) {
    return on_handle(id, params, 776, 1, true, [params](Handle& handle) {
        const NvU32 version = params->dwVersion;
        std::memset(params, 0, sizeof(*params));
        params->dwVersion = version;
        params->bIsCapturePossible = NVFBC_TRUE;
        params->bCurrentlyCapturing = handle.session ? NVFBC_TRUE : NVFBC_FALSE;
        params->bCanCreateNow = NVFBC_TRUE;
        params->screenSize = {handle.screen_width, handle.screen_height};
        params->bXRandRAvailable = NVFBC_TRUE;
        params->dwOutputNum = 1;
        params->outputs[0].dwId = 1;
        std::snprintf(params->outputs[0].name, NVFBC_OUTPUT_NAME_LEN, "%s", "DP-0");
        params->outputs[0].trackedBox = {0, 0, handle.screen_width, handle.screen_height};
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

NVFBCSTATUS create_capture_session(const NVFBC_SESSION_HANDLE id,
                                   NVFBC_CREATE_CAPTURE_SESSION_PARAMS* params) {
    return on_handle(id, params, 60, 5, true, [params](Handle& handle) {
        if (handle.session) return fail(handle, NVFBC_ERR_BAD_REQUEST, "A session exists");
        if (params->eCaptureType != NVFBC_CAPTURE_TO_SYS &&
            params->eCaptureType != NVFBC_CAPTURE_SHARED_CUDA) {
            return fail(handle, NVFBC_ERR_UNSUPPORTED, "Unsupported capture type");
        }
        const NVFBC_BOX box = params->captureBox;
        if (box.x + box.w > handle.screen_width || box.y + box.h > handle.screen_height) {
            return fail(handle, NVFBC_ERR_INVALID_PARAM, "Capture box outside the screen");
        }
        // Zero sizes mean the whole screen, or the box, at its own size.
        NvU32 width = params->frameSize.w;
        NvU32 height = params->frameSize.h;
        if (width == 0 || height == 0) {
            width = box.w != 0 ? box.w : handle.screen_width;
            height = box.h != 0 ? box.h : handle.screen_height;
        }
        handle.session = Session{params->eCaptureType, width, height, std::nullopt, {}, 0};
        return NVFBC_SUCCESS;
    });
}

NVFBCSTATUS destroy_capture_session(const NVFBC_SESSION_HANDLE id,
                                    NVFBC_DESTROY_CAPTURE_SESSION_PARAMS* params) {
    return on_handle(id, params, 4, 1, true, [](Handle& handle) {
        if (!handle.session) return fail(handle, NVFBC_ERR_BAD_REQUEST, "No session");
        handle.session.reset();
        return NVFBC_SUCCESS;
    });
}

// Sets up the session's frame for grabs of `type`.
NVFBCSTATUS set_up(Handle& handle, NVFBC_CAPTURE_TYPE type, NVFBC_BUFFER_FORMAT format) {
    if (!handle.session || handle.session->type != type) {
        return fail(handle, NVFBC_ERR_BAD_REQUEST, "No session of this capture type");
    }
    if (handle.session->format) return fail(handle, NVFBC_ERR_BAD_REQUEST, "Already set up");
    if (!known_format(format)) return fail(handle, NVFBC_ERR_INVALID_PARAM, "Unknown format");
    handle.session->format = format;
    handle.session->frame.assign(frame_size(format, handle.session->width, handle.session->height), 0);
    return NVFBC_SUCCESS;
}

// Produces the next frame of a set-up session of `type` and describes it.
NVFBCSTATUS grab(Handle& handle, NVFBC_CAPTURE_TYPE type, NVFBC_FRAME_GRAB_INFO* info) {
    if (!handle.session || handle.session->type != type || !handle.session->format) {
        return fail(handle, NVFBC_ERR_BAD_REQUEST, "The session is not set up");
    }
    Session& session = *handle.session;
    ++session.frame_number;
    std::memset(session.frame.data(), static_cast<int>(session.frame_number & 0xff), session.frame.size());
    if (info != nullptr) {
        *info = NVFBC_FRAME_GRAB_INFO{};
        info->dwWidth = session.width;
        info->dwHeight = session.height;
        info->dwByteSize = static_cast<NvU32>(session.frame.size());
        info->dwCurrentFrame = session.frame_number;
        info->bIsNewFrame = NVFBC_TRUE;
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
        NVFBCSTATUS status = set_up(handle, NVFBC_CAPTURE_TO_SYS, params->eBufferFormat);
        if (status == NVFBC_SUCCESS) *params->ppBuffer = handle.session->frame.data();
        return status;
    });
}

NVFBCSTATUS to_sys_grab_frame(const NVFBC_SESSION_HANDLE id, NVFBC_TOSYS_GRAB_FRAME_PARAMS* params) {
    return on_handle(id, params, 24, 2, true, [params](Handle& handle) {
        return grab(handle, NVFBC_CAPTURE_TO_SYS, params->pFrameGrabInfo);
    });
}

NVFBCSTATUS to_cuda_set_up(const NVFBC_SESSION_HANDLE id, NVFBC_TOCUDA_SETUP_PARAMS* params) {
    return on_handle(id, params, 8, 1, true, [params](Handle& handle) {
        return set_up(handle, NVFBC_CAPTURE_SHARED_CUDA, params->eBufferFormat);
    });
}

NVFBCSTATUS to_cuda_grab_frame(const NVFBC_SESSION_HANDLE id, NVFBC_TOCUDA_GRAB_FRAME_PARAMS* params) {
    return on_handle(id, params, 32, 2, true, [params](Handle& handle) {
        if (params->pCUDADeviceBuffer == nullptr) {
            return fail(handle, NVFBC_ERR_INVALID_PTR, "No device buffer pointer");
        }
        NVFBCSTATUS status = grab(handle, NVFBC_CAPTURE_SHARED_CUDA, params->pFrameGrabInfo);
        if (status == NVFBC_SUCCESS) {
            // The stand-in CUDA driver's device addresses are host addresses.
            *static_cast<unsigned long long*>(params->pCUDADeviceBuffer) =
                reinterpret_cast<std::uintptr_t>(handle.session->frame.data());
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
    std::lock_guard lock(handles_mutex);
    auto found = handles.find(id);
    if (found == handles.end()) return "Invalid handle";
    // Valid until the next call on the handle, as the library's own text is.
    return found->second.last_error.c_str();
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
