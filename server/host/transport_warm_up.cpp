#include "server/host/transport_warm_up.h"

#include <freerdp/freerdp.h>
#include <freerdp/peer.h>
#include <openssl/ssl.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "common/socket.h"
#include "server/host/host_constants.h"

namespace pekto::host {
namespace {

std::mutex gWarmUpMu;
bool gWarm = false;

// The viewer's end, on a thread of the warm-up's own: the server's confirm, then a plain
// TLS handshake (not FreeRDP's, which would build the same methods at the same time),
// then a wait for the server's end to close. Whatever happens, the connection is shut
// down at the end, so the server's side never waits on it.
void playViewer(int fd) {
    setReceiveTimeout(fd, kWarmUpWithin);
    setSendTimeout(fd, kWarmUpWithin);
    char confirm[kX224TlsRequest.size()];  // the confirm with its answer is as long as the request
    if (recvExact(fd, confirm, sizeof confirm, Clock::now() + kWarmUpWithin) == IoResult::ok) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
        if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1) {
            char c;
            SSL_read(ssl, &c, 1);
        }
        SSL_free(ssl);
        SSL_CTX_free(ctx);
    }
    wakeSocket(fd);
}

// A peer of FreeRDP's on a loopback connection of our own, taken up to its TLS accept.
bool acceptOnce(const rdpSettings* settings) {
    Socket listener = listenTcp(*makeAddress("127.0.0.1", 0), 1);
    if (!listener) return false;
    Socket ours = connectTcp(*makeAddress("127.0.0.1", localPort(listener.fd())), kWarmUpWithin);
    Socket theirs = ours ? acceptConnection(listener.fd()) : Socket();
    if (!theirs) return false;
    freerdp_peer* peer = freerdp_peer_new(theirs.release());  // the peer closes it when freed
    if (!peer) return false;
    bool accepted = false;
    peer->ContextSize = sizeof(rdpContext);
    if (freerdp_peer_context_new_ex(peer, settings) && peer->Initialize(peer) &&
        sendAll(ours.fd(), std::string_view(reinterpret_cast<const char*>(kX224TlsRequest.data()),
                                            kX224TlsRequest.size()),
                Clock::now() + kWarmUpWithin) == IoResult::ok) {
        std::thread viewer;
        try {
            viewer = std::thread(playViewer, ours.fd());
        } catch (const std::system_error&) {
        }
        // The request is there to read: negotiation and the whole TLS accept run in here.
        if (viewer.joinable())
            accepted = peer->CheckFileDescriptor(peer) &&
                       freerdp_get_state(peer->context) >= CONNECTION_STATE_MCS_CREATE_REQUEST;
        freerdp_peer_context_free(peer);
        freerdp_peer_free(peer);
        peer = nullptr;
        if (viewer.joinable()) viewer.join();
    }
    if (peer) {
        freerdp_peer_context_free(peer);
        freerdp_peer_free(peer);
    }
    return accepted;
}

}  // namespace

void warmUpFreeRdpTransport(const rdpSettings* settings) {
    std::lock_guard lock(gWarmUpMu);
    if (!gWarm && settings) gWarm = acceptOnce(settings);
}

}  // namespace pekto::host
