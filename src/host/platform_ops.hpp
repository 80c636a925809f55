// The platform operations of our layer that the page may call (subject to the
// capability of its window): window state and moves, events, and the dialog plugin's
// message boxes (which the capability refuses).
#pragma once

#include "host/application.hpp"

namespace corvane {

Plugin window_plugin();
Plugin event_plugin();
Plugin dialog_plugin();

}  // namespace corvane
