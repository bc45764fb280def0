// The run-record library's catalogue: the report dialogs' texts.

#include "run_support_fixtures.hpp"
#include "vuq_investigator/localization.hpp"

#include <gtest/gtest.h>

namespace {

using vuq_investigator::localization::language_loader;

// Runs in a death-test child, so LANGUAGE and init() affect only that process.
TEST(ReportCatalogue, HoldsTheDialogTextsInEnglish) {
    auto child = [] {
        setenv("LANGUAGE", "de:fr", 1);  // English is all the catalogue offers
        vuq_investigator::localization::init();
        const auto& loader = language_loader();
        // get() looks up a message's own value, while get_attr() looks up an attribute of a
        // message.
        vuq_test::child_expect_eq(loader.get("problem-report-dialog"), "Problem report", "title");
        vuq_test::child_expect_eq(loader.get_attr("create-report-dialog", "progress-description"),
                                  "Creating...", "progress");
        vuq_test::child_expect_eq(loader.get_attr("problem-report-dialog", "all-files"), "All files",
                                  "term");
        vuq_test::child_expect_eq(loader.get_attr("create-report-dialog", "zip-archive"),
                                  "ZIP archive", "term");
        // Both arguments come back wrapped in the Unicode isolation marks U+2068 and U+2069.
        vuq_test::child_expect_eq(
            loader.get_attr("create-report-dialog", "success-description",
                            {{"file_name", "/tmp/r.zip"}, {"support_mail", "<a>help</a>"}}),
            "The report file saved to '\u2068/tmp/r.zip\u2069'. If your request relates to encoded "
            "video or audio data, please send it together with your created report file to "
            "\u2068<a>help</a>\u2069",
            "success description");
        // _exit ends the child with the status 0 that EXPECT_EXIT waits for.
        _exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// The catalogue holds exactly one embedded file. Its length of 1646 pins its content, so any edit
// to the texts must change this number too.
TEST(ReportCatalogue, IsOneEmbeddedEnglishFile) {
    auto paths = vuq_investigator::localization::Localizations.paths();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], "en/vuq_investigator.ftl");
    EXPECT_EQ(vuq_investigator::localization::Localizations.get(paths[0])->size(), 1646u);
}

TEST(ReportCatalogueDeathTest, LoaderBeforeInitPanics) {
    // Without init(), language_loader() ends the process with status 101 and this message.
    EXPECT_EXIT(language_loader(), ::testing::ExitedWithCode(101), "Localization is not initialized");
}

} // namespace
