// The relay that keeps a plain-HTTP NTLM handshake on one connection to the origin (URLSession's
// internal helper; its threads are the session worker's).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <optional>

namespace platform {

// The way of a plain-HTTP NTLM leg: the manager talks to this relay on 127.0.0.1 as to an HTTP
// proxy, and the relay carries each of the manager's connections to the origin over one
// connection of its own, so the handshake stays bound to one connection to the origin. It lets
// through only requests that carry no Authorization or an NTLM one: inside its handshake the
// manager answers a challenge of any scheme the server switches to with the credentials it holds,
// and a Basic answer would put the password on the wire. Such a request closes the pair, and
// `refused` runs. Over HTTPS the manager's answers travel inside TLS to the checked peer.
class NtlmRelay : public QObject {
public:
    NtlmRelay(QString host, quint16 port, std::function<void()> refused, QObject* parent);
    bool listening() const { return server_->isListening(); }
    quint16 port() const { return server_->serverPort(); }

private:
    static constexpr qsizetype kMaxHead = 64 * 1024;

    struct Pair {
        QTcpSocket* client = nullptr;
        QTcpSocket* origin = nullptr;
        QByteArray pending;   // from the client, not yet passed on
        qint64 bodyLeft = 0;  // bytes of the current request's body still to pass on
    };

    void open(QTcpSocket* client);
    void close(Pair& pair);
    void fromClient(Pair& pair);
    // The head as the origin gets it (the request target in origin form, no proxy header), or
    // nothing when the request may not pass. bodyLeft gets its Content-Length.
    std::optional<QByteArray> forward(const QByteArray& head, qint64& bodyLeft) const;

    QString host_;
    quint16 port_;
    std::function<void()> refused_;
    QTcpServer* server_ = nullptr;
};

}  // namespace platform
