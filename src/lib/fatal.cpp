#include "lib/fatal.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace corvane {
namespace {

// The name `fatal` reports for this thread. Kept here as well as in the kernel: the
// main thread's kernel name is the process's name, which `ps` and `top` show, so
// the main thread is named here only.
thread_local char t_name[16] = "";

bool is_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

}  // namespace

void set_thread_name(const char* name) {
    std::strncpy(t_name, name, sizeof t_name - 1);
    t_name[sizeof t_name - 1] = '\0';
    if (!is_main_thread()) pthread_setname_np(pthread_self(), t_name);
}

void fatal(std::string_view message, std::source_location where) {
    char name[32] = "<unnamed>";
    if (t_name[0] != '\0')
        std::strcpy(name, t_name);
    else if (!is_main_thread())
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
