/*
 * Records the base directory once per process and hands it out afterwards. init() must run before
 * base_directory(), which panics until then, and a second init() panics too. A successful init()
 * also starts the localization catalogue.
 */
#include "vuq_investigator/misc.hpp"

#include "vuq_base/files.hpp"
#include "vuq_base/panic.hpp"
#include "vuq_investigator/localization.hpp"

#include <atomic>
#include <fmt/format.h>

namespace vuq_investigator::misc {

namespace {
std::atomic<const std::filesystem::path*> g_base{nullptr};
}

void init(std::filesystem::path base_directory) {
    // Never freed: the base is kept for the life of the process.
    auto* base = new std::filesystem::path(std::move(base_directory));
    const std::filesystem::path* expected = nullptr;
    // compare_exchange keeps the first caller's path even when two threads race; the loser deletes
    // its own copy before panicking.
    if (!g_base.compare_exchange_strong(expected, base)) {
        std::string text = fmt::format("Already initialized: {}", vuq_base::files::quoted(base->native()));
        delete base;
        vuq_base::panic(std::move(text));
    }
    localization::init();
}

const std::filesystem::path& base_directory() {
    const std::filesystem::path* base = g_base.load();
    if (base == nullptr) vuq_base::panic("Need to be initialized");
    return *base;
}

} // namespace vuq_investigator::misc
