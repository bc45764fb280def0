// Message catalogues: the embedded table, the Fluent subset, language choice and look-ups.

#include "run_support_fixtures.hpp"
#include "vuq_base/localization.hpp"
#include "vuq_base/logging.hpp"
#include "vuq_base/misc.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vuq_base::localization;

constexpr std::string_view kEnglish = R"(# Demo
### Section comment
-brand = Roraravu
log-written-to = Log is written to '{$file_name}'
only-variable = {$file_name}
literal = Say {"hi"} and { "\u0041\\" }
number = You have { 3 } items
with-term = Welcome to { -brand }!
-quoted = <tt>{"{"}{$p}{"}"}</tt>
term-call = Same as { -quoted(p: "C") } and {-quoted( p : 3 )}, not { -quoted }
with-reference = { with-term } Again.
with-attribute-reference = Pick { dialog.btn-back }
missing-reference = See { nowhere }
two-variables = { $a } and { $b }
multi-line =
    First line
      indented line

    after a blank line
inline-then-block = Start
    continued
dialog = Dialog
    .btn-back = Back
    .title = Title of { -brand } for { $who }
attributes-only =
    .label = Label
english-only = Only in English
)";

constexpr std::string_view kGerman = R"(log-written-to = Protokoll wird in '{$file_name}' geschrieben
dialog = Dialog
    .btn-back = Zurück
)";

constexpr EmbeddedFile kDemoFiles[] = {
    {"en/demo.ftl", kEnglish},
    {"de/demo.ftl", kGerman},
    {"fr/other.ftl", "x = y\n"},
};
const EmbeddedFiles kDemo{kDemoFiles};

const std::string FSI = "\u2068";
const std::string PDI = "\u2069";

LanguageLoader english() {
    LanguageLoader loader("demo", "en", "test::localization");
    EXPECT_TRUE(loader.load_fallback_language(kDemo).has_value());
    return loader;
}

TEST(EmbeddedFiles, FindsPathsExactlyWithBackslashesAsSlashes) {
    std::optional<std::string_view> base = Localizations.get("en\\vuq_base.ftl");
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(*base, "# Logging\nlog-written-to = Log is written to '{$file_name}'\n");
    EXPECT_EQ(base->size(), 60u);
    EXPECT_FALSE(Localizations.get("EN/vuq_base.ftl").has_value());
    EXPECT_FALSE(Localizations.get("en/vuq_base").has_value());
    EXPECT_TRUE(kDemo.get("de/demo.ftl").has_value());
}

TEST(Fluent, RendersPatternsWithIsolationMarksAroundVariablesInText) {
    LanguageLoader loader = english();
    struct Case {
        const char* id;
        FluentArgs args;
        std::string expected;
    };
    const Case cases[] = {
        {"log-written-to", {{"file_name", "/tmp/a.log"}},
         "Log is written to '" + FSI + "/tmp/a.log" + PDI + "'"},
        {"only-variable", {{"file_name", "/tmp/a.log"}}, "/tmp/a.log"},
        {"literal", {}, "Say hi and A\\"},
        {"number", {}, "You have " + FSI + "3" + PDI + " items"},
        {"with-term", {}, "Welcome to Roraravu!"},
        {"with-reference", {}, "Welcome to Roraravu! Again."},
        // A term sees the named arguments of its call and none of the caller's.
        {"term-call", {{"p", "caller"}},
         "Same as <tt>{" + FSI + "C" + PDI + "}</tt> and <tt>{" + FSI + "3" + PDI + "}</tt>, not <tt>{" + FSI +
             "{$p}" + PDI + "}</tt>"},
        {"with-attribute-reference", {}, "Pick Back"},
        {"two-variables", {{"a", 1}, {"b", 2.5}}, FSI + "1" + PDI + " and " + FSI + "2.5" + PDI},
        {"multi-line", {}, "First line\n  indented line\n\nafter a blank line"},
        {"inline-then-block", {}, "Start\ncontinued"},
        // Problems are rendered the Fluent way and logged.
        {"log-written-to", {}, "Log is written to '" + FSI + "{$file_name}" + PDI + "'"},
        {"missing-reference", {}, "See {nowhere}"},
        {"no-such-id", {}, "No localization for id: \"no-such-id\""},
        {"attributes-only", {}, "No localization for id: \"attributes-only\""},
    };
    for (const Case& c : cases) EXPECT_EQ(loader.get(c.id, c.args), c.expected) << c.id;

    EXPECT_EQ(loader.get_attr("dialog", "title", {{"who", "Ann"}}),
              "Title of Roraravu for " + FSI + "Ann" + PDI);
    EXPECT_EQ(loader.get_attr("attributes-only", "label"), "Label");
    EXPECT_EQ(loader.get_attr("dialog", "nope"), "No localization for id: \"dialog.nope\"");
    EXPECT_TRUE(loader.has("dialog"));
    EXPECT_FALSE(loader.has("attributes-only"));
}

