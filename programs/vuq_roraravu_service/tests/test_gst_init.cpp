// GStreamer start-up: environment, the once-only outcome, identity tags, own plug-ins and the
// bridge of GStreamer's debug log into the log facade.

#include "support.hpp"

#include "gst_helper/plugins.hpp"

#include <algorithm>
#include <array>

namespace {

using namespace vuq_roraravu_service_lib::gst_helper;
using vuq_base::logging::Level;

// Debug category used only by the bridge check; it is initialised there, after start-up.
GST_DEBUG_CATEGORY_STATIC(test_category);

// Start-up overwrites these variables even when they are already set: the registry goes into the
// cache folder, dot dumps into the run folder, and colour is forced off.
TEST(GstInit, EnvironmentReplacesUserValues) {
    setenv("GST_REGISTRY", "/somewhere/else.bin", 1);
    setenv("GST_DEBUG_NO_COLOR", "0", 1);
    service_test::start_service_gstreamer();
    EXPECT_EQ(std::string(getenv("GST_REGISTRY")), (service_test::folders().cache / "registry.bin").string());
    EXPECT_EQ(std::string(getenv("GST_DEBUG_DUMP_DOT_DIR")), service_test::folders().run.string());
    EXPECT_EQ(std::string(getenv("GST_DEBUG_NO_COLOR")), "1");
}

// init does its work only once. A later call returns success, writes nothing to the log and leaves
// the environment alone.
TEST(GstInit, LaterCallsSucceedWithoutLoggingOrTouchingTheEnvironment) {
    service_test::start_service_gstreamer();
    // The first start-up's lines must already be in the log. The log is captured here so it can be
    // compared after the second init.
    const std::string before = service_test::log_text();
    EXPECT_NE(before.find("INFO [vuq_roraravu_service_lib::gst_helper] Use registry file: \""), std::string::npos);
    EXPECT_NE(before.find("INFO [vuq_roraravu_service_lib::gst_helper] Initialization done"), std::string::npos);
    setenv("GST_REGISTRY", "/changed", 1);
    EXPECT_TRUE(init().has_value());
    EXPECT_EQ(std::string(getenv("GST_REGISTRY")), "/changed");
    EXPECT_EQ(service_test::log_text(), before);
    // This process shares its environment with the other tests, so the service's variables are put
    // back after GST_REGISTRY was changed above.
    set_environment(service_test::folders().cache, service_test::folders().run);
}

// The four identity tags are string tags flagged as meta, not fixed, with these nicks and
// descriptions. After two appends the first value is read back, so reading a tag that holds
// several values keeps the first.
TEST(GstInit, IdentityTagsAreMetaStringsKeepingTheFirstValue) {
    service_test::start_service_gstreamer();
    struct Tag {
        const char* name;
        const char* nick;
        const char* blurb;
    };
    for (const Tag& tag : {Tag{"RORARAVU_MACHINE_ID", "roraravu machine id", "The roraravu machine id."},
                           Tag{"NEXT_UUID", "next uuid", "Next file UUID."},
                           Tag{"CURRENT_UUID", "current uuid", "Current file UUID."},
                           Tag{"PREVIOUS_UUID", "previous uuid", "Previous file UUID."}}) {
        SCOPED_TRACE(tag.name);
        ASSERT_TRUE(gst_tag_exists(tag.name));
        EXPECT_EQ(gst_tag_get_type(tag.name), G_TYPE_STRING);
        EXPECT_EQ(gst_tag_get_flag(tag.name), GST_TAG_FLAG_META);
        EXPECT_STREQ(gst_tag_get_nick(tag.name), tag.nick);
        EXPECT_STREQ(gst_tag_get_description(tag.name), tag.blurb);
        EXPECT_FALSE(gst_tag_is_fixed(tag.name));
    }
    GstTagList* tags = gst_tag_list_new_empty();
    // GST_TAG_MERGE_APPEND keeps both values in the list; what is being checked is how a read
    // merges them.
    gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, "CURRENT_UUID", "first", nullptr);
    gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, "CURRENT_UUID", "second", nullptr);
    gchar* merged = nullptr;
    ASSERT_TRUE(gst_tag_list_get_string(tags, "CURRENT_UUID", &merged));
    EXPECT_STREQ(merged, "first");
    g_free(merged);
    gst_tag_list_unref(tags);
}

