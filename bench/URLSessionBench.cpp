// What a request costs through the URL session, which gives every request a network access
// manager (and so a connection) of its own so that no connection, credential or certificate
// decision carries over to another request, beside one shared manager that keeps its connection
// alive between requests. Sequential GETs of a small answer from url_peer.py on 127.0.0.1, plain
// and over TLS (a self-made certificate, let in by the extra CA file): the difference is the
// connection set-up (and TLS handshake) that the session pays per request. Over TLS the session
// is measured with the extra CA file and with a trust callback (the devices' policy).
#include <benchmark/benchmark.h>

#include "platform/MainQueue.h"
#include "platform/URLSession.h"
#include "testpeers/PeerProcess.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

struct Peers {
    Peers() {
        static int argc = 1;
        static char name[] = "url-session-bench";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
        dir = std::filesystem::temp_directory_path() / ("url-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        cert = (dir / "peer.crt").string();
        key = (dir / "peer.key").string();
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -days 2 -keyout " +
            key + " -out " + cert + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            std::abort();
        const std::string script = testpeers::peerScript("url_peer.py");
        http = std::make_unique<testpeers::PeerProcess>(std::vector<std::string>{testpeers::python(), script});
        https = std::make_unique<testpeers::PeerProcess>(
            std::vector<std::string>{testpeers::python(), script, "--cert", cert, "--key", key});
    }
    ~Peers() {
        http.reset();
        https.reset();
        std::filesystem::remove_all(dir);
    }
    std::string url(bool tls) const {
        return tls ? "https://127.0.0.1:" + std::to_string(https->port()) + "/ok"
                   : "http://127.0.0.1:" + std::to_string(http->port()) + "/ok";
    }

    std::unique_ptr<QCoreApplication> app;
    std::filesystem::path dir;
    std::string cert, key;
    std::unique_ptr<testpeers::PeerProcess> http, https;
};

Peers& peers() {
    static Peers p;
    return p;
}

void BM_SessionGet(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    const bool callback = state.range(0) == 2;
    Peers& p = peers();
    platform::MainQueue queue(platform::MainQueue::Driver::VirtualClock);
    platform::URLSession session(queue);
    for (auto _ : state) {
        platform::URLRequest request;
        request.url = p.url(tls);
        if (callback)
            request.tls.trust = [](const platform::URLTrustQuery&) { return platform::URLTrustVerdict::accept; };
        else if (tls)
            request.tls.extraCAFile = p.cert;
        std::optional<int> status;
        session.send(request, [&](const platform::URLResponse& r) { status = r.status; });
        while (!status) {
            queue.runPending();
            if (!status)
                std::this_thread::yield();
        }
        if (*status != 200)
            state.SkipWithError("not 200");
    }
    state.SetLabel(callback ? "https, trust callback, manager per request"
                   : tls    ? "https, extra CA, manager per request"
                            : "http, manager per request");
}

void BM_SharedManagerGet(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    const bool fresh = state.range(0) == 2;  // a new connection every time
    Peers& p = peers();
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(p.cert)));
    for (auto _ : state) {
        QNetworkRequest request(QUrl(QString::fromStdString(p.url(tls))));
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        if (tls)
            request.setSslConfiguration(ssl);
        if (fresh)
            request.setRawHeader("Connection", "close");
        QNetworkReply* reply = manager.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
            state.SkipWithError("not 200");
        reply->deleteLater();
    }
    state.SetLabel(fresh ? "https, one manager, connection closed after each"
                   : tls ? "https, one kept-alive manager"
                         : "http, one kept-alive manager");
}

}  // namespace

BENCHMARK(BM_SessionGet)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SharedManagerGet)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMicrosecond);