TEST(Fluent, RejectsWhatItDoesNotUnderstand) {
    const char* broken[] = {
        "junk line\n",
        "msg = { $x -> \n  *[other] y\n}\n",
        "msg = { FUNC($x) }\n",
        "msg = { other(p: \"x\") }\n",
        "msg = { -term(\"positional\") }\n",
        "msg = { -term(p: $variable) }\n",
        "msg = { -term(p: \"x\" }\n",
        "msg = unbalanced }\n",
        "msg = { $x\n",
        "msg =\n",
        "-term =\n    .attr = only an attribute\n",
        "  indented = x\n",
        "#comment without space\n",
        "bad = \xff\n",
    };
    for (const char* text : broken) {
        const EmbeddedFile file[] = {{"en/broken.ftl", text}};
        LanguageLoader loader("broken", "en", "test");
        EXPECT_FALSE(loader.load_fallback_language(EmbeddedFiles{file}).has_value()) << text;
    }
}

TEST(Languages, RequestedLanguagesComeFromTheLocaleVariables) {
    struct Case {
        const char* language;
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, {}},
        {nullptr, nullptr, nullptr, "de_DE.UTF-8", {"de-DE"}},
        {nullptr, nullptr, nullptr, "C.UTF-8", {}},
        {"fr:de", nullptr, nullptr, "de_DE.UTF-8", {"fr", "de", "de-DE"}},
        {nullptr, "pt_BR.UTF-8@x", "de_DE", "en_US", {"pt-BR"}},
        {nullptr, "", "sr_RS@latin", "en_US", {"sr-RS"}},
    };
    for (const Case& c : cases) {
        auto set = [](const char* name, const char* value) {
            value != nullptr ? setenv(name, value, 1) : unsetenv(name);
        };
        set("LANGUAGE", c.language);
        set("LC_ALL", c.lc_all);
        set("LC_MESSAGES", c.lc_messages);
        set("LANG", c.lang);
        EXPECT_EQ(requested_languages(), c.expected) << (c.lang ? c.lang : "-");
    }
}

