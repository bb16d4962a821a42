#pragma once

#include "client/startup/catalogue.h"
#include "client/startup/clientstate.h"
#include "common/deployconfig.h"
#include "common/httpdownload.h"

#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>

namespace kestro::startup {

// Everything one fetch of the catalogue needs, copied so that it can run on any thread.
struct CatalogueRequest {
    QString webServer;        // the maker's web server: base of the targets list
    QString clientDataFolder; // receives the targets list, the catalogue and the logo
    QString ftpServer;        // the configured target, as "host" or "host:port"
    ProxySettings proxy;
    // Limits of each download: connect and total time-outs, and a size cap per file.
    long connectTimeoutMs = 10000;
    long totalTimeoutMs = 60000;
    qint64 maxListBytes = 1024 * 1024;     // targets list and catalogue
    qint64 maxLogoBytes = 8 * 1024 * 1024; // logo
};

CatalogueRequest catalogueRequestFor(const ClientState& state, const DeployConfig& config);

// How one fetch ended. `obtained` is the one answer the callers act on; the rest tells the
// main window what to show and the log what went wrong.
struct CatalogueOutcome {
    bool obtained = false;
    QString catalogueUrl;
    QString logoUrl;
    bool logoDownloaded = false; // "Logo.jpg" was replaced by a fresh copy
    QString failure;             // why it was not obtained (for the log)
    // The lists as read after the fetch: empty when the catalogue was not obtained, since
    // the catalogue file is then deleted.
    CatalogueLists lists;
};

// The download rule of the client: with the proxy on, the proxy user and password go into
// the address as user information (percent-encoded, so that a "@" or "/" in a password
// cannot change the host), and the transfer runs through the HTTP proxy HProxy at port
// HProxP (port 80 when neither names one), which gets the same credentials.
QString proxiedUrl(const QString& url, const ProxySettings& proxy);
DownloadOptions downloadOptionsFor(const ProxySettings& proxy);
// The HTTP proxy as libcurl takes it, e.g. "http://user:pass@proxy:3128"; empty when the
// proxy is off or has no host.
QString httpProxyAddress(const ProxySettings& proxy);

// Obtains the catalogue: downloads the targets list into "FTP-Targets.txt" (read and
// deleted at once), looks up the FTP server, downloads the catalogue into "Katalog.INI"
// and the logo into "Logo.jpg" (the logo's result does not count). Any failure deletes
// "Katalog.INI" and leaves a log line; none shows a message. Blocks: run it on a worker
// thread (the command-line sender's pipeline thread, or CatalogueRefresh). Fetches in one
// process run one after the other, so they never delete each other's files.
CatalogueOutcome obtainCatalogue(const CatalogueRequest& request,
                                 const std::atomic_bool* abort = nullptr);

// The same fetch without blocking the window: start() runs it on a worker thread and
// finished() arrives on the object's thread through a queued signal. Destroying the
// object aborts a running fetch and waits for its thread.
class CatalogueRefresh : public QObject {
    Q_OBJECT
public:
    explicit CatalogueRefresh(QObject* parent = nullptr);
    ~CatalogueRefresh() override;

    // False (and nothing started) while a fetch is still running; a new one may start
    // from the handler of finished().
    bool start(const CatalogueRequest& request);
    bool isRunning() const;
    void abort() { abort_ = true; }
    // The outcome of the last finished fetch.
    const CatalogueOutcome& outcome() const { return outcome_; }

Q_SIGNALS:
    void finished(bool obtained);

private:
    std::unique_ptr<QThread> worker_;
    std::atomic_bool abort_{false};
    // From start() until finished() was emitted; only touched on the object's thread.
    bool running_ = false;
    CatalogueOutcome outcome_;
};

} // namespace kestro::startup

Q_DECLARE_METATYPE(kestro::startup::CatalogueOutcome)
