/*
 * Carries out the page's path, dialog, file and opener commands. The plugin functions register
 * operations that validate their arguments and answer through the call's Reply, either at once or
 * later from a GTK callback, a D-Bus callback or a worker thread that shares ownership of it. The
 * FsScope is the state they have in common: dialogs grant what the user picks, and the file and
 * reveal operations check paths against it, so a picked file is reachable only if these plugins
 * were given the same scope. When text_arg or checked_state returns nothing, the call has already
 * been refused and the caller must simply return.
 */
#include "host/file_ops.hpp"

#include <gtk/gtk.h>

#include <thread>

#include "host/main_window.hpp"
#include "lib/utf8.hpp"

namespace fs = std::filesystem;

namespace corvane {
namespace {

using json = nlohmann::ordered_json;

// The reply takes JSON text, so a string goes out quoted and escaped. dump throws on text that is
// not UTF-8, so paths that come from the system pass through page_path first.
void answer(const PlatformCall& call, const json& value) { call.call->reply->ok(value.dump()); }
void refuse(const PlatformCall& call, std::string message) { call.call->reply->err(std::move(message)); }

// A string argument, or nothing (and the call refused) when it is missing or not a string.
std::optional<std::string> text_arg(const PlatformCall& call, const char* key) {
    const json& args = call.call->args;
    auto it = args.find(key);
    // find on JSON that is not an object gives end(), so arguments of the wrong shape end in this
    // refusal too.
    if (call.call->raw || it == args.end() || !it->is_string()) {
        refuse(call, std::string("invalid argument `") + key + "` of command " + call.name + ": expected a string");
        return std::nullopt;
    }
    return it->get<std::string>();
}

// A path for the page: refused when it is not UTF-8 (JSON could not carry it).
std::optional<std::string> page_path(const char* filename) {
    if (!filename || !is_valid_utf8(filename)) return std::nullopt;
    return std::string(filename);
}

// The state of the path argument inside the scope; nothing (and the call refused) when the
// argument is missing, outside the scope or unreadable.
std::optional<std::optional<FileState>> checked_state(const PlatformCall& call, const FsScope& scope) {
    auto path = text_arg(call, "path");
    if (!path) return std::nullopt;
    auto real = scope.check(*path);
    if (!real) return refuse(call, real.error()), std::nullopt;
    // From here on the path returned by the scope is used, not the text the page sent.
    auto state = file_state(*real);
    if (!state) return refuse(call, state.error()), std::nullopt;
    // The inner optional is empty when the path is allowed but nothing exists there. fs.exists
    // answers that with false, fs.stat with an error.
    return *state;
}

// --- dialogs ------------------------------------------------------------------------------

struct DialogRun {
    // The command's call has returned long before the user responds, so the reply and the scope
    // are held here by shared ownership.
    std::shared_ptr<Reply> reply;
    std::shared_ptr<FsScope> scope;
    // Decides whether the choice is granted to the scope as a folder or as a single file.
    bool folder = false;
    bool save = false;
};

// Takes ownership of the DialogRun, so each return path frees it. The page receives the path as a
// JSON string, null when nothing was chosen, or an error when the path cannot be expressed in
// JSON.
void on_dialog_response(GtkNativeDialog* dialog, int response, gpointer data) {
    std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
    std::optional<std::string> chosen;
    bool unreadable = false;
    if (response == GTK_RESPONSE_ACCEPT) {
        char* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        chosen = page_path(filename);
        // Separates a name that page_path rejected from no name at all; the latter is answered
        // with null, like a cancelled dialog.
        unreadable = filename && !chosen;
        g_free(filename);
    }
    // Destroying a native dialog does not release the reference obtained at its creation, so the
    // unref is needed as well. The file name was copied out before this.
    gtk_native_dialog_destroy(dialog);
    g_object_unref(dialog);
    if (unreadable) {
        run->reply->err("the chosen path is not valid UTF-8");
        return;
    }
    if (!chosen) {
        run->reply->ok("null");
        return;
    }
    // What the user chose in a dialog becomes reachable for the page's file operations.
    if (run->folder) run->scope->grant_folder(*chosen);
    else run->scope->grant_file(*chosen);
    // The answer follows the grant, so the page can use the path as soon as it has it.
    run->reply->ok(json(*chosen).dump());
}

// Falls back to the home folder when folder is empty or not an existing directory. The error_code
// overload keeps an unreadable path from throwing.
void start_in(GtkFileChooser* chooser, const fs::path& folder) {
    std::error_code ec;
    fs::path start = !folder.empty() && fs::is_directory(folder, ec) ? folder : fs::path(g_get_home_dir());
    gtk_file_chooser_set_current_folder(chooser, start.c_str());
}

// Entries without a list of extensions are skipped rather than refused, as are extensions that are
// empty or not strings.
void add_filters(GtkFileChooser* chooser, const json& filters) {
    if (!filters.is_array()) return;
    for (const auto& f : filters) {
        if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.value("name", "").c_str());
        for (const auto& ext : f["extensions"]) {
            if (!ext.is_string() || ext.get<std::string>().empty()) continue;
            std::string e = ext.get<std::string>();
            gtk_file_filter_add_pattern(filter, ("*." + e).c_str());
            // Patterns distinguish case, so "png" adds both "*.png" and "*.PNG".
            gchar* upper = g_ascii_strup(e.c_str(), -1);
            gtk_file_filter_add_pattern(filter, (std::string("*.") + upper).c_str());
            g_free(upper);
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// Builds and shows the dialog, then returns without an answer; on_dialog_response gives it later.
// The main loop keeps running meanwhile.
void show_dialog(const PlatformCall& call, std::shared_ptr<FsScope> scope, bool save) {
    // A call with a raw body counts as one without arguments and gets the default dialog.
    const json& args = call.call->raw ? json::object() : call.call->args;
    const json none;
    // Reading a missing key of a const JSON object is undefined, so contains must come first. A
    // missing path is treated like null.
    const json& default_path = args.contains("defaultPath") ? args["defaultPath"] : none;
    if (!default_path.is_null() && !default_path.is_string()) {
        refuse(call, "invalid argument `defaultPath` of command " + call.name + ": expected a string or null");
        return;
    }
    // The directory argument matters only when opening; a save dialog always asks for a file.
    bool folder = !save && args.value("directory", false) == true;
    GtkFileChooserAction action = save     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                           : GTK_FILE_CHOOSER_ACTION_OPEN;
    // A title of another type is ignored, and the wording then follows the kind of dialog.
    std::string title = args.contains("title") && args["title"].is_string() ? args["title"].get<std::string>()
                        : save                                                 ? "Save File"
                        : folder                                               ? "Select Folder"
                                                                               : "Open File";
    GtkWindow* parent = call.window ? call.window->gtk_window() : nullptr;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), parent, action, save ? "_Save" : folder ? "_Select" : "_Open",
                                    "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    std::string given = default_path.is_string() ? default_path.get<std::string>() : std::string();
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        // "/home/u/a.txt" opens /home/u with the name a.txt filled in. "/tmp/" has an empty file
        // name, so it opens /tmp and suggests no name.
        fs::path p(given);
        // A bare name opens in the home folder; so does a folder that is not there.
        start_in(chooser, p.is_absolute() ? p.parent_path() : fs::path());
        if (!p.filename().empty()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
        add_filters(chooser, args.contains("filters") ? args["filters"] : none);
    } else {
        // Here the default path is itself the folder to start in, so one that names a file leads
        // to the home folder through start_in.
        fs::path p(given);
        start_in(chooser, p.is_absolute() ? p : fs::path());
        if (!folder) add_filters(chooser, args.contains("filters") ? args["filters"] : none);
    }
    // The response handler takes over run and also releases the dialog, so neither may be freed
    // here.
    auto* run = new DialogRun{call.call->reply, std::move(scope), folder, save};
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), run);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// --- the file manager ----------------------------------------------------------------------

struct Reveal {
    // The request travels as a raw pointer through two asynchronous calls, from g_bus_get to
    // on_bus and from there to on_show_items. Each callback puts it back into a unique_ptr first,
    // so there is one owner at a time.
    std::shared_ptr<Reply> reply;
    std::vector<std::string> uris;
    std::string folder_uri;  // the fallback: the first item's folder
};

// Opens the address with the desktop's default application. error may be null and is written only
// on failure; the g_autoptr variables are released on return. Without a display the launch goes
// ahead with no launch context.
bool launch_default(const std::string& uri, std::string* error) {
    GdkDisplay* display = gdk_display_get_default();
    g_autoptr(GdkAppLaunchContext) context = display ? gdk_display_get_app_launch_context(display) : nullptr;
    g_autoptr(GError) err = nullptr;
    bool ok = g_app_info_launch_default_for_uri(uri.c_str(), context ? G_APP_LAUNCH_CONTEXT(context) : nullptr, &err);
    // A failure may come without a GError, so a general text stands ready.
    if (!ok && error) *error = err ? err->message : "no application opens " + uri;
    return ok;
}

// Last step of a reveal: it consumes the request and answers it, whether or not the folder could
// be opened.
void reveal_fallback(std::unique_ptr<Reveal> reveal) {
    std::string error;
    if (launch_default(reveal->folder_uri, &error)) reveal->reply->ok("null");
    else reveal->reply->err(error);
}

// A reply of any content counts as success. An error, which includes the timeout set in on_bus,
// leads to the fallback.
void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    GError* error = nullptr;
    GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (value) {
        g_variant_unref(value);
        reveal->reply->ok("null");
        return;
    }
    g_error_free(error);
    // No file manager answers on the bus: open the folder instead.
    reveal_fallback(std::move(reveal));
}

// Second step of a reveal, once the session bus is connected or has failed. Without a bus the
// folder is opened directly.
void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!bus) {
        g_error_free(error);
        reveal_fallback(std::move(reveal));
        return;
    }
    // The format "(ass)" reads as a list of strings followed by one string. g_variant_new consumes
    // the builder, so it needs no clean-up here.
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& u : reveal->uris) g_variant_builder_add(&uris, "s", u.c_str());
    // release passes the request on to on_show_items, which runs after at most 5000 ms.
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items, reveal.release());
    // The pending call holds its own reference to the connection, so this one can go.
    g_object_unref(bus);
}