TEST(Languages, NegotiationFiltersOfferedLanguagesWithTheFallbackLast) {
    const std::vector<std::string> offered = {"en", "de", "fr-CA", "pt-PT", "pt-BR"};
    struct Case {
        std::vector<std::string> requested;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{}, {"en"}},
        {{"de-AT"}, {"de", "en"}},
        {{"fr"}, {"fr-CA", "en"}},
        {{"pt-BR"}, {"pt-BR", "pt-PT", "en"}},
        {{"it", "de"}, {"de", "en"}},
        {{"EN-us"}, {"en"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(negotiate_languages(c.requested, offered, "en"), c.expected);
    }
    auto demo = offered_languages(kDemo, "demo");
    ASSERT_TRUE(demo.has_value());
    EXPECT_EQ(*demo, (std::vector<std::string>{"en", "de"}));
    const EmbeddedFile bad[] = {{"en/x.ftl", "a = b\n"}, {"not a tag/x.ftl", "a = b\n"}};
    EXPECT_FALSE(offered_languages(EmbeddedFiles{bad}, "x").has_value());
}

TEST(Languages, AChosenLanguageComesFirstAndEnglishFillsItsGaps) {
    LanguageLoader loader("demo", "en", "test");
    ASSERT_TRUE(loader.load_fallback_language(kDemo).has_value());
    const std::vector<std::string> requested = {"de"};
    ASSERT_TRUE(loader.load_languages(kDemo, requested).has_value());
    EXPECT_EQ(loader.current_languages(), (std::vector<std::string>{"de", "en"}));
    EXPECT_EQ(loader.get("log-written-to", {{"file_name", "x"}}),
              "Protokoll wird in '" + FSI + "x" + PDI + "' geschrieben");
    EXPECT_EQ(loader.get_attr("dialog", "btn-back"), "Zurück");
    EXPECT_EQ(loader.get_attr("dialog", "title", {{"who", "A"}}),
              "Title of Roraravu for " + FSI + "A" + PDI);
    EXPECT_EQ(loader.get("english-only"), "Only in English");
}

TEST(Languages, AFailedSelectionKeepsTheFallbackAlone) {
    const EmbeddedFile files[] = {{"en/x.ftl", "a = English\n"}, {"de/x.ftl", "a = { broken\n"}};
    LanguageLoader loader("x", "en", "test");
    ASSERT_TRUE(loader.load_fallback_language(EmbeddedFiles{files}).has_value());
    const std::vector<std::string> requested = {"de-DE"};
    EXPECT_FALSE(loader.load_languages(EmbeddedFiles{files}, requested).has_value());
    EXPECT_EQ(loader.current_languages(), (std::vector<std::string>{"en"}));
    EXPECT_EQ(loader.get("a"), "English");
}

constexpr EmbeddedFile kSelectionFiles[] = {{"en/sel.ftl", "a = English\n"},
                                            {"de/sel.ftl", "a = { broken\n"}};
const EmbeddedFiles kSelection{kSelectionFiles};

TEST(CatalogueDeathTest, SelectionErrorsAreLoggedAndAMissingIdToo) {
    vuq_test::TempDir tmp;
    auto child = [&] {
            setenv("LANGUAGE", "de", 1);
            setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
            vuq_base::misc::init("com", "Tarvelo", "Cat Test", "cat_test", "1");
            vuq_base::logging::Builder builder;
            builder.no_console(true).no_log_folder(true);
            if (!builder.build(tmp.path())) _exit(2);
            static constinit Catalogue catalogue{"sel", kSelection, "sel::localization"};
            catalogue.init();
            catalogue.init();  // loads once
            vuq_test::child_expect_eq(catalogue.loader().get("a"), "English", "fallback kept");
            catalogue.loader().get("no-such-id");
            _exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    const std::string log = vuq_test::read_file(tmp / "cat_test.log");
    EXPECT_NE(log.find("ERROR [sel::localization] Error while loading language: "), std::string::npos)
        << log;
    EXPECT_NE(log.find("ERROR [sel::localization] Unable to find localization for language \"en\" "
                       "and id \"no-such-id\""),
              std::string::npos)
        << log;
}

TEST(CatalogueDeathTest, GermanLocaleWithOnlyEnglishOfferedLogsNothing) {
    vuq_test::TempDir tmp;
    auto child = [&] {
            unsetenv("LANGUAGE");
            setenv("LANG", "de_DE.UTF-8", 1);
            setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
            vuq_base::misc::init("com", "Tarvelo", "Cat Test", "cat_test", "1");
            vuq_base::logging::Builder builder;
            builder.no_console(true).no_log_folder(true);
            if (!builder.build(tmp.path())) _exit(2);
            const EmbeddedFile files[] = {{"en/one.ftl", "a = English\n"}};
            LanguageLoader loader = load_catalogue("one", EmbeddedFiles{files}, "one::localization");
            vuq_test::child_expect_eq(loader.get("a"), "English", "text");
            _exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(vuq_test::read_file(tmp / "cat_test.log").find("ERROR"), std::string::npos);
}

TEST(CatalogueDeathTest, ABrokenFallbackPanics) {
    const EmbeddedFile files[] = {{"en/bad.ftl", "a = { broken\n"}};
    EXPECT_EXIT(load_catalogue("bad", EmbeddedFiles{files}, "bad"), ::testing::ExitedWithCode(101),
                "Error while loading fallback language: Cannot parse 'en/bad.ftl'");
    EXPECT_EXIT(load_catalogue("absent", EmbeddedFiles{files}, "bad"), ::testing::ExitedWithCode(101),
                "Error while loading fallback language: ");
}

TEST(CatalogueDeathTest, LoaderBeforeInitPanics) {
    static constinit Catalogue catalogue{"sel", kSelection, "sel::localization"};
    EXPECT_EXIT(catalogue.loader(), ::testing::ExitedWithCode(101), "Localization is not initialized");
}

} // namespace
