/* The part of NVIDIA's frame-buffer capture interface (NvFBC, API 1.6) that the recorder and the
 * stand-in library of the tests use, declared by this project from the published interface. The
 * library itself (libnvidia-fbc.so.1) is only ever loaded at run time.
 *
 * Every operation takes one parameter record whose first field is a version word: the record's
 * size, its revision shifted left by 16 and the minor API version (6) shifted left by 24. */
#ifndef VUQNV_DRIVER_NVFBC_H
#define VUQNV_DRIVER_NVFBC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Only NVFBC_VERSION combines this major version with the minor one; the records' version words
   carry just the minor version. */
#define NVFBC_VERSION_MAJOR 1
/* NVFBC_VERSION puts the minor version in the low byte and the major above it: 6 | (1 << 8) =
   0x106. */
#define NVFBC_VERSION_MINOR 6
/* The API version the function list asks for. */
#define NVFBC_VERSION ((uint32_t)(NVFBC_VERSION_MINOR | (NVFBC_VERSION_MAJOR << 8)))
/* sizeof(type) fills the low 16 bits, so a record must stay under 65536 bytes or its size spills
   into the revision. Example: NVFBC_DESTROY_HANDLE_PARAMS holds one NvU32, so revision 1 gives 4 |
   0x10000 | 0x06000000 = 0x06010004. The size is taken from the declarations in this header, so
   adding or removing a field in any record changes the word sent for it. */
#define NVFBC_STRUCT_VERSION(type, revision) \
    ((uint32_t)(sizeof(type) | ((uint32_t)(revision) << 16) | ((uint32_t)NVFBC_VERSION_MINOR << 24)))

typedef uint32_t NvU32;
typedef uint64_t NvU64;
/* An opaque 64-bit value written by nvFBCCreateHandle and passed by value to every later call of
   the function list. */
typedef uint64_t NVFBC_SESSION_HANDLE;

/* This is an enum, not a byte, so each field of this type takes the enum's size (four bytes on the
   usual ABIs), and the records' sizes and offsets depend on that. */
typedef enum {
    NVFBC_FALSE = 0,
    NVFBC_TRUE = 1
} NVFBC_BOOL;

/* The loader's wrappers return these unchanged. Anything but NVFBC_SUCCESS is a failure, and
   NvFBCGetLastErrorStr gives the library's text for the handle. */
typedef enum {
    NVFBC_SUCCESS = 0,
    NVFBC_ERR_API_VERSION = 1,
    NVFBC_ERR_INTERNAL = 2,
    NVFBC_ERR_INVALID_PARAM = 3,
    NVFBC_ERR_INVALID_PTR = 4,
    NVFBC_ERR_INVALID_HANDLE = 5,
    NVFBC_ERR_MAX_CLIENTS = 6,
    NVFBC_ERR_UNSUPPORTED = 7,
    NVFBC_ERR_OUT_OF_MEMORY = 8,
    NVFBC_ERR_BAD_REQUEST = 9,
    NVFBC_ERR_X = 10,
    NVFBC_ERR_GLX = 11,
    NVFBC_ERR_GL = 12,
    NVFBC_ERR_CUDA = 13,
    NVFBC_ERR_ENCODER = 14,
    NVFBC_ERR_CONTEXT = 15,
    NVFBC_ERR_MUST_RECREATE = 16
} NVFBCSTATUS;

/* The numbers go to the library as they stand, so they must not be renumbered; no value 2 is
   declared. */
typedef enum {
    NVFBC_CAPTURE_TO_SYS = 0,
    NVFBC_CAPTURE_SHARED_CUDA = 1,
    NVFBC_CAPTURE_TO_GL = 3
} NVFBC_CAPTURE_TYPE;

typedef enum {
    NVFBC_TRACKING_DEFAULT = 0,
    NVFBC_TRACKING_OUTPUT = 1,
    NVFBC_TRACKING_SCREEN = 2
} NVFBC_TRACKING_TYPE;

typedef enum {
    NVFBC_BUFFER_FORMAT_ARGB = 0,
    NVFBC_BUFFER_FORMAT_RGB = 1,
    NVFBC_BUFFER_FORMAT_NV12 = 2,
    NVFBC_BUFFER_FORMAT_YUV444P = 3,
    NVFBC_BUFFER_FORMAT_RGBA = 4,
    NVFBC_BUFFER_FORMAT_BGRA = 5
} NVFBC_BUFFER_FORMAT;