// Percent-encodes the path into a file address. GLib accepts absolute paths only; a failed
// conversion gives an empty string.
std::string file_uri(const fs::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

}  // namespace

// Gives nothing when the desktop names no downloads folder or names the home folder itself.
// Otherwise the scope, which receives this function in make_fs_scope, would take the whole home
// folder for the downloads folder.
std::optional<fs::path> downloads_folder() {
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (!dir || !*dir) return std::nullopt;
    fs::path p(dir);
    std::error_code ec;
    // Compares the files themselves, not the text, so a trailing slash or a symbolic link makes no
    // difference. A folder that does not exist yet compares as different and is still returned.
    if (fs::equivalent(p, fs::path(g_get_home_dir()), ec)) return std::nullopt;
    return p;
}

// The downloads folder is passed as a function, so it is looked up when the scope asks. Rules that
// fail to parse leave the scope without configured rules instead of stopping the program.
std::shared_ptr<FsScope> make_fs_scope(const std::vector<std::string>& allow, std::optional<fs::path> persist_file) {
    auto rules = parse_fs_allow(allow);  // the configuration was checked when it was read
    return std::make_shared<FsScope>(rules ? std::move(*rules) : std::vector<FsAllowRule>{},
                                     [] { return downloads_folder(); }, std::move(persist_file));
}

