#include "host/gl_probes.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace corvane {
namespace {

constexpr const char* kToolkitGl = "GDK_GL";
// The GL vendor library's list of EGL driver descriptions: a file that describes none.
constexpr const char* kEglVendors = "__EGL_VENDOR_LIBRARY_FILENAMES";

std::atomic<bool> toolkit_setting_ours{false};
std::atomic<bool> vendor_setting_ours{false};

bool has_render_node() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().starts_with("renderD")) return true;
    return false;
}

bool names(const char* entry, const char* name) {
    std::size_t n = std::strlen(name);
    return std::strncmp(entry, name, n) == 0 && entry[n] == '=';
}

}  // namespace

void skip_gl_probes() {
    if (!std::getenv(kToolkitGl)) {
        setenv(kToolkitGl, "disable", 1);
        toolkit_setting_ours = true;
    }
    // With a render node, WebKit's question has an answer worth the time (a GPU's driver
    // is loaded for the web process's drawing anyway). A device named by the user means
    // WebKit asks nothing.
    if (has_render_node() || std::getenv("WEBKIT_WEB_RENDER_DEVICE_FILE") || std::getenv(kEglVendors) ||
        std::getenv("__EGL_VENDOR_LIBRARY_DIRS"))
        return;
    setenv(kEglVendors, "/dev/null", 1);
    vendor_setting_ours = true;
}

bool is_own_gl_setting(const char* entry) {
    return (toolkit_setting_ours && names(entry, kToolkitGl)) || (vendor_setting_ours && names(entry, kEglVendors));
}

void end_gl_probe_settings() {
    if (toolkit_setting_ours.exchange(false)) unsetenv(kToolkitGl);
    if (vendor_setting_ours.exchange(false)) unsetenv(kEglVendors);
}

}  // namespace corvane