/* Grab flags. */
enum {
    /* ToSys and ToCuda flags share one anonymous enum with equal values. Each grab record's
       dwFlags takes only the flags of its own kind. */
    NVFBC_TOSYS_GRAB_FLAGS_NOFLAGS = 0,
    NVFBC_TOSYS_GRAB_FLAGS_NOWAIT = 1,
    NVFBC_TOCUDA_GRAB_FLAGS_NOFLAGS = 0,
    NVFBC_TOCUDA_GRAB_FLAGS_NOWAIT = 1
};

/* The bound of the outputs array in the status record. A count read from dwOutputNum must be
   capped at this before it is used to index outputs. */
#define NVFBC_OUTPUT_MAX 5
/* The fixed size of each output's name buffer. Nothing here says the text ends inside these 128
   bytes, so read it with a bound. */
#define NVFBC_OUTPUT_NAME_LEN 128
#define NVFBC_TOGL_TEXTURES_MAX 2

typedef struct {
    NvU32 x;
    NvU32 y;
    NvU32 w;
    NvU32 h;
} NVFBC_BOX;

typedef struct {
    NvU32 w;
    NvU32 h;
} NVFBC_SIZE;

/* Written through the pFrameGrabInfo pointer of a grab record; the caller provides the storage. */
typedef struct {
    NvU32 dwWidth;
    NvU32 dwHeight;
    NvU32 dwByteSize;
    NvU32 dwCurrentFrame;
    NVFBC_BOOL bIsNewFrame;
    /* On x86-64 this field sits at offset 24, after four padding bytes, and the whole record is 48
       bytes. */
    NvU64 ulTimestampUs;
    NvU32 dwMissedFrames;
    NVFBC_BOOL bRequiredPostProcessing;
    NVFBC_BOOL bDirectCapture;
} NVFBC_FRAME_GRAB_INFO;

typedef struct {
    NvU32 dwId;
    char name[NVFBC_OUTPUT_NAME_LEN];
    NVFBC_BOX trackedBox;
} NVFBC_RANDR_OUTPUT_INFO;

typedef struct {
    /* Every record starts with dwVersion. The loader's wrappers write it, so callers fill only the
       other fields. */
    NvU32 dwVersion;
    const void* privateData;
    NvU32 privateDataSize;
    NVFBC_BOOL bExternallyManagedContext;
    void* glxCtx;
    void* glxFBConfig;
} NVFBC_CREATE_HANDLE_PARAMS;

typedef struct {
    NvU32 dwVersion;
} NVFBC_DESTROY_HANDLE_PARAMS;

/* With four-byte enums this record is 776 bytes, 740 of them the five 148-byte outputs. Its
   version word is therefore 776 | 1 << 16 | 6 << 24 = 0x06010308. */
typedef struct {
    NvU32 dwVersion;
    NVFBC_BOOL bIsCapturePossible;
    NVFBC_BOOL bCurrentlyCapturing;
    NVFBC_BOOL bCanCreateNow;
    NVFBC_SIZE screenSize;
    NVFBC_BOOL bXRandRAvailable;
    NVFBC_RANDR_OUTPUT_INFO outputs[NVFBC_OUTPUT_MAX];
    NvU32 dwOutputNum;
    NvU32 dwNvFBCVersion;
} NVFBC_GET_STATUS_PARAMS;

typedef struct {
    NvU32 dwVersion;
} NVFBC_BIND_CONTEXT_PARAMS;

typedef struct {
    NvU32 dwVersion;
} NVFBC_RELEASE_CONTEXT_PARAMS;

typedef struct {
    NvU32 dwVersion;
    NVFBC_CAPTURE_TYPE eCaptureType;
    NVFBC_TRACKING_TYPE eTrackingType;
    NvU32 dwOutputId;
    NVFBC_BOX captureBox;
    NVFBC_SIZE frameSize;
    NVFBC_BOOL bWithCursor;
    NVFBC_BOOL bDisableAutoModesetRecovery;
    NVFBC_BOOL bRoundFrameSize;
    NvU32 dwSamplingRateMs;
    NVFBC_BOOL bPushModel;
} NVFBC_CREATE_CAPTURE_SESSION_PARAMS;

