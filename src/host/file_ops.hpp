// The platform operations for files and links: the path helpers (downloads folder,
// join), the open and save dialogs, the file operations inside the page's file scope
// (exists, stat, write), and the opener (a web address in the system's browser, a file
// shown in the desktop's file manager).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/application.hpp"
#include "lib/fs_scope.hpp"

namespace corvane {

// The user's downloads folder as the desktop's user-directory settings name it; nothing
// when they name none (or name the home folder itself, which means "no such folder").
std::optional<std::filesystem::path> downloads_folder();

// The page's file scope, as the capability `allow`s; grants persist in `persist_file` when
// one is given.
std::shared_ptr<FsScope> make_fs_scope(const std::vector<std::string>& allow,
                                       std::optional<std::filesystem::path> persist_file);

Plugin path_plugin();
Plugin file_dialog_plugin(std::shared_ptr<FsScope> scope);
Plugin fs_plugin(std::shared_ptr<FsScope> scope);
Plugin opener_plugin(std::shared_ptr<FsScope> scope);

// Opens an address that the capability's opener scope allows with the system's default
// handler, without waiting. Answers false (and does nothing) for any other address.
bool open_allowed_address(const Application& app, const std::string& url);

}  // namespace corvane
