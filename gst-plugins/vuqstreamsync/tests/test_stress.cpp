// The stream synchroniser under random end-of-stream, flushes, pad releases and requests and
// state changes across 2 to 4 streams: every seeded run must end.

#include <vuq_gst_test/sync_stress.hpp>

#include <vuqstreamsync/plugin_desc.hpp>

#include <gtest/gtest.h>

namespace {

TEST(StreamSyncStress, SeededRunsEnd) {
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(gstvuqstreamsync::plugin_desc::plugin_register_static().has_value());
    test_support::SyncStress options;
    options.factory = "vuqstreamsync";
    options.prepare = [](GstPad* sink) {
        g_object_set(sink, "element", gst_element_factory_make("identity", nullptr), nullptr);
    };
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(seed);
        test_support::run_sync_stress(options, seed);
    }
}

} // namespace
