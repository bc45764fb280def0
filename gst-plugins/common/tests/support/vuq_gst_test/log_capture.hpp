#pragma once
// Test support: the messages that one GStreamer debug category logs.

#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// Collects the messages that one debug category logs while it exists, from the given level
// up. A capture that must outlive threads still logging is made with new and never deleted.
class LogCapture {
public:
    LogCapture(const char* category, GstDebugLevel level)
        : category_(category), was_active_(gst_debug_is_active()) {
        // Without active debugging, a category made after this point would log nothing.
        gst_debug_set_active(TRUE);
        gst_debug_set_threshold_for_name(category, level);
        // The captured messages stay out of the test output.
        gst_debug_remove_log_function(gst_debug_log_default);
        gst_debug_add_log_function(&LogCapture::log, this, nullptr);
    }

    ~LogCapture() {
        gst_debug_remove_log_function_by_data(this);
        gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
        gst_debug_unset_threshold_for_name(category_.c_str());
        gst_debug_set_active(was_active_);
    }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> messages() {
        std::lock_guard guard(lock_);
        return messages_;
    }

    // Whether some message contains the text.
    bool contains(const std::string& text) {
        for (const auto& message : messages()) {
            if (message.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Waits up to `limit` for a message that contains the text, such as the line a streaming
    // thread logs when it has come to a wait; whether one came.
    bool wait_for(const std::string& text, std::chrono::milliseconds limit = std::chrono::minutes(1)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!contains(text)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // How many messages are exactly the text.
    std::size_t count(const std::string& text) {
        const auto all = messages();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), text));
    }

private:
    static void log(GstDebugCategory* category, GstDebugLevel, const gchar*, const gchar*, gint,
                    GObject*, GstDebugMessage* message, gpointer data) {
        auto* self = static_cast<LogCapture*>(data);
        if (self->category_ != gst_debug_category_get_name(category)) {
            return;
        }
        std::lock_guard guard(self->lock_);
        self->messages_.emplace_back(gst_debug_message_get(message));
    }

    std::string category_;
    gboolean was_active_;
    std::mutex lock_;
    std::vector<std::string> messages_;
};

} // namespace test_support
