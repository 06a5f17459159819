/*
 * Listens on a loopback port picked by the system and relays each accepted HTTP connection to one
 * fixed host and port. Client bytes go through fromClient, which cuts them into heads and bodies
 * and has forward rewrite or refuse each head; replies return unchanged. Both sockets of a
 * connection share one Pair, kept alive by the lambdas connected to them, and close ends the two
 * together.
 */
#include "NtlmRelay.h"

#include <QHostAddress>
#include <QList>

#include <algorithm>
#include <memory>

namespace platform {

NtlmRelay::NtlmRelay(QString host, quint16 port, std::function<void()> refused, QObject* parent)
    : QObject(parent), host_(std::move(host)), port_(port), refused_(std::move(refused)) {
    server_ = new QTcpServer(this);
    QObject::connect(server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* client = server_->nextPendingConnection())
            open(client);
    });
    server_->listen(QHostAddress::LocalHost, 0);
}

void NtlmRelay::open(QTcpSocket* client) {
    auto pair = std::make_shared<Pair>();
    pair->client = client;
    pair->origin = new QTcpSocket(this);
    client->setParent(this);
    QObject::connect(client, &QTcpSocket::readyRead, this, [this, pair] { fromClient(*pair); });
    QObject::connect(pair->origin, &QTcpSocket::readyRead, this,
                     [pair] { pair->client->write(pair->origin->readAll()); });
    QObject::connect(client, &QTcpSocket::disconnected, this, [this, pair] { close(*pair); });
    QObject::connect(pair->origin, &QTcpSocket::disconnected, this, [this, pair] { close(*pair); });
    QObject::connect(pair->origin, &QTcpSocket::errorOccurred, this, [this, pair] { close(*pair); });
    pair->origin->connectToHost(host_, port_);  // writes wait in its buffer until it connects
    // Bytes that arrived before readyRead was connected raise no new signal, so they are picked up
    // here.
    fromClient(*pair);
}

void NtlmRelay::close(Pair& pair) {
    for (QTcpSocket* socket : {pair.client, pair.origin}) {
        // Comes first, since disconnectFromHost can emit disconnected at once and would enter
        // close again.
        socket->disconnect(this);
        if (socket == pair.client && pair.origin->bytesAvailable() > 0)
            socket->write(pair.origin->readAll());
        socket->disconnectFromHost();
        socket->deleteLater();
    }
}

void NtlmRelay::fromClient(Pair& pair) {
    pair.pending += pair.client->readAll();
    while (!pair.pending.isEmpty()) {
        // Body bytes pass through untouched: with bodyLeft 10 and 4 bytes pending, 4 go out and 6
        // stay due from the next read.
        if (pair.bodyLeft > 0) {
            const qsizetype n = static_cast<qsizetype>(std::min<qint64>(pair.bodyLeft, pair.pending.size()));
            pair.origin->write(pair.pending.left(n));
            pair.pending.remove(0, n);
            pair.bodyLeft -= n;
            continue;
        }
        const qsizetype end = pair.pending.indexOf("\r\n\r\n");
        if (end < 0) {
            // An unfinished head waits for more data, but only up to kMaxHead, which bounds the
            // buffer.
            if (pair.pending.size() > kMaxHead)
                close(pair);
            return;
        }
        std::optional<QByteArray> head = forward(pair.pending.left(end), pair.bodyLeft);
        pair.pending.remove(0, end + 4);
        if (!head) {
            close(pair);
            if (refused_)
                refused_();
            return;
        }
        pair.origin->write(*head);
    }
}

// Returns the head to send, or nullopt to refuse it, and sets bodyLeft to the length of the body
// that follows.
std::optional<QByteArray> NtlmRelay::forward(const QByteArray& head, qint64& bodyLeft) const {
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    QList<QByteArray> request = lines.value(0).split(' ');
    if (request.size() != 3)
        return std::nullopt;
    if (request[1].startsWith("http://")) {
        const qsizetype path = request[1].indexOf('/', 7);
        request[1] = path < 0 ? QByteArray("/") : request[1].mid(path);
    }
    QByteArray out = request.join(' ') + "\r\n";
    // A request without Content-Length has no body, so the next bytes are read as a new head.
    bodyLeft = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // Credentials of another scheme, such as Basic, refuse the whole request before any of its
        // head is written.
        if (name == "authorization" && !value.toLower().startsWith("ntlm "))
            return std::nullopt;
        if (name == "transfer-encoding")
            return std::nullopt;  // the manager sends bodies with a length
        if (name == "content-length") {
            bool ok = false;
            bodyLeft = value.toLongLong(&ok);
            if (!ok || bodyLeft < 0)
                return std::nullopt;
        }
        if (name == "proxy-connection")
            continue;
        out += line + "\r\n";
    }
    return out + "\r\n";
}

}  // namespace platform
