// WebKit's web process, started ahead by this program.
//
// WebKit starts its web process with the first page load, by running a small program that
// calls the web process's entry point in the WebKit library. That program first loads and
// binds some 180 libraries (a tenth of a second or more) and the software GL driver, and
// the first paint waits for all of it. Instead, this program starts a copy of itself at
// its very start: the copy links while this one brings up the toolkit and the window,
// loads the GL driver, and waits. When WebKit starts its first web process, the copy
// receives that start (arguments, environment, descriptors, signal dispositions) over a
// private socket and enters the same entry point. Any other start (a second web process,
// the network process, a sandboxed launch, any other program) goes through the system's
// spawn unchanged, and so does the first one if the copy cannot take it.
//
// The entry point is WebKit's own, not part of its interface: the copy is started only
// while the WebKit library in use is the release this program was built against and has
// that entry point. Otherwise WebKit starts its processes its own way.
#pragma once

#include <string>

namespace corvane {

// What the ahead start relies on: the web process's entry point, and the WebKit release
// the program was built against. (A variant of the program may name others.)
struct WebKitInternals {
    std::string entry;
    unsigned major = 0, minor = 0, micro = 0;
    static WebKitInternals built_against();
};

enum class AheadStart {
    started,         // the copy waits for WebKit's first web process
    switched_off,    // CORVANE_WEB_PROCESS_AHEAD=0
    other_webkit,    // the WebKit library in use is another release
    no_entry_point,  // the WebKit library has no such entry point
    failed,          // the copy could not be started
};

// Call first in the program's run. Starts no copy when the environment variable
// CORVANE_WEB_PROCESS_AHEAD is "0", or when the WebKit library in use is not the one of
// `internals`. (The copy itself never reaches the program's main.)
AheadStart start_web_process_ahead(const WebKitInternals& internals);

// Whether the program may rely on WebKit's inner workings at all (the ahead start, the
// preloaded libraries of its processes): not when switched off or with another WebKit.
bool webkit_internals_usable(AheadStart outcome);

}  // namespace corvane
