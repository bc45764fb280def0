#pragma once
// Start-up of the run-record library.
//
//   vuq_base::misc::init(...);
//   vuq_investigator::misc::init(vuq_base::misc::project_dirs().data_local_folder);
//
// The base directory holds the run folder "run" with one directory per run (proc_dir.hpp).

#include <filesystem>

namespace vuq_investigator::misc {

// Stores the investigator base directory and loads the library's catalogue. Once per process,
// before any other call of the library; a second call panics with "Already initialized".
void init(std::filesystem::path base_directory);

// The stored base directory; panics with "Need to be initialized" before init.
const std::filesystem::path& base_directory();

} // namespace vuq_investigator::misc