// Joining and splitting work on the text alone: they neither touch the disk nor consult the scope,
// so a result says nothing about access.
Plugin path_plugin() {
    Plugin p{"path", {}};
    p.operations["path.download_dir"] = [](Application&, PlatformCall& call) {
        auto dir = downloads_folder();
        if (!dir) return refuse(call, "the desktop names no downloads folder");
        auto text = page_path(dir->c_str());
        if (!text) return refuse(call, "the downloads folder's path is not valid UTF-8");
        answer(call, *text);
    };
    p.operations["path.join"] = [](Application&, PlatformCall& call) {
        const json& args = call.call->args;
        auto it = args.find("paths");
        if (call.call->raw || it == args.end() || !it->is_array() || it->empty())
            return refuse(call, "invalid argument `paths` of command path.join: expected a list of strings");
        fs::path joined;
        for (const auto& part : *it) {
            if (!part.is_string())
                return refuse(call, "invalid argument `paths` of command path.join: expected a list of strings");
            // An absolute part discards what came before it: "/a" and "b" give "/a/b", but "/a"
            // and "/b" give "/b".
            joined /= part.get<std::string>();
        }
        // Dots are resolved without following symbolic links: "/a/b" joined with "../c" becomes
        // "/a/c".
        answer(call, joined.lexically_normal().string());
    };
    p.operations["path.basename"] = [](Application&, PlatformCall& call) {
        // "/a/b.txt" gives "b.txt"; a path ending in a slash gives an empty string.
        if (auto path = text_arg(call, "path")) answer(call, fs::path(*path).filename().string());
    };
    p.operations["path.dirname"] = [](Application&, PlatformCall& call) {
        // "/a/b.txt" gives "/a"; a bare name gives an empty string.
        if (auto path = text_arg(call, "path")) answer(call, fs::path(*path).parent_path().string());
    };
    return p;
}

// Both operations hold a share of the same scope, so a grant from either dialog is seen by whoever
// else holds it.
Plugin file_dialog_plugin(std::shared_ptr<FsScope> scope) {
    Plugin p{"dialog", {}};
    p.operations["dialog.open"] = [scope](Application&, PlatformCall& call) { show_dialog(call, scope, false); };
    p.operations["dialog.save"] = [scope](Application&, PlatformCall& call) { show_dialog(call, scope, true); };
    return p;
}

