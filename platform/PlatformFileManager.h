#pragma once

#include <QString>

#include <functional>

// Shows a file to the user in the desktop's file manager.
namespace Platform {

// Asks the session's file manager to open the file's folder with the file
// selected; when no file manager takes the request, the folder is opened
// with the desktop's default program. No shell is involved. The request is
// sent without waiting for its answer, which the calling thread's event loop
// receives (a file manager slow to start holds no window): a refusal, an
// error or no answer within 3 s opens the folder then. False when neither
// the request could be sent nor the folder's program started.
bool showInFileManager(const QString &path);

// Replaces the desktop for tests: `handler` receives each path instead, and
// an empty handler restores the desktop.
void setFileManagerHandler(const std::function<void(const QString &)> &handler);

} // namespace Platform
