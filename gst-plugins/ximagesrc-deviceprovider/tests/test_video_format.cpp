// Caps of an X screen from its connection set-up: size and the raw-video format named by the
// root visual's masks. Set-ups of both image byte orders are handed to libxcb as crafted
// server answers, since Xvfb only ever serves this machine's byte order and no depth-32 root.

#include "support.hpp"

#include <gstximagesrcdeviceprovider/ximagesrc_deviceprovider/imp.hpp>

#include <sys/socket.h>

#include <cstdint>
#include <cstring>

namespace {

using namespace x11dp_test;
using gstximagesrcdeviceprovider::ximagesrc_deviceprovider::imp::find_video_format;

// Builds X11 connection set-up answers from small description structs, hands them to libxcb over a
// socket pair, and checks the caps that find_video_format derives for one screen. one_screen
// describes a typical server, and the tests then spoil single pieces of it or add a second screen.
// CraftedConnection must read the client's set-up request before it writes the answer.
// caps_of_screen checks the shape every result shares and reduces it to a ScreenCaps for
// comparison. The last test checks the same function against a real Xvfb with two screens.
struct Visual {
    std::uint32_t id;
    std::uint32_t red, green, blue;
};

struct Depth {
    std::uint8_t depth;
    std::vector<Visual> visuals;
};

struct Screen {
    std::uint16_t width = 640, height = 480;
    std::uint8_t root_depth = 24;
    // Matches the id that one_screen gives the second visual at the root depth, so by default the
    // masks come from that visual.
    std::uint32_t root_visual = 0x21;
    std::vector<Depth> depths;
};

struct PixmapFormat {
    std::uint8_t depth, bpp;
};

struct ServerSetup {
    std::uint8_t image_byte_order = 0; // 0 LSBFirst, 1 MSBFirst
    std::vector<PixmapFormat> formats;
    std::vector<Screen> screens;
};

// A successful connection set-up answer, in this machine's byte order as the client asked.
class Writer {
public:
    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u16(std::uint16_t v) { raw(&v, 2); }
    void u32(std::uint32_t v) { raw(&v, 4); }
    void pad(std::size_t n) { bytes.insert(bytes.end(), n, 0); }
    void raw(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + n);
    }
    std::vector<std::uint8_t> bytes;
};

// Lays the answer out in X11 protocol order: an 8-byte header, then a 32-byte fixed body, the
// vendor string, 8 bytes per pixmap format, and for each screen a 40-byte block followed by its
// depths (8 bytes each) and their visuals (24 bytes each).
std::vector<std::uint8_t> setup_answer(const ServerSetup& setup) {
    const std::string vendor = "test"; // 4 bytes: no padding needed
    Writer body;
    body.u32(1);          // release number
    body.u32(0x00200000); // resource id base
    body.u32(0x001fffff); // resource id mask
    body.u32(0);          // motion buffer size
    body.u16(static_cast<std::uint16_t>(vendor.size()));
    body.u16(0xffff); // maximum request length
    // Counts are written as single bytes, so these lists must stay under 256 entries.
    body.u8(static_cast<std::uint8_t>(setup.screens.size()));
    body.u8(static_cast<std::uint8_t>(setup.formats.size()));
    body.u8(setup.image_byte_order);
    body.u8(0);  // bitmap bit order
    body.u8(32); // scanline unit
    body.u8(32); // scanline pad
    body.u8(8);  // min keycode
    body.u8(255);
    // Closes the fixed body: 16 bytes of words, 4 of shorts and 8 single bytes come to 28, and
    // these 4 bring it to 32.
    body.pad(4);
    body.raw(vendor.data(), vendor.size());
    for (const auto& format : setup.formats) {
        body.u8(format.depth);
        body.u8(format.bpp);
        body.u8(32);
        // Each pixmap format entry is depth, bits per pixel and scanline pad, padded out to 8
        // bytes.
        body.pad(5);
    }
    for (const auto& screen : setup.screens) {
        body.u32(0x100); // root window
        body.u32(0x20);  // default colormap
        // White pixel, black pixel, then the current input masks; the fields after the size are
        // its millimetre size and the min and max installed maps.
        body.u32(0xffffff);
        body.u32(0);
        body.u32(0);
        body.u16(screen.width);
        body.u16(screen.height);
        body.u16(170);
        body.u16(130);
        body.u16(1);
        body.u16(1);
        body.u32(screen.root_visual);
        // Backing stores and save-unders, followed by the root depth and the number of depth
        // entries.
        body.u8(0);
        body.u8(0);
        body.u8(screen.root_depth);
        body.u8(static_cast<std::uint8_t>(screen.depths.size()));
        for (const auto& depth : screen.depths) {
            body.u8(depth.depth);
            body.u8(0);
            body.u16(static_cast<std::uint16_t>(depth.visuals.size()));
            body.pad(4);
            for (const auto& visual : depth.visuals) {
                body.u32(visual.id);
                body.u8(4); // TrueColor
                // Bits per RGB value and colormap entries, which the caps do not use.
                body.u8(8);
                body.u16(256);
                body.u32(visual.red);
                body.u32(visual.green);
                body.u32(visual.blue);
                body.pad(4);
            }
        }
    }
    Writer answer;
    answer.u8(1); // success
    answer.u8(0);
    // Protocol 11.0, then the body length in 4-byte units; every piece is a multiple of 4 bytes,
    // so the division is exact. For example, the default one_screen set-up has 32 + 4 + 16 + 40 +
    // 8 + 56 = 156 bytes, which gives 39.
    answer.u16(11);
    answer.u16(0);
    answer.u16(static_cast<std::uint16_t>(body.bytes.size() / 4));
    answer.raw(body.bytes.data(), body.bytes.size());
    return answer.bytes;
}

