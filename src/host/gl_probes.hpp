// This process draws nothing with GL: its views never composite (the page is drawn in the
// web process and handed over as a picture). Two probes would load a GL stack into it all
// the same, which without a GPU is the software one (a driver and a compiler: up to a
// tenth of a second on a busy machine and some 15 MB, at every start): GDK's at the
// toolkit's start, and WebKit's question for the system's DRM render node, asked through
// EGL with the first load.
#pragma once

namespace corvane {

// Call before the toolkit starts and before other threads read the environment. Turns
// off GDK's GL, and where the system has no render node, hides the EGL drivers from
// this process, so that WebKit's question finds no display and ends at once. WebKit
// still sets up what it keeps with that question (it follows the desktop's settings,
// the colour scheme among them, from there). A variable the user set is left alone.
void skip_gl_probes();

// True for an environment entry ("NAME=value") that only this process is to see:
// programs started while it is set (WebKit's web process, which draws with EGL, among
// them) get an environment without it.
bool is_own_gl_setting(const char* entry);

// Call once the first page has started loading (WebKit has asked its question then):
// programs started later inherit none of these settings.
void end_gl_probe_settings();

}  // namespace corvane
