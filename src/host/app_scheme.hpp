#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

namespace corvane {

class Application;

// Serves the application's origin from the application's asset provider.
void register_app_scheme(Application& app, WebKitWebContext* context);

}  // namespace corvane
