#pragma once
// What the report code needs of the run directory's internals.

#include "vuq_base/error.hpp"

#include <filesystem>
#include <functional>

namespace vuq_investigator::proc_dir::detail {

// This run's directory when it is set already, else null; never creates it.
const std::filesystem::path* current_proc_dir();

// Calls `visit` with the name of each entry of `directory` ("." and ".." left out) in listing
// order. A listing that cannot be opened or read gives the error as the system reports it.
vuq_base::Result<void> list_directory(const std::filesystem::path& directory,
                                      const std::function<void(const char* name)>& visit);

} // namespace vuq_investigator::proc_dir::detail
