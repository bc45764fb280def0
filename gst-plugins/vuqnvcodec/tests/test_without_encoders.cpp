// The plug-in where no upstream NVENC encoder exists: it registers, with its tags and without its
// bins, and says why in the service log. Also the bins' enumeration types, which exist without
// the bins.

#include "service_log.hpp"

#include <gstvuqnvcodec/enums.hpp>
#include <gstvuqnvcodec/plugin_desc.hpp>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

// The fixture's suite setup runs once for every test that uses it, and `registered` carries the
// result of that single registration over to them.
class WithoutEncoders : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Runs first, before GStreamer starts and before the plug-in registers, because the first
        // test reads the registration warnings back through test_log::text().
        test_log::folder();
        gst_init(nullptr, nullptr);
        // The service's audio chain may have registered SOURCE_ID first.
        gst_tag_register("SOURCE_ID", GST_TAG_FLAG_META, G_TYPE_STRING, "source id", "The stream source id",
                         gst_tag_merge_use_first);
        // The outcome is stored, not asserted here. Each test asserts it as its first step, so a
        // failed registration shows up as a failure in every test of the fixture.
        registered = gstvuqnvcodec::plugin_desc::plugin_register_static().has_value();
    }
    static inline bool registered = false;
};

TEST_F(WithoutEncoders, PluginRegistersWithoutBinsAndSaysWhy) {
    ASSERT_TRUE(registered);
    // gst_registry_find_plugin returns a new reference when the plug-in is found, so the test
    // releases it once the check is done.
    GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), "vuqnvcodec");
    ASSERT_NE(plugin, nullptr);
    gst_object_unref(plugin);
    // Neither encoder bin may have an element factory. A factory that is found anyway is a
    // reference, so it is released after the failed expectation.
    for (const char* name : {"vuqnvh264enc", "vuqnvh265enc"}) {
        GstElementFactory* factory = gst_element_factory_find(name);
        EXPECT_EQ(factory, nullptr) << name;
        if (factory != nullptr) gst_object_unref(factory);
    }
    // Each bin must leave its own warning naming the upstream factory it could not find. On a
    // miss, the whole log is printed with the failure.
    const std::string log = test_log::text();
    EXPECT_NE(log.find("WARN [gstvuqnvcodec::vuqnvh264enc] Cannot register vuqnvh264enc: failed to find nvh264enc "
                       "element factory"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("WARN [gstvuqnvcodec::vuqnvh265enc] Cannot register vuqnvh265enc: failed to find nvh265enc "
                       "element factory"),
              std::string::npos)
        << log;
}

// String tags with flag META that keep the first of several values.
TEST_F(WithoutEncoders, StreamTagsExistAndKeepTheFirstValue) {
    ASSERT_TRUE(registered);
    // SOURCE_ID was registered in SetUpTestSuite before the plug-in, so this loop checks that it
    // ends up with the same type, flag and merge rule as GEOMETRY.
    for (const char* name : {"GEOMETRY", "SOURCE_ID"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(gst_tag_exists(name));
        EXPECT_EQ(gst_tag_get_type(name), G_TYPE_STRING);
        EXPECT_EQ(gst_tag_get_flag(name), GST_TAG_FLAG_META);
        GstTagList* tags = gst_tag_list_new_empty();
        // Appending "first" and then "second" leaves two values under the tag.
        // gst_tag_list_get_string merges them with the tag's merge function, and keeping the first
        // gives "first".
        gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, name, "first", nullptr);
        gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, name, "second", nullptr);
        gchar* value = nullptr;
        ASSERT_TRUE(gst_tag_list_get_string(tags, name, &value));
        EXPECT_STREQ(value, "first");
        g_free(value);
        gst_tag_list_unref(tags);
    }
    EXPECT_STREQ(gst_tag_get_nick("GEOMETRY"), "geometry");
    EXPECT_STREQ(gst_tag_get_description("GEOMETRY"), "The stream geometry");
}

using Member = std::tuple<gint, std::string, std::string>;  // value, nick, name

