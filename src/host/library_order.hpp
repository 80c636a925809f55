// WebKit's web and network processes search their symbols in the same order as this
// program (see the symbol search order in CMakeLists.txt): the libraries that take most
// look-ups are preloaded into them, from the files this process has loaded.
#pragma once

namespace corvane {

// Call while the program has no other thread yet: names the libraries in LD_PRELOAD for
// the processes started from now on. Leaves a preload the user has set alone.
void preload_early_libraries_for_helpers();

// Call once WebKit has started its processes: programs started later (a browser for a
// link, a restart) inherit no preload of ours.
void end_preload_for_helpers();

}  // namespace corvane