typedef struct {
    NvU32 dwVersion;
} NVFBC_DESTROY_CAPTURE_SESSION_PARAMS;

typedef struct {
    NvU32 dwVersion;
    NVFBC_BUFFER_FORMAT eBufferFormat;
    void** ppBuffer;
    NVFBC_BOOL bWithDiffMap;
    void** ppDiffMap;
    NvU32 dwDiffMapScalingFactor;
    NVFBC_SIZE diffMapSize;
} NVFBC_TOSYS_SETUP_PARAMS;

typedef struct {
    NvU32 dwVersion;
    NvU32 dwFlags;
    NVFBC_FRAME_GRAB_INFO* pFrameGrabInfo;
    NvU32 dwTimeoutMs;
} NVFBC_TOSYS_GRAB_FRAME_PARAMS;

typedef struct {
    NvU32 dwVersion;
    NVFBC_BUFFER_FORMAT eBufferFormat;
} NVFBC_TOCUDA_SETUP_PARAMS;

typedef struct {
    NvU32 dwVersion;
    NvU32 dwFlags;
    void* pCUDADeviceBuffer;
    NVFBC_FRAME_GRAB_INFO* pFrameGrabInfo;
    NvU32 dwTimeoutMs;
} NVFBC_TOCUDA_GRAB_FRAME_PARAMS;

typedef struct {
    NvU32 dwVersion;
    NVFBC_BUFFER_FORMAT eBufferFormat;
    NVFBC_BOOL bWithDiffMap;
    void** ppDiffMap;
    NvU32 dwDiffMapScalingFactor;
    NvU32 dwTextures[NVFBC_TOGL_TEXTURES_MAX];
    NvU32 dwTexTarget;
    NvU32 dwTexInternalFormat;
    NvU32 dwTexFormat;
    NvU32 dwTexType;
} NVFBC_TOGL_SETUP_PARAMS;

typedef struct {
    NvU32 dwVersion;
    NvU32 dwFlags;
    NvU32 dwTextureIndex;
    NVFBC_FRAME_GRAB_INFO* pFrameGrabInfo;
    NvU32 dwTimeoutMs;
} NVFBC_TOGL_GRAB_FRAME_PARAMS;

/* Record revisions of API 1.6. */
#define NVFBC_CREATE_HANDLE_PARAMS_VER NVFBC_STRUCT_VERSION(NVFBC_CREATE_HANDLE_PARAMS, 2)
#define NVFBC_DESTROY_HANDLE_PARAMS_VER NVFBC_STRUCT_VERSION(NVFBC_DESTROY_HANDLE_PARAMS, 1)
#define NVFBC_GET_STATUS_PARAMS_VER NVFBC_STRUCT_VERSION(NVFBC_GET_STATUS_PARAMS, 1)
#define NVFBC_BIND_CONTEXT_PARAMS_VER NVFBC_STRUCT_VERSION(NVFBC_BIND_CONTEXT_PARAMS, 1)
#define NVFBC_RELEASE_CONTEXT_PARAMS_VER NVFBC_STRUCT_VERSION(NVFBC_RELEASE_CONTEXT_PARAMS, 1)
/* Revisions differ from record to record; each word is computed at compile time from the record's
   size in this header and the revision given here. */
#define NVFBC_CREATE_CAPTURE_SESSION_PARAMS_VER \
    NVFBC_STRUCT_VERSION(NVFBC_CREATE_CAPTURE_SESSION_PARAMS, 5)
#define NVFBC_DESTROY_CAPTURE_SESSION_PARAMS_VER \
    NVFBC_STRUCT_VERSION(NVFBC_DESTROY_CAPTURE_SESSION_PARAMS, 1)
#define NVFBC_TOSYS_SETUP_PARAMS_VER NVFBC_STRUCT_VERSION(NVFBC_TOSYS_SETUP_PARAMS, 3)
#define NVFBC_TOSYS_GRAB_FRAME_PARAMS_VER NVFBC_STRUCT_VERSION(NVFBC_TOSYS_GRAB_FRAME_PARAMS, 2)
/* Example: this record holds two four-byte fields, so its word is 8 | 1 << 16 | 6 << 24 =
   0x06010008. */
