// The callbacks installed into the shadow subsystem. Each finds the HostBook through
// the shadow server's extension pointer and otherwise calls the back end's own
// callback. All run on FreeRDP's per-connection threads, possibly several at once.
#include <freerdp/server/shadow.h>
#include <freerdp/settings.h>
#include <winpr/collections.h>

#include <atomic>
#include <cstring>

#include "common/text.h"
#include "server/host/host_book.h"
#include "server/host/password_compare.h"
#include "server/host/peer_local.h"

namespace pekto::host {
namespace {

HostBook* bookOf(rdpShadowSubsystem* subsystem) {
    if (!subsystem || !subsystem->server) return nullptr;
    return static_cast<HostBook*>(std::atomic_ref<void*>(subsystem->server->ext).load(std::memory_order_acquire));
}

// The viewer's address as FreeRDP wrote it when it accepted the connection; the
// peer's socket itself is held inside FreeRDP's transport.
std::string peerAddressOf(rdpShadowClient* client) {
    if (!client || !client->context.peer) return {};
    const char* h = client->context.peer->hostname;
    return std::string(h, strnlen(h, sizeof client->context.peer->hostname));
}

// Newest viewer wins: every other listed connection is told to end.
void quitOthers(rdpShadowServer* server, rdpShadowClient* client) {
    if (!server || !server->clients) return;
    ArrayList_Lock(server->clients);
    const size_t n = ArrayList_Count(server->clients);
    for (size_t i = 0; i < n; ++i) {
        auto* other = static_cast<rdpShadowClient*>(ArrayList_GetItem(server->clients, i));
        if (other && other != client && other->MsgQueue) MessageQueue_PostQuit(other->MsgQueue, 0);
    }
    ArrayList_Unlock(server->clients);
}

int talvoAuthenticate(rdpShadowSubsystem* subsystem, rdpShadowClient*, const char*, const char*,
                      const char* password) {
    HostBook* book = bookOf(subsystem);
    if (!book) return -1;
    std::lock_guard lock(book->authMu);
    if (!book->passwordRequired) return 0;
    // User name and domain do not matter: one password guards the desktop.
    const std::u16string given = utf8ToWide(password ? password : "");
    return passwordsEqual(given, book->password) ? 0 : -1;
}

BOOL shadowConnect(rdpShadowSubsystem* subsystem, rdpShadowClient* client) {
    HostBook* book = bookOf(subsystem);
    if (!book) {
        quitOthers(subsystem ? subsystem->server : nullptr, client);
        return TRUE;
    }
    const char* name = client ? freerdp_settings_get_string(client->context.settings, FreeRDP_Username) : nullptr;
    const std::string user = name ? name : "";
    const std::string address = peerIpv4(peerAddressOf(client));
    const bool admitted = book->ledger.admit(client, address, user, [&] {
        quitOthers(subsystem->server, client);
        return !book->savedConnect || book->savedConnect(subsystem, client);
    });
    return admitted ? TRUE : FALSE;
}

void shadowDisconnect(rdpShadowSubsystem* subsystem, rdpShadowClient* client) {
    HostBook* book = bookOf(subsystem);
    if (!book) return;
    if (book->savedDisconnect) book->savedDisconnect(subsystem, client);
    book->ledger.leave(client);
}

// Input is dropped while no viewer is counted; mouse input also from a viewer on
// this machine, whose pointer would otherwise fight the local one.
bool viewerCounted(const HostBook* book) { return book && book->ledger.count() > 0; }

bool mouseFromHere(HostBook* book, rdpShadowClient* client) {
    if (!client || !client->context.peer) return false;
    const std::string address = peerAddressOf(client);
    return book->peerIsLocal ? book->peerIsLocal(address) : peerIsLocal(address);
}

BOOL shadowMouse(rdpShadowSubsystem* subsystem, rdpShadowClient* client, UINT16 flags, UINT16 x, UINT16 y) {
    HostBook* book = bookOf(subsystem);
    if (!viewerCounted(book) || !book->savedMouse) return TRUE;
    if (mouseFromHere(book, client)) return TRUE;
    return book->savedMouse(subsystem, client, flags, x, y);
}

BOOL shadowExtMouse(rdpShadowSubsystem* subsystem, rdpShadowClient* client, UINT16 flags, UINT16 x, UINT16 y) {
    HostBook* book = bookOf(subsystem);
    if (!viewerCounted(book) || !book->savedExtMouse) return TRUE;
    if (mouseFromHere(book, client)) return TRUE;
    return book->savedExtMouse(subsystem, client, flags, x, y);
}

BOOL shadowKeyboard(rdpShadowSubsystem* subsystem, rdpShadowClient* client, UINT16 flags, UINT8 code) {
    HostBook* book = bookOf(subsystem);
    if (!viewerCounted(book) || !book->savedKeyboard) return TRUE;
    return book->savedKeyboard(subsystem, client, flags, code);
}

BOOL shadowUnicode(rdpShadowSubsystem* subsystem, rdpShadowClient* client, UINT16 flags, UINT16 code) {
    HostBook* book = bookOf(subsystem);
    if (!viewerCounted(book) || !book->savedUnicode) return TRUE;
    return book->savedUnicode(subsystem, client, flags, code);
}

}  // namespace

void setBook(rdpShadowServer* server, HostBook* book) {
    std::atomic_ref<void*>(server->ext).store(book, std::memory_order_release);
}

void installCallbacks(rdpShadowSubsystem* subsystem, HostBook& book) {
    book.savedConnect = subsystem->ClientConnect;
    book.savedDisconnect = subsystem->ClientDisconnect;
    book.savedMouse = subsystem->MouseEvent;
    book.savedExtMouse = subsystem->ExtendedMouseEvent;
    book.savedKeyboard = subsystem->KeyboardEvent;
    book.savedUnicode = subsystem->UnicodeKeyboardEvent;
    subsystem->ClientDisconnect = shadowDisconnect;
    subsystem->ClientConnect = shadowConnect;
    subsystem->Authenticate = talvoAuthenticate;
    subsystem->UnicodeKeyboardEvent = shadowUnicode;
    subsystem->KeyboardEvent = shadowKeyboard;
    subsystem->ExtendedMouseEvent = shadowExtMouse;
    subsystem->MouseEvent = shadowMouse;
}

}  // namespace pekto::host
