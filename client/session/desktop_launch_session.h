// The launcher's session in the program: a DesktopSession and its viewer window.
// Built on the UI thread; connect and disconnect run on the wait popup's worker.
#pragma once

#include "client/session/desktop_session.h"
#include "client/session/launch_services.h"

namespace pekto {

// The options of a launch's session in the program: the local primary screen's size, as
// it is now (UI thread).
SessionOptions launchSessionOptions();

class DesktopLaunchSession : public LaunchSession {
public:
    explicit DesktopLaunchSession(SessionOptions options) : session_(std::move(options)) {}

    void disconnect() override { session_.disconnect(); }
    int connect(const NodeEndpoint& node, const std::string& user, const std::u16string& password) override {
        return session_.connect(route(node), user, password);
    }
    int acceptCertificateAndConnect(const CertificateChange& change, const NodeEndpoint& node,
                                    const std::string& user, const std::u16string& password) override {
        return session_.acceptCertificateAndConnect(change, route(node), user, password);
    }
    std::optional<CertificateChange> changedCertificate() const override { return session_.changedCertificate(); }
    std::string lastError() const override { return session_.lastError; }
    int runViewer() override;

protected:
    // The node as connected to: the node itself (tests and benchmarks move its ports).
    virtual NodeEndpoint route(const NodeEndpoint& node) const { return node; }
    DesktopSession& session() { return session_; }

private:
    DesktopSession session_;
};

}  // namespace pekto
