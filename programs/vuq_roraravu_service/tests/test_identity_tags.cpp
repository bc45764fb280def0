// File identity tags: the machine id files, the UUID chain and the muxer-ready handler.

#include "support.hpp"

#include "gst_helper/ref.hpp"
#include "identity_tags/identity_tags.hpp"

#include <array>
#include <fstream>
#include <regex>

namespace {

using namespace vuq_roraravu_service_lib::roraravu;
using vuq_roraravu_service_lib::gst_helper::adopt;
using vuq_roraravu_service_lib::gst_helper::Ref;

std::filesystem::path write_file(const std::string& name, const std::string& text) {
    auto path = service_test::folders().root / name;
    std::ofstream(path) << text;
    return path;
}

TEST(IdentityTags, MachineIdComesFromTheFirstReadableFileTrimmed) {
    const auto missing = service_test::folders().root / "missing-machine-id";
    const auto etc = write_file("etc-machine-id", "0123456789abcdef\n");
    const auto dbus = write_file("dbus-machine-id", "  fedcba \n");
    EXPECT_EQ(read_machine_id(std::array{missing, etc}), "0123456789abcdef");
    EXPECT_EQ(read_machine_id(std::array{dbus, etc}), "fedcba");
    auto none = read_machine_id(std::array{missing, missing});
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().message().find("missing-machine-id"), std::string::npos);
}

TEST(IdentityTags, UuidsAreRandomVersion4TextsThatMoveOn) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    UUIDs uuids = UUIDs::fresh();
    EXPECT_FALSE(uuids.previous);
    EXPECT_TRUE(std::regex_match(uuids.current, form)) << uuids.current;
    EXPECT_NE(uuids.current, uuids.next);
    const UUIDs before = uuids;
    uuids.advance();
    EXPECT_EQ(uuids.previous, before.current);
    EXPECT_EQ(uuids.current, before.next);
    EXPECT_TRUE(std::regex_match(uuids.next, form));
    EXPECT_NE(UUIDs::fresh().current, UUIDs::fresh().current);
}

std::optional<std::string> tag(GstElement* muxer, const char* name) {
    const GstTagList* list = gst_tag_setter_get_tag_list(GST_TAG_SETTER(muxer));
    gchar* value = nullptr;
    if (list == nullptr || !gst_tag_list_get_string(list, name, &value)) return std::nullopt;
    std::string text = value;
    g_free(value);
    return text;
}

TEST(IdentityTags, HandlerChainsThreeFilesAndSkipsMuxersWithoutTags) {
    service_test::start_service_gstreamer();
    Ref<GstElement> muxer = adopt(gst_element_factory_make("matroskamux", nullptr));
    IdentityTags tags;
    tags.machine_id = "machine";
    struct File {
        std::optional<std::string> previous;
        std::optional<std::string> current;
        std::optional<std::string> next;
    };
    std::vector<File> files;
    for (int i = 0; i < 3; ++i) {
        gst_tag_setter_reset_tags(GST_TAG_SETTER(muxer.get()));
        on_muxer_ready(nullptr, muxer.get(), &tags);
        EXPECT_EQ(tag(muxer.get(), "RORARAVU_MACHINE_ID"), "machine");
        files.push_back(File{tag(muxer.get(), "PREVIOUS_UUID"), tag(muxer.get(), "CURRENT_UUID"), tag(muxer.get(), "NEXT_UUID")});
    }
    EXPECT_FALSE(files[0].previous);
    EXPECT_EQ(files[1].previous, files[0].current);
    EXPECT_EQ(files[1].current, files[0].next);
    EXPECT_EQ(files[2].previous, files[1].current);
    EXPECT_EQ(files[2].current, files[1].next);

    // A muxer without the tag-setter interface gets nothing and the chain does not move on.
    const std::string next = tags.uuids.current;
    Ref<GstElement> plain = adopt(gst_element_factory_make("identity", nullptr));
    on_muxer_ready(nullptr, plain.get(), &tags);
    EXPECT_EQ(tags.uuids.current, next);

    // Without a machine id only the UUIDs are set.
    IdentityTags anonymous;
    Ref<GstElement> other = adopt(gst_element_factory_make("matroskamux", nullptr));
    on_muxer_ready(nullptr, other.get(), &anonymous);
    EXPECT_FALSE(tag(other.get(), "RORARAVU_MACHINE_ID"));
    EXPECT_TRUE(tag(other.get(), "CURRENT_UUID"));
}

TEST(IdentityTags, ConnectsOnlyToSinksWithTheSignal) {
    service_test::start_service_gstreamer();
    Ref<GstElement> split = adopt(gst_element_factory_make("vuqsplitsink", nullptr));
    EXPECT_TRUE(connect_muxer_ready(split.get(), std::nullopt));
    Ref<GstElement> fake = adopt(gst_element_factory_make("fakesink", nullptr));
    EXPECT_FALSE(connect_muxer_ready(fake.get(), std::nullopt));
}

} // namespace
