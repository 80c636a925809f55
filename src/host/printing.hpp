// Printing the page: the print dialog of a window's webview, preset to A4 with 2 cm
// margins (the page's own @page rules do not reach the paper size or the margins here).
#pragma once

#include "lib/commands.hpp"

typedef struct _WebKitPrintOperation WebKitPrintOperation;

namespace corvane {

class Application;

// A4 portrait, 20 mm on every side.
void configure_print_operation(WebKitPrintOperation* operation);

class WebPrinter final : public PrintService {
public:
    explicit WebPrinter(Application& app) : app_(app) {}
    // Runs the dialog modally, on the main thread; commands arriving meanwhile wait.
    // After a cancelled dialog the page gets the `afterprint` event that WebKit leaves out.
    Result<bool> print_dialog(const std::string& window_label) override;

private:
    Application& app_;
};

}  // namespace corvane
