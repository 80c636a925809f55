/*
 * Puts the paths of chosen libraries that this process has already loaded into LD_PRELOAD, so that
 * programs started afterwards load them first. The names come from a build-time list and are
 * matched by file name against the loader's own list. Once those programs have started, the end
 * function takes the variable out again.
 */
#include "host/library_order.hpp"

#include <link.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {
namespace {

#ifndef CORVANE_EARLY_LIBRARIES
#define CORVANE_EARLY_LIBRARIES ""
#endif

// Marks LD_PRELOAD as set here, so that a value from the user is never removed.
bool preloaded = false;

// The loaded file of each early library, in the configured order.
std::string early_library_paths() {
    std::vector<std::string_view> names;
    std::string_view all = CORVANE_EARLY_LIBRARIES;
    while (!all.empty()) {
        std::size_t end = all.find(':');
        names.push_back(all.substr(0, end));
        all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
    }
    // Slot i belongs to name i, so the result follows the configured order whatever order the
    // loader reports; a library that is not loaded leaves its slot empty and is skipped.
    std::vector<std::string> paths(names.size());
    struct Search {
        const std::vector<std::string_view>* names;
        std::vector<std::string>* paths;
    } search{&names, &paths};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            std::string_view path = info->dlpi_name ? info->dlpi_name : "";
            std::size_t slash = path.rfind('/');
            // Passes over entries without an absolute path, such as the main program, whose name
            // is empty.
            if (path.empty() || path[0] != '/' || slash == std::string_view::npos) return 0;
            std::string_view base = path.substr(slash + 1);
            for (std::size_t i = 0; i < s->names->size(); ++i)
                if ((*s->names)[i] == base && (*s->paths)[i].empty()) (*s->paths)[i] = std::string(path);
            return 0;
        },
        &search);
    std::string list;
    for (const auto& p : paths) {
        // The loader splits LD_PRELOAD at colons and spaces.
        if (p.empty() || p.find_first_of(": \t") != std::string::npos) continue;
        if (!list.empty()) list += ':';
        list += p;
    }
    return list;
}

}  // namespace

void preload_early_libraries_for_helpers() {
    const char* user = std::getenv("LD_PRELOAD");
    if (user && *user) return;
    std::string list = early_library_paths();
    if (list.empty()) return;
    setenv("LD_PRELOAD", list.c_str(), 1);
    preloaded = true;
}

void end_preload_for_helpers() {
    if (!preloaded) return;
    unsetenv("LD_PRELOAD");
    preloaded = false;
}

}  // namespace corvane