// Reads the enum's values in the order they sit in the GEnumClass, as (value, nick, name). The
// class is referenced only for the duration of the copy.
std::vector<Member> members(GType type) {
    std::vector<Member> out;
    auto* klass = static_cast<GEnumClass*>(g_type_class_ref(type));
    for (guint i = 0; i < klass->n_values; ++i) {
        out.emplace_back(klass->values[i].value, klass->values[i].value_nick, klass->values[i].value_name);
    }
    g_type_class_unref(klass);
    return out;
}

TEST(Enumerations, MembersInRegistrationOrder) {
    using namespace gstvuqnvcodec::enums;
    EXPECT_STREQ(g_type_name(rc_mode_get_type()), "GstVuqNvCodecRCMode");
    // Registration order is not numeric order: 999 comes first, ahead of 0, 2 and 1.
    EXPECT_EQ(members(rc_mode_get_type()),
              (std::vector<Member>{{999, "constqp-vfr", "Constant Quantization (with variable frame rate)"},
                                   {0, "constqp", "Constant Quantization"},
                                   {2, "cbr", "Constant Bit Rate"},
                                   {1, "vbr", "Variable Bit Rate"}}));
    EXPECT_STREQ(g_type_name(preset_get_type()), "GstVuqNvCodecPreset");
    const auto presets = members(preset_get_type());
    ASSERT_EQ(presets.size(), 7u);
    // The presets hold consecutive values with matching nicks. Index 3, for example, has value 11
    // and nick "p4", and its name is checked just below.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(std::get<0>(presets[i]), 8 + i);
        EXPECT_EQ(std::get<1>(presets[i]), "p" + std::to_string(i + 1));
    }
    EXPECT_EQ(std::get<2>(presets[3]), "P4, medium");
    EXPECT_EQ(members(tune_get_type()),
              (std::vector<Member>{{1, "high-quality", "High quality"},
                                   {2, "low-latency", "Low latency"},
                                   {3, "ultra-low-latency", "Ultra low latency"},
                                   {4, "lossless", "Lossless"}}));
    EXPECT_STREQ(g_type_name(multi_pass_type_get_type()), "GstVuqNvCodecMultiPassType");
    // Only the count and the third nick are pinned for this type.
    EXPECT_EQ(members(multi_pass_type_get_type()).size(), 4u);
    EXPECT_EQ(std::get<1>(members(multi_pass_type_get_type())[2]), "two-pass-quarter");
    EXPECT_STREQ(g_type_name(cc_insert_type_get_type()), "GstVuqNvCodecCCInsertType");
    EXPECT_EQ(members(cc_insert_type_get_type()),
              (std::vector<Member>{{0, "insert", "Insert SEI"},
                                   {1, "insert-and-drop", "Insert SEI and remove corresponding meta from output buffer"},
                                   {2, "disabled", "Disable SEI insertion"}}));
}

// The nicks the configuration and the front end use, read back as numbers.
TEST(Enumerations, NicksMapToTheirNumbers) {
    using namespace gstvuqnvcodec::enums;
    struct Row {
        GType type;
        const char* nick;
        gint value;
    };
    // Each row pairs a nick with the number that lookup must return. Several rows look up the same
    // type.
    const Row rows[] = {
        {rc_mode_get_type(), "constqp-vfr", 999}, {rc_mode_get_type(), "cbr", 2},   {rc_mode_get_type(), "vbr", 1},
        {preset_get_type(), "p1", 8},             {preset_get_type(), "p4", 11},    {preset_get_type(), "p7", 14},
        {tune_get_type(), "lossless", 4},         {cc_insert_type_get_type(), "disabled", 2},
    };
    for (const Row& row : rows) {
        auto* klass = static_cast<GEnumClass*>(g_type_class_ref(row.type));
        // g_enum_get_value_by_nick returns null for an unknown nick. The ASSERT then ends the test
        // before value is dereferenced.
        const GEnumValue* value = g_enum_get_value_by_nick(klass, row.nick);
        ASSERT_NE(value, nullptr) << row.nick;
        EXPECT_EQ(value->value, row.value) << row.nick;
        g_type_class_unref(klass);
    }
}

} // namespace
