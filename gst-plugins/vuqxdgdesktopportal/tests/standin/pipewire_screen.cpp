// A screen for the tests: a PipeWire video source node of raw BGRx frames at 30 frames per
// second, whose size changes whenever a line "<width>x<height>" arrives on standard input, the
// way a compositor's screen-cast stream changes when the shared window is resized: the node
// offers the new size and PipeWire negotiates it again with the node's consumers.
//
//   pipewire_screen NODE_NAME WIDTH HEIGHT
//
// Each frame is filled with one grey level that moves on from frame to frame. The node ends when
// standard input closes.

#include <pipewire/pipewire.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// BGRx packs each pixel into four bytes, so a row's stride is the width times four, with no
// padding between rows.
constexpr int kBytesPerPixel = 4;

// State shared by every callback through the user-data pointer: on_param_changed fills format and
// stride, on_process reads them, and level carries the grey value from one frame to the next.
struct Screen {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_source* frame_timer = nullptr;
    spa_video_info_raw format{};
    std::uint32_t stride = 0;
    std::uint8_t level = 0;
};

// Offers a single fixed size and rate rather than ranges, so a consumer can only accept exactly
// this size; the returned pod lives in the builder's memory and is valid only while that buffer
// is.
const spa_pod* offered_format(spa_pod_builder* builder, std::uint32_t width, std::uint32_t height) {
    const spa_rectangle size{width, height};
    const spa_fraction rate{30, 1};
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
}

// Runs when the frame timer calls pw_stream_trigger_process; it takes one free buffer, paints it
// and hands it back to the stream.
void on_process(void* data) {
    auto* screen = static_cast<Screen*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(screen->stream);
    // If consumers hold every buffer, this frame is skipped.
    if (buffer == nullptr) return;
    spa_data& plane = buffer->buffer->datas[0];
    // For example, 640x480 gives a stride of 2560 and a size of 1228800 bytes.
    const std::uint32_t size = screen->stride * screen->format.size.height;
    // A buffer that is unmapped or too small for the current size is queued back without its chunk
    // being touched.
    if (plane.data != nullptr && plane.maxsize >= size) {
        std::memset(plane.data, screen->level, size);
        // The uint8_t wraps modulo 256, so the grey goes 0, 3, …, 255, then 2, 5, and so on.
        screen->level = static_cast<std::uint8_t>(screen->level + 3);
        plane.chunk->offset = 0;
        plane.chunk->size = size;
        plane.chunk->stride = static_cast<std::int32_t>(screen->stride);
    }
    pw_stream_queue_buffer(screen->stream, buffer);
}

// Runs once negotiation settles on a format; it stores the format and answers with buffer
// requirements sized for it.
void on_param_changed(void* data, std::uint32_t id, const spa_pod* param) {
    auto* screen = static_cast<Screen*>(data);
    // A null param or any other param id is ignored, so the previous format and stride stay in
    // force.
    if (param == nullptr || id != SPA_PARAM_Format) return;
    if (spa_format_video_raw_parse(param, &screen->format) < 0) return;
    screen->stride = screen->format.size.width * kBytesPerPixel;
    std::fprintf(stderr, "format %ux%u\n", screen->format.size.width, screen->format.size.height);
    std::uint8_t memory[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(memory, sizeof memory);
    // Asks for 8 buffers (at least 2, at most 16), each with one data block of one whole frame,
    // stride times height bytes.
    const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(8, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(static_cast<int>(screen->stride * screen->format.size.height)), SPA_PARAM_BUFFERS_stride,
        SPA_POD_Int(static_cast<int>(screen->stride))))};
    pw_stream_update_params(screen->stream, params, 1);
}

// Arms the frame timer on entering the streaming state; on any other state, null values disarm it.
void on_state_changed(void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto* screen = static_cast<Screen*>(data);
    std::fprintf(stderr, "state %s\n", pw_stream_state_as_string(state));
    // A one-nanosecond start value produces the first frame almost at once, and then one every
    // period.
    timespec start{0, 1};
    // 1000000000 / 30 is 33333333 ns, which matches the 30/1 rate offered.
    timespec period{0, 1'000'000'000 / 30};
    const bool streaming = state == PW_STREAM_STATE_STREAMING;
    pw_loop_update_timer(pw_main_loop_get_loop(screen->loop), screen->frame_timer, streaming ? &start : nullptr,
                         streaming ? &period : nullptr, false);
}

// Because the node is the driver, it produces frames on its own clock: each timer tick asks the
// stream to run on_process.
void on_frame_time(void* data, std::uint64_t) {
    pw_stream_trigger_process(static_cast<Screen*>(data)->stream);
}

// Reads at most 63 bytes so the terminator fits; a size line is expected to arrive whole in one
// read.
void on_input(void* data, int fd, std::uint32_t) {
    auto* screen = static_cast<Screen*>(data);
    char line[64];
    const ssize_t n = ::read(fd, line, sizeof line - 1);
    // End of input (0) or a read error stops the main loop, after which main destroys the stream.
    if (n <= 0) {
        pw_main_loop_quit(screen->loop);
        return;
    }
    line[n] = '\0';
    unsigned width = 0;
    unsigned height = 0;
    // "1280x720\n" parses to 1280 and 720; text that does not start with two numbers around an 'x'
    // is dropped.
    if (std::sscanf(line, "%ux%u", &width, &height) != 2) return;
    std::uint8_t memory[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(memory, sizeof memory);
    // Replaces the offered format with the new size only; format and stride change later, when
    // on_param_changed receives the renegotiated Format.
    const spa_pod* params[] = {offered_format(&builder, width, height)};
    pw_stream_update_params(screen->stream, params, 1);
    std::fprintf(stderr, "offered %ux%u\n", width, height);
}

// Every callback left unset stays null. The stream keeps a pointer to this table, which a
// namespace-scope constant outlives.
const pw_stream_events kEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = on_state_changed;
    events.param_changed = on_param_changed;
    events.process = on_process;
    return events;
}();

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s NODE_NAME WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    pw_init(&argc, &argv);
    Screen screen;
    screen.loop = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(screen.loop);
    screen.stream = pw_stream_new_simple(
        loop, argv[1], pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, argv[1], nullptr),
        &kEvents, &screen);
    // The timer and the stdin watch share the stream's loop, so all callbacks run on one thread
    // and share Screen without locking.
    screen.frame_timer = pw_loop_add_timer(loop, on_frame_time, &screen);
    pw_loop_add_io(loop, STDIN_FILENO, SPA_IO_IN | SPA_IO_HUP, false, on_input, &screen);
    std::uint8_t memory[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(memory, sizeof memory);
    const spa_pod* params[] = {offered_format(&builder, static_cast<std::uint32_t>(std::atoi(argv[2])),
                                              static_cast<std::uint32_t>(std::atoi(argv[3])))};
    // DRIVER makes this node time the graph through the frame timer; MAP_BUFFERS gives on_process
    // a mapped pointer in plane.data.
    pw_stream_connect(screen.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    // Returns once on_input quits the loop; the stream is destroyed before the loop it was created
    // on.
    pw_main_loop_run(screen.loop);
    pw_stream_destroy(screen.stream);
    pw_main_loop_destroy(screen.loop);
    pw_deinit();
    return 0;
}