// The service's own plug-ins are registered during start-up, so their element factories and device
// providers can be found without a plug-in path.
TEST(GstInit, OwnPluginsAreRegisteredStatically) {
    service_test::start_service_gstreamer();
    for (const char* element : {"vuqcomparesync", "vuqfixframerate", "vuqstreamsync", "vuqsplitsink",
                                "vuqabstimestamper", "vuqaudioclockfollower", "vuqxdgscreencast",
                                "vuqxdgcamera"}) {
        // gst_element_factory_find returns a new reference, which is dropped once found; a null
        // result is only reported.
        GstElementFactory* factory = gst_element_factory_find(element);
        EXPECT_NE(factory, nullptr) << element;
        if (factory != nullptr) gst_object_unref(factory);
    }
    for (const char* name : {"vuqxdgdeviceprovider", "ximagesrcdeviceprovider"}) {
        GstDeviceProviderFactory* provider = gst_device_provider_factory_find(name);
        EXPECT_NE(provider, nullptr) << name;
        if (provider != nullptr) gst_object_unref(provider);
    }
}

TEST(GstInit, NvidiaAndCropPluginsRegisterInTheirPlaceWithoutTheDriver) {
    service_test::start_service_gstreamer();
    std::vector<std::string_view> names;
    // own_plugins gives the registration order. The checks place vuqnv right after vuqcomparesync,
    // and before vuqcrop, which in turn comes before vuqstreamsync.
    for (const PluginRow& row : own_plugins()) names.push_back(row.name);
    // Positions are iterators into the name list; a missing name gives end(), and the order checks
    // fail for it.
    auto at = [&](std::string_view name) { return std::find(names.begin(), names.end(), name); };
    EXPECT_EQ(at("vuqnv"), at("vuqcomparesync") + 1);
    EXPECT_LT(at("vuqnv"), at("vuqcrop"));
    EXPECT_LT(at("vuqcrop"), at("vuqstreamsync"));
    // Without an NVIDIA driver only the elements that need none are there.
    for (const char* element : {"vuqcrop", "vuqcudaforcectx", "vuqnvcopysync"}) {
        GstElementFactory* factory = gst_element_factory_find(element);
        EXPECT_NE(factory, nullptr) << element;
        if (factory != nullptr) gst_object_unref(factory);
    }
    // Elements that need the driver are not registered, so looking them up gives null.
    EXPECT_EQ(gst_element_factory_find("vuqnvfbc"), nullptr);
    EXPECT_EQ(gst_device_provider_factory_find("vuqnvfbcdeviceprovider"), nullptr);
}

// Without NVIDIA's encoders the segmented encoder plug-in registers its tags but no bins, and says
// why; the service starts all the same.
TEST(GstInit, SegmentedEncodersAreLeftOutWithoutUpstreamEncoders) {
    service_test::start_service_gstreamer();
    std::vector<std::string_view> names;
    for (const PluginRow& row : own_plugins()) names.push_back(row.name);
    auto at = [&](std::string_view name) { return std::find(names.begin(), names.end(), name); };
    // vuqnv, vuqnvcodec and vuqcrop must stand next to each other in that order.
    EXPECT_EQ(at("vuqnvcodec"), at("vuqnv") + 1);
    EXPECT_EQ(at("vuqcrop"), at("vuqnvcodec") + 1);
    // The plug-in's tags exist even though none of its bins were registered.
    EXPECT_TRUE(gst_tag_exists("GEOMETRY"));
    EXPECT_TRUE(gst_tag_exists("SOURCE_ID"));
    for (const char* element : {"vuqnvh264enc", "vuqnvh265enc"}) {
        GstElementFactory* factory = gst_element_factory_find(element);
        EXPECT_EQ(factory, nullptr) << element;
        if (factory != nullptr) gst_object_unref(factory);
    }
    const std::string log = service_test::log_text();
    // The reason for each missing bin is logged, naming the upstream factory that could not be
    // found.
    EXPECT_NE(log.find("Cannot register vuqnvh264enc: failed to find nvh264enc element factory"), std::string::npos);
    EXPECT_NE(log.find("Cannot register vuqnvh265enc: failed to find nvh265enc element factory"), std::string::npos);
}

// Rows of a made-up registration table; each records that it ran.
std::vector<std::string>& ran() {
    // The rows' lambdas capture nothing, so they record their runs in this shared list, which
    // lives for the whole process.
    static std::vector<std::string> names;
    return names;
}

