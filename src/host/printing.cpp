/*
 * Runs the print dialog for a window's page, with paper and margins set beforehand. The operation
 * object outlives the call when the user prints and is released at once otherwise.
 */
#include "host/printing.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/application.hpp"
#include "host/ipc_scheme.hpp"
#include "host/main_window.hpp"

namespace corvane {

void configure_print_operation(WebKitPrintOperation* operation) {
    GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
    GtkPageSetup* setup = gtk_page_setup_new();
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
    // A4 is 210 by 297 mm, so the four margins of 20 mm leave 170 by 257 mm for the page.
    gtk_page_setup_set_paper_size(setup, a4);  // resets the margins, so they come after
    gtk_page_setup_set_top_margin(setup, 20, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup, 20, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup, 20, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup, 20, GTK_UNIT_MM);
    webkit_print_operation_set_page_setup(operation, setup);

    GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation);
    // The getter lends its object, so a copy is taken; both branches then own a reference, which
    // the unref below gives back.
    settings = settings ? gtk_print_settings_copy(settings) : gtk_print_settings_new();
    gtk_print_settings_set_paper_size(settings, a4);
    gtk_print_settings_set_orientation(settings, GTK_PAGE_ORIENTATION_PORTRAIT);
    webkit_print_operation_set_print_settings(operation, settings);

    g_object_unref(settings);
    g_object_unref(setup);
    gtk_paper_size_free(a4);
}

Result<bool> WebPrinter::print_dialog(const std::string& window_label) {
    MainWindow* window = app_.window(window_label);
    // A window can still be listed after its widget was destroyed; its view is null by then, hence
    // the second test.
    if (!window || !window->webview()) return fail("the window " + window_label + " is closed");
    WebKitPrintOperation* operation = webkit_print_operation_new(window->webview());
    configure_print_operation(operation);
    WebKitPrintOperationResponse response;
    {
        // The inner block ends this scope as soon as the dialog returns, before the response is
        // handled.
        ModalScope modal(app_.commands());
        response = webkit_print_operation_run_dialog(operation, window->gtk_window());
    }
    if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
        // Printing goes on after the dialog; the operation lives until it has finished.
        g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer) {
                             g_object_unref(op);
                         }),
                         nullptr);
    } else {
        g_object_unref(operation);
        // The dialog runs its own main loop, so the window may have closed meanwhile and the
        // earlier pointer is not reused.
        if (MainWindow* again = app_.window(window_label))
            again->run_script("window.dispatchEvent(new Event('afterprint'))");
    }
    // True means that the dialog was shown and has returned, not that anything was printed;
    // cancelling gives the same result.
    return true;
}

}  // namespace corvane
