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
#pragma once

namespace corvane {

// Call first in the program's run. Starts no copy when the environment variable
// CORVANE_WEB_PROCESS_AHEAD is "0". (The copy itself never reaches the program's main.)
void start_web_process_ahead();

}  // namespace corvane
