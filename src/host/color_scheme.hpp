// Follows the desktop's colour-scheme preference (the settings portal on the session
// bus), so that the page's prefers-color-scheme matches the system.
#pragma once

namespace corvane {

void follow_system_color_scheme();

}  // namespace corvane
