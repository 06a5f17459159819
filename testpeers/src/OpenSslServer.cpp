/*
 * Runs openssl s_server under a small shell script that passes its output on and adds the READY
 * line PeerProcess needs. The constructor returns only with a ready server, and retries when a
 * fixed port fails to start.
 */
#include "testpeers/OpenSslServer.h"

#include <chrono>
#include <thread>

namespace testpeers {

using namespace std::chrono_literals;

OpenSslServer::OpenSslServer(const std::string& certFile, const std::string& keyFile, std::uint16_t port,
                             const std::vector<std::string>& extra, OpenSslServerMode mode,
                             const std::vector<std::string>& launcher) {
    // Its ready line ("ACCEPT host:port" when it chose the port, "ACCEPT" when it was given
    // one) becomes the "READY <port>" line that the peer runner waits for.
    static const char* const kScript =
        "port=$1; shift; openssl s_server -accept 127.0.0.1:$port \"$@\" </dev/null 2>&1 | "
        "while IFS= read -r line; do printf '%s\\n' \"$line\"; "
        "case \"$line\" in \"ACCEPT \"*) printf 'READY %s\\n' \"${line##*:}\";; "
        "ACCEPT) printf 'READY %s\\n' \"$port\";; esac; done";
    // After -c and the script, "s_server" becomes $0 and the port $1; the shift drops the port, so
    // "$@" holds just the server's own arguments.
    std::vector<std::string> argv = {"/bin/sh",
                                     "-c",
                                     kScript,
                                     "s_server",
                                     std::to_string(port),
                                     mode == OpenSslServerMode::web ? "-www" : "-rev",
                                     "-cert",
                                     certFile,
                                     "-key",
                                     keyFile};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // Goes in front of /bin/sh, so a launcher wraps the whole pipeline. An empty one changes
    // nothing.
    argv.insert(argv.begin(), launcher.begin(), launcher.end());
    PeerOptions options;
    options.name = "openssl s_server";
    options.stopGrace = 2s;
    for (int attempt = 0;; ++attempt) {
        try {
            // argv is passed as a copy because a later attempt needs it again.
            process_ = std::make_unique<PeerProcess>(argv, options);
            return;
        } catch (const PeerError&) {
            // With port 0 the first failure is final. A fixed port gets 21 attempts (0 to 20) with
            // 100 ms between them, about 2 s of pauses, and then the last error reaches the
            // caller.
            if (port == 0 || attempt == 20) {
                throw;
            }
            std::this_thread::sleep_for(100ms);
        }
    }
}

}  // namespace testpeers