// register_plugins runs rows in order. A failing Warn row logs its error and carries on, a failing
// Ignore row carries on silently, and the first failing FailInit row ends registration with its
// error, so later rows never run.
TEST(GstInit, RegistrationStopsAtAFailingRowAndOnlyWarnsForOthers) {
    service_test::start_service_gstreamer();
    // The list is process-wide and would keep names from an earlier run, so it is emptied first.
    ran().clear();
    const std::array rows{
        PluginRow{"a", [] { ran().push_back("a"); return vuq_base::Result<void>(); }, OnFailure::FailInit},
        PluginRow{"warned",
                  [] {
                      ran().push_back("warned");
                      return vuq_base::Result<void>(vuq_base::fail("Failed to register the plugin"));
                  },
                  OnFailure::Warn},
        PluginRow{"ignored",
                  [] {
                      ran().push_back("ignored");
                      return vuq_base::Result<void>(vuq_base::fail("not reported"));
                  },
                  OnFailure::Ignore},
        PluginRow{"fatal",
                  [] {
                      ran().push_back("fatal");
                      return vuq_base::Result<void>(vuq_base::fail("Failed to register the plugin"));
                  },
                  OnFailure::FailInit},
        PluginRow{"never", [] { ran().push_back("never"); return vuq_base::Result<void>(); }, OnFailure::FailInit},
    };
    auto result = register_plugins(rows);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "Failed to register the plugin");
    // "never" is missing because registration stopped at "fatal".
    EXPECT_EQ(ran(), (std::vector<std::string>{"a", "warned", "ignored", "fatal"}));
    const std::string log = service_test::log_text();
    EXPECT_NE(log.find("WARN [vuq_roraravu_service_lib::gst_helper] Failed to register the plugin\n"),
              std::string::npos);
    // The Ignore row's message must appear nowhere in the log.
    EXPECT_EQ(log.find("not reported"), std::string::npos);
}

// bridge_level maps a GStreamer debug level number to a log level and a target prefix. Error,
// warning, info and debug keep their own level, and every other number goes to Trace. Numbers
// without a GStreamer name become unknownN; 9 is named memdump.
TEST(GstInit, BridgeLevelTable) {
    struct Row {
        int gst_level;
        Level level;
        const char* prefix;
    };
    for (const Row& row : {Row{0, Level::Trace, "gst::none::"}, Row{1, Level::Error, "gst::error::"},
                           Row{2, Level::Warn, "gst::warning::"}, Row{3, Level::Trace, "gst::fixme::"},
                           Row{4, Level::Info, "gst::info::"}, Row{5, Level::Debug, "gst::debug::"},
                           Row{6, Level::Trace, "gst::log::"}, Row{7, Level::Trace, "gst::trace::"},
                           Row{8, Level::Trace, "gst::unknown8::"}, Row{9, Level::Trace, "gst::memdump::"},
                           Row{12, Level::Trace, "gst::unknown12::"}}) {
        BridgeLevel got = bridge_level(row.gst_level);
        EXPECT_EQ(got.level, row.level) << row.gst_level;
        EXPECT_EQ(got.target_prefix, row.prefix) << row.gst_level;
    }
}

TEST(GstInit, GStreamerDebugRecordsReachTheLogUnderTheirTargets) {
    service_test::start_service_gstreamer();
    // The category threshold is raised to TRACE so that none of the records below are filtered out
    // before they reach the bridge.
    GST_DEBUG_CATEGORY_INIT(test_category, "vuqtestcat", 0, "service test category");
    gst_debug_category_set_threshold(test_category, GST_LEVEL_TRACE);
    // The queue is named so that its name appears in the targets checked below.
    GstElement* element = gst_element_factory_make("queue", "myqueue");
    GstPad* pad = gst_element_get_static_pad(element, "src");
    GST_CAT_WARNING_OBJECT(test_category, element, "warned about %s", "element");
    GST_CAT_WARNING(test_category, "warned without object");
    GST_CAT_FIXME_OBJECT(test_category, pad, "fixme on pad");
    // A byte that is not valid UTF-8 comes out in the log as the Unicode replacement character,
    // which is the bytes EF BF BD.
    GST_CAT_ERROR(test_category, "bad \xff byte");
    gst_object_unref(pad);
    gst_object_unref(element);
    const std::string log = service_test::log_text();
    EXPECT_NE(log.find("WARN [gst::warning::vuqtestcat::myqueue] warned about element\n"), std::string::npos);
    EXPECT_NE(log.find("WARN [gst::warning::vuqtestcat] warned without object\n"), std::string::npos);
    EXPECT_NE(log.find("TRACE [gst::fixme::vuqtestcat::myqueue:src] fixme on pad\n"), std::string::npos);
    EXPECT_NE(log.find("ERROR [gst::error::vuqtestcat] bad \xef\xbf\xbd byte\n"), std::string::npos);
}

} // namespace
