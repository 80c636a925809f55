#include "lib/fatal.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvane {

void set_thread_name(const char* name) { pthread_setname_np(pthread_self(), name); }

void fatal(std::string_view message, std::source_location where) {
    char name[32] = "<unnamed>";
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::string text = "corvane-desktop: thread '" + std::string(name) + "' stopped at " +
                       where.file_name() + ":" + std::to_string(where.line()) + ":\n" +
                       std::string(message) + "\n";
    // One write, so that the message cannot interleave with another thread's output.
    ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
    std::abort();
}

}  // namespace corvane
