// The compare synchroniser under random end-of-stream, flushes, pad releases and requests,
// key-unit requests and state changes across 2 to 4 streams: every seeded run must end.

#include <vuq_gst_test/sync_stress.hpp>

#include <vuqcomparesync/compare_meta.hpp>
#include <vuqcomparesync/plugin_desc.hpp>

#include <gtest/gtest.h>

namespace {

TEST(CompareSyncStress, SeededRunsEnd) {
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(gstvuqcomparesync::plugin_desc::plugin_register_static().has_value());
    test_support::SyncStress options;
    options.factory = "vuqcomparesync";
    options.decorate = [](GstBuffer* buffer, std::mt19937& random) {
        // Mostly unchanged frames, so that rounds are held back as well as sent.
        if (random() % 8 != 0) {
            gstvuqcomparesync::compare_meta::add_to_buffer(buffer, random() % 4 != 0);
        }
    };
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(seed);
        test_support::run_sync_stress(options, seed);
    }
}

} // namespace
