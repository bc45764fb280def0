// Loading a configuration file leaves one debug record naming the file. Its own executable, since
// the program's logger is installed once per process.

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "roraravu_common/configuration/cnf.hpp"
#include "roraravu_common/misc/misc.hpp"
#include "vuq_base/logging.hpp"
#include "vuq_base/misc.hpp"

namespace fs = std::filesystem;

TEST(LoadLog, OneDebugRecordPerLoadedFile) {
    std::string pattern = (fs::temp_directory_path() / "roraravu_log_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fs::path dir = pattern;
    vuq_base::misc::init("com", "Tarvelo", "Roraravu Common Test", "roraravu_common_test", "0.0.0");
    vuq_base::logging::Builder builder;
    builder.level(vuq_base::logging::LogLevelFilter::Debug).no_console(true).no_log_folder(true);
    ASSERT_TRUE(builder.build(dir));
    roraravu_common::misc::init();

    // A quote in the name shows the path's quoted form.
    fs::path file = dir / "my \"config\".json";
    ASSERT_TRUE(roraravu_common::configuration::cnf::Configuration().save(file));
    ASSERT_TRUE(roraravu_common::configuration::cnf::Configuration::load(file));
    ASSERT_FALSE(roraravu_common::configuration::cnf::Configuration::load(dir / "missing.json"));

    std::ifstream in(dir / "roraravu_common_test.log");
    std::string log, line;
    while (std::getline(in, line)) {
        if (line.find("[roraravu_common::") != std::string::npos) log += line + "\n";
    }
    const std::string target = "DEBUG [roraravu_common::configuration::cnf] Read configuration file: ";
    EXPECT_EQ(log, target + "\"" + dir.string() + "/my \\\"config\\\".json\"\n" + target + "\"" + dir.string() +
                             "/missing.json\"\n");
    fs::remove_all(dir);
}
