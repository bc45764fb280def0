#pragma once
// Stack trace of the calling thread as text, from GCC's libbacktrace.

#include <string>

namespace vuq_investigator::backtrace {

// Prepares the reader of the program's debug information; later traces need no allocation of it.
void prepare();

// One numbered frame per function, innermost first, the frames of the panic machinery left out:
//    0: function
//              at file:line
std::string capture();

} // namespace vuq_investigator::backtrace