// Each operation checks its path against the scope before it touches the disk.
Plugin fs_plugin(std::shared_ptr<FsScope> scope) {
    Plugin p{"fs", {}};
    p.operations["fs.exists"] = [scope](Application&, PlatformCall& call) {
        // False means allowed but absent. A path outside the scope is an error, so the page cannot
        // mistake it for a missing file.
        if (auto state = checked_state(call, *scope)) answer(call, state->has_value());
    };
    p.operations["fs.stat"] = [scope](Application&, PlatformCall& call) {
        auto state = checked_state(call, *scope);
        if (!state) return;
        // The argument can be read without another test, since checked_state succeeded only for a
        // string.
        if (!state->has_value()) return refuse(call, "no such file: " + call.call->args["path"].get<std::string>());
        const FileState& s = **state;
        answer(call, {{"size", s.size},
                      {"mtime", s.mtime_ms ? json(*s.mtime_ms) : json(nullptr)},
                      {"isFile", s.is_file},
                      {"isDirectory", s.is_directory},
                      {"isSymlink", s.is_symlink}});
    };
    // The content is the raw request body; the path travels percent-encoded in the header
    // x-path, and x-create-new: 1 asks for a file that does not exist yet.
    p.operations["fs.write_file"] = [scope](Application&, PlatformCall& call) {
        CommandCall& c = *const_cast<CommandCall*>(call.call);  // the body is handed on, not copied
        if (!c.raw) return refuse(call, "expected the file's content as raw bytes");
        const std::string* encoded = find_header(c.headers, "x-path");
        if (!encoded) return refuse(call, "missing x-path");
        // Gives null for a malformed escape or an encoded NUL.
        gchar* decoded = g_uri_unescape_string(encoded->c_str(), nullptr);
        if (!decoded) return refuse(call, "the x-path header is not a percent-encoded path");
        std::string path = decoded;
        g_free(decoded);
        // The check must see the decoded path, because "%2E%2E" becomes ".." only after decoding.
        auto real = scope->check(path);
        if (!real) return refuse(call, real.error());
        const std::string* create = find_header(c.headers, "x-create-new");
        // Without the header, or with any other value, the flag is false.
        bool create_new = create && (*create == "1" || *create == "true");
        // A large file is written off the main thread; the answer finds its way back.
        std::thread([reply = c.reply, body = std::move(c.body), target = *real, create_new] {
            // The thread owns all it uses: a share of the reply, the moved body and a copy of the
            // path. It must not refer to call or c, which can be gone by now.
            auto written = write_whole_file(target, body, create_new);
            if (written) reply->ok("null");
            else reply->err(written.error());
        }).detach();
    };
    return p;
}

Plugin opener_plugin(std::shared_ptr<FsScope> scope) {
    Plugin p{"opener", {}};
    p.operations["opener.open_url"] = [](Application& app, PlatformCall& call) {
        auto url = text_arg(call, "url");
        if (!url) return;
        auto checked = checked_open_url(*url, app.config().capability.opener_allow);
        if (!checked) return refuse(call, checked.error());
        std::string error;
        // The address that passed the check is launched, not the text from the page.
        if (launch_default(*checked, &error)) answer(call, nullptr);
        else refuse(call, error);
    };
    p.operations["opener.reveal_item_in_dir"] = [scope](Application&, PlatformCall& call) {
        const json& args = call.call->args;
        auto it = args.find("paths");
        if (call.call->raw || it == args.end() || !it->is_array() || it->empty())
            return refuse(call, "invalid argument `paths` of command opener.reveal_item_in_dir: expected a list of "
                                "paths");
        // The unique_ptr frees the half-filled request when an item below is refused.
        auto reveal = std::make_unique<Reveal>();
        reveal->reply = call.call->reply;
        for (const auto& item : *it) {
            if (!item.is_string()) return refuse(call, "invalid argument `paths`: expected a list of paths");
            // Each item must pass before the bus is contacted, so one bad path refuses the whole
            // call and nothing is shown.
            auto real = scope->check(item.get<std::string>());
            if (!real) return refuse(call, real.error());
            auto state = file_state(*real);
            if (!state) return refuse(call, state.error());
            if (!state->has_value()) return refuse(call, "no such file: " + item.get<std::string>());
            reveal->uris.push_back(file_uri(*real));
            // Only the first item sets the fallback folder: for "/a/x" and "/b/y" it is the
            // address of "/a".
            if (reveal->folder_uri.empty()) reveal->folder_uri = file_uri(real->parent_path());
        }
        // on_bus takes over the request; the answer comes from there or from a later callback.
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, reveal.release());
    };
    return p;
}

// Applies the same allow list as opener.open_url, for callers that have no command to answer.
// False covers both a refused address and a failed launch.
bool open_allowed_address(const Application& app, const std::string& url) {
    auto checked = checked_open_url(url, app.config().capability.opener_allow);
    return checked && launch_default(*checked, nullptr);
}

}  // namespace corvane