#define NVFBC_TOCUDA_SETUP_PARAMS_VER NVFBC_STRUCT_VERSION(NVFBC_TOCUDA_SETUP_PARAMS, 1)
#define NVFBC_TOCUDA_GRAB_FRAME_PARAMS_VER NVFBC_STRUCT_VERSION(NVFBC_TOCUDA_GRAB_FRAME_PARAMS, 2)
#define NVFBC_TOGL_SETUP_PARAMS_VER NVFBC_STRUCT_VERSION(NVFBC_TOGL_SETUP_PARAMS, 2)
#define NVFBC_TOGL_GRAB_FRAME_PARAMS_VER NVFBC_STRUCT_VERSION(NVFBC_TOGL_GRAB_FRAME_PARAMS, 2)

/* The library's function list, filled by NvFBCCreateInstance. */
typedef struct {
    /* The loader sets only this field to NVFBC_VERSION; NvFBCCreateInstance fills the function
       pointers. */
    NvU32 dwVersion;
    const char* (*nvFBCGetLastErrorStr)(const NVFBC_SESSION_HANDLE handle);
    NVFBCSTATUS (*nvFBCCreateHandle)(NVFBC_SESSION_HANDLE* handle,
                                     NVFBC_CREATE_HANDLE_PARAMS* params);
    NVFBCSTATUS (*nvFBCDestroyHandle)(const NVFBC_SESSION_HANDLE handle,
                                      NVFBC_DESTROY_HANDLE_PARAMS* params);
    NVFBCSTATUS (*nvFBCGetStatus)(const NVFBC_SESSION_HANDLE handle,
                                  NVFBC_GET_STATUS_PARAMS* params);
    NVFBCSTATUS (*nvFBCCreateCaptureSession)(const NVFBC_SESSION_HANDLE handle,
                                             NVFBC_CREATE_CAPTURE_SESSION_PARAMS* params);
    NVFBCSTATUS (*nvFBCDestroyCaptureSession)(const NVFBC_SESSION_HANDLE handle,
                                              NVFBC_DESTROY_CAPTURE_SESSION_PARAMS* params);
    NVFBCSTATUS (*nvFBCToSysSetUp)(const NVFBC_SESSION_HANDLE handle,
                                   NVFBC_TOSYS_SETUP_PARAMS* params);
    NVFBCSTATUS (*nvFBCToSysGrabFrame)(const NVFBC_SESSION_HANDLE handle,
                                       NVFBC_TOSYS_GRAB_FRAME_PARAMS* params);
    NVFBCSTATUS (*nvFBCToCudaSetUp)(const NVFBC_SESSION_HANDLE handle,
                                    NVFBC_TOCUDA_SETUP_PARAMS* params);
    NVFBCSTATUS (*nvFBCToCudaGrabFrame)(const NVFBC_SESSION_HANDLE handle,
                                        NVFBC_TOCUDA_GRAB_FRAME_PARAMS* params);
    /* Entries this header does not call. They are kept as plain pointers so that nvFBCBindContext
       and every entry after it stay at their positions in the list. */
    void* pad1;
    void* pad2;
    void* pad3;
    NVFBCSTATUS (*nvFBCBindContext)(const NVFBC_SESSION_HANDLE handle,
                                    NVFBC_BIND_CONTEXT_PARAMS* params);
    NVFBCSTATUS (*nvFBCReleaseContext)(const NVFBC_SESSION_HANDLE handle,
                                       NVFBC_RELEASE_CONTEXT_PARAMS* params);
    /* More unused slots, which keep nvFBCToGLSetUp and nvFBCToGLGrabFrame at their positions. */
    void* pad4;
    void* pad5;
    void* pad6;
    void* pad7;
    NVFBCSTATUS (*nvFBCToGLSetUp)(const NVFBC_SESSION_HANDLE handle,
                                  NVFBC_TOGL_SETUP_PARAMS* params);
    NVFBCSTATUS (*nvFBCToGLGrabFrame)(const NVFBC_SESSION_HANDLE handle,
                                      NVFBC_TOGL_GRAB_FRAME_PARAMS* params);
} NVFBC_API_FUNCTION_LIST;

/* The library's one entry point. */
typedef NVFBCSTATUS (*PNVFBCCREATEINSTANCE)(NVFBC_API_FUNCTION_LIST* list);

#ifdef __cplusplus
}
#endif

#endif /* VUQNV_DRIVER_NVFBC_H */