// A libxcb connection whose server "answered" with `setup`.
class CraftedConnection {
public:
    explicit CraftedConnection(const ServerSetup& setup) {
        int fds[2];
        // fds[0] goes to libxcb as its server socket, and fds[1] plays the server.
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        server_ = fds[1];
        // libxcb takes anything that arrives before its request for ordinary traffic, so the
        // answer goes out only after the request has come in, like a server's.
        std::thread server([fd = fds[1], answer = setup_answer(setup)] {
            // With no authorization the client's set-up request is just its 12-byte fixed part.
            std::uint8_t request[12];
            std::size_t got = 0;
            while (got < sizeof request) {
                const ssize_t n = read(fd, request + got, sizeof request - got);
                // On end-of-file or an error nothing is written, so the connection fails and the
                // has_error check below reports it.
                if (n <= 0) {
                    return;
                }
                got += static_cast<std::size_t>(n);
            }
            EXPECT_EQ(write(fd, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
        });
        // Blocks until the answer has been read, which happens only after the thread has written
        // it; the join then waits for the thread to finish.
        connection_ = xcb_connect_to_fd(fds[0], nullptr);
        server.join();
        EXPECT_EQ(xcb_connection_has_error(connection_), 0);
    }
    ~CraftedConnection() {
        xcb_disconnect(connection_);
        close(server_);
    }
    xcb_connection_t* get() const { return connection_; }

private:
    int server_ = -1;
    xcb_connection_t* connection_ = nullptr;
};

// Checks that the caps hold exactly one video/x-raw structure in system memory. A null result
// yields an empty ScreenCaps, so the test can go on and report its remaining failures.
ScreenCaps caps_of_screen(xcb_connection_t* connection, int screen) {
    GstCaps* caps = find_video_format(connection, screen);
    EXPECT_NE(caps, nullptr);
    if (caps == nullptr) {
        return {};
    }
    EXPECT_EQ(gst_caps_get_size(caps), 1u);
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    EXPECT_STREQ(gst_structure_get_name(structure), "video/x-raw");
    EXPECT_TRUE(gst_caps_features_is_equal(gst_caps_get_features(caps, 0),
                                           GST_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY));
    ScreenCaps result = screen_caps(caps);
    gst_caps_unref(caps);
    return result;
}

ServerSetup one_screen(std::uint8_t byte_order, std::uint8_t depth, std::uint8_t bpp, std::uint32_t red,
                 std::uint32_t green, std::uint32_t blue) {
    ServerSetup setup;
    setup.image_byte_order = byte_order;
    // The depth-1 format and depth entry are decoys: the code under test has to pick the entries
    // that match the root depth.
    setup.formats = {{1, 1}, {depth, bpp}};
    Screen screen;
    screen.root_depth = depth;
    // Visual 0x20 carries different masks, so a result built from it instead of the root visual
    // 0x21 would show up.
    screen.depths = {{1, {}}, {depth, {{0x20, 0x7, 0x7, 0x7}, {0x21, red, green, blue}}}};
    setup.screens = {screen};
    return setup;
}

class XimagesrcVideoFormat : public ::testing::Test {
protected:
    void SetUp() override { ensure_registered(); }
};

TEST_F(XimagesrcVideoFormat, MasksGiveFormatForEveryByteOrderAndDepth) {
    struct Case {
        std::uint8_t byte_order, depth, bpp;
        std::uint32_t red, green, blue;
        const char* format;
    };
    // With red at 0xff0000 in a 32-bit pixel, an LSBFirst server stores the bytes as B, G, R, x,
    // which gives BGRx; MSBFirst stores them high byte first, which gives xRGB.
    const Case cases[] = {
        // Little-endian servers store pixels byte-reversed.
        {0, 24, 32, 0xff0000, 0xff00, 0xff, "BGRx"},
        {0, 32, 32, 0xff0000, 0xff00, 0xff, "BGRA"},
        {0, 24, 32, 0xff, 0xff00, 0xff0000, "RGBx"},
        {0, 24, 24, 0xff0000, 0xff00, 0xff, "BGR"},
        {1, 24, 32, 0xff0000, 0xff00, 0xff, "xRGB"},
        {1, 32, 32, 0xff0000, 0xff00, 0xff, "ARGB"},
        {1, 24, 32, 0xff, 0xff00, 0xff0000, "xBGR"},
        {1, 24, 24, 0xff0000, 0xff00, 0xff, "RGB"},
        // Other depths keep the server's masks and its own endianness.
        {0, 16, 16, 0xf800, 0x07e0, 0x001f, "RGB16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "byte order " << int(c.byte_order) << ", depth "
                                        << int(c.depth) << ", bpp " << int(c.bpp));
        CraftedConnection connection(one_screen(c.byte_order, c.depth, c.bpp, c.red, c.green, c.blue));
        const ScreenCaps caps = caps_of_screen(connection.get(), 0);
        EXPECT_EQ(caps.width, 640);
        EXPECT_EQ(caps.height, 480);
        EXPECT_EQ(caps.format, std::optional<std::string>(c.format));
    }
}

TEST_F(XimagesrcVideoFormat, MissingSetupPiecesLeaveOnlyTheSize) {
    struct Case {
        const char* what;
        std::function<void(ServerSetup&)> spoil;
    };
    const Case cases[] = {
        {"no entry for the root depth", [](ServerSetup& s) { s.screens[0].depths.pop_back(); }},
        {"root visual not in its depth", [](ServerSetup& s) { s.screens[0].root_visual = 0x99; }},
        {"no pixmap format of the root depth", [](ServerSetup& s) { s.formats.pop_back(); }},
        {"masks of no raw-video format",
         [](ServerSetup& s) { s.screens[0].depths[1].visuals[1] = {0x21, 0x7, 0x38, 0x1c0}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Before any spoiling, this set-up yields BGRx in the first test, so a missing format can
        // come only from the spoiled piece.
        ServerSetup setup = one_screen(0, 24, 32, 0xff0000, 0xff00, 0xff);
        c.spoil(setup);
        CraftedConnection connection(setup);
        const ScreenCaps caps = caps_of_screen(connection.get(), 0);
        EXPECT_EQ(caps.width, 640);
        EXPECT_EQ(caps.height, 480);
        EXPECT_EQ(caps.format, std::nullopt);
    }
}

TEST_F(XimagesrcVideoFormat, ScreenNumberSelectsTheScreenAndUnknownScreensGiveNoCaps) {
    ServerSetup setup = one_screen(1, 24, 32, 0xff0000, 0xff00, 0xff);
    // A copy of the first screen that differs only in size, so the width and height show which
    // screen was read.
    Screen second = setup.screens[0];
    second.width = 1920;
    second.height = 1080;
    setup.screens.push_back(second);
    CraftedConnection connection(setup);

    const ScreenCaps second_caps = caps_of_screen(connection.get(), 1);
    EXPECT_EQ(second_caps.width, 1920);
    EXPECT_EQ(second_caps.height, 1080);
    EXPECT_EQ(second_caps.format, std::optional<std::string>("xRGB"));

    // One past the last screen and a negative number both give no caps, not even a size.
    EXPECT_EQ(find_video_format(connection.get(), 2), nullptr);
    EXPECT_EQ(find_video_format(connection.get(), -1), nullptr);
}

TEST_F(XimagesrcVideoFormat, RealServerScreens) {
    auto server = Xvfb::start({"640x480x24", "800x600x16"});
    ASSERT_TRUE(server);
    for (const auto& [screen, width, height, format] :
         {std::tuple{0, 640, 480, "BGRx"}, std::tuple{1, 800, 600, "RGB16"}}) {
        SCOPED_TRACE(screen);
        int default_screen = -1;
        const std::string name = server->display() + "." + std::to_string(screen);
        // The ".N" suffix of the display name selects the screen that libxcb reports back as the
        // default screen.
        xcb_connection_t* connection = xcb_connect(name.c_str(), &default_screen);
        ASSERT_EQ(xcb_connection_has_error(connection), 0);
        EXPECT_EQ(default_screen, screen);
        const ScreenCaps caps = caps_of_screen(connection, default_screen);
        // The caps have already been copied into a ScreenCaps, so the connection can be closed
        // before the checks.
        xcb_disconnect(connection);
        EXPECT_EQ(caps.width, width);
        EXPECT_EQ(caps.height, height);
        EXPECT_EQ(caps.format, std::optional<std::string>(format));
    }
}

} // namespace
