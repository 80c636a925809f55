// Failures that the shell cannot survive: the message goes to standard error with the
// thread's name and the source location, then the process aborts. Nothing unwinds.
#pragma once

#include <source_location>
#include <string_view>

namespace corvane {

[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// Names the calling thread (as `fatal` reports it); at most 15 bytes are kept. The main
// thread keeps its kernel name, which is the name of the process.
void set_thread_name(const char* name);

}  // namespace corvane
