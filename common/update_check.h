// The start-up update check of both programs: asks the update manifest for a newer
// version, offers the installer, downloads it, checks its SHA-256 digest, saves it in a
// private folder and opens it.
//
// Called on the UI thread; returns when the check is over. The network steps run on a
// worker thread while the UI thread goes on handling events (session reports, repaints,
// a stop); the boxes and the opening of the installer stay on the UI thread. When the
// application is told to exit meanwhile, a transfer under way is cancelled (libcurl sees it
// within about a second), a step still waiting for the UI thread is dropped (an offer then
// counts as No), and the call returns once the worker has ended.
#pragma once

class QWidget;

namespace pekto {

struct UpdateConfig;
class UpdatePrompter;

// owner: the program's main window; it owns every box of the check.
void checkForUpdate(QWidget* owner);

// The same with the settings and the boxes given; prompter is called on the UI thread.
void runUpdateCheckBesideUi(const UpdateConfig& config, UpdatePrompter& prompter);

}  // namespace pekto
