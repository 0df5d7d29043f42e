// The X11 back end of FreeRDP's shadow server: desktop size from the X screen, capture
// only while viewers are connected, input injected through XTest.
//
// Lifecycle, as FreeRDP drives it: shadow_server_init calls New and Init (Init opens the
// input connection and reads the screen size; no display fails it); the server's thread
// calls Start (the capture thread) and Stop; shadow_server_uninit signals the stop event,
// then Uninit joins the capture thread and Free closes the input connection. Capture
// resources exist only while the server's client list is not empty: set up on the first
// viewer, released within one turn after the last one leaves, in the order damage, SHM
// detach, image, display. Who counts as a viewer can be narrowed (see below).
#pragma once

#include <functional>
#include <string>

struct S_RDP_SHADOW_ENTRY_POINTS;
typedef struct S_RDP_SHADOW_ENTRY_POINTS RDP_SHADOW_ENTRY_POINTS;
typedef struct rdp_shadow_subsystem rdpShadowSubsystem;

namespace pekto {

// Fills the entry points FreeRDP's shadow server calls; register it with
// shadow_subsystem_set_entry before shadow_server_init. Returns 1.
int ShadowSubsystemEntry(RDP_SHADOW_ENTRY_POINTS* entryPoints);

// "X11"; nothing looks the back end up by name.
const char* ShadowSubsystemName();

// The X display the next subsystem uses (read when FreeRDP creates it, in
// shadow_server_init); empty, the default, means $DISPLAY.
void setShadowBackendDisplay(std::string display);

// Capture runs only while count() is above 0 (read on the capture thread; it must not
// block). Without it every connection FreeRDP lists counts, logged on or not. Set after
// shadow_server_init, before shadow_server_start.
void setShadowBackendViewerCount(rdpShadowSubsystem* subsystem, std::function<int()> count);
// The count has changed: the capture thread looks at it now instead of at its next turn.
// Any thread.
void wakeShadowBackend(rdpShadowSubsystem* subsystem);
// A viewer a newer one replaced: the keys and buttons it holds are let go now and its
// later input is dropped, until its disconnect forgets it. Any thread.
void retireShadowBackendViewer(rdpShadowSubsystem* subsystem, const void* viewer);

}  // namespace pekto
