// Byte connections over TCP, UDP and UDT behind one interface with readiness marks, and the
// functions that make the sockets of the P2P layer with the options it relies on.
//
// Ownership and threads: a connection owns its socket from construction; close() and the
// destructor close it once. One thread uses a connection at a time (the relay's or the
// client's): it sets the marks from its own wait and reads and writes in the same pass.
// wouldBlock() answers for the last failed read or write of this connection.
#pragma once

#include <cstdint>

class ProxyConnection {
public:
    ProxyConnection() = default;
    virtual ~ProxyConnection() = default;
    ProxyConnection(const ProxyConnection&) = delete;
    ProxyConnection& operator=(const ProxyConnection&) = delete;

    // > 0 bytes read, 0 end of stream, < 0 error.
    virtual int read(char* buffer, int size) = 0;
    // >= 0 bytes written, < 0 error.
    virtual int write(const char* bytes, int size) = 0;
    // Closes the socket once; later calls do nothing.
    virtual void close() = 0;
    // True once closed, or when made from an invalid socket.
    virtual bool isClosed() const = 0;
    // True when the last failed read or write only would have blocked.
    bool wouldBlock() const { return wouldBlock_; }

    bool isReadable() const { return !isClosed() && readable_; }
    bool isWritable() const { return !isClosed() && writable_; }
    void setReadable(bool readable) { readable_ = readable; }
    void setWritable(bool writable) { writable_ = writable; }

protected:
    void setWouldBlock(bool wouldBlock) { wouldBlock_ = wouldBlock; }

private:
    bool readable_ = false;
    bool writable_ = false;
    bool wouldBlock_ = false;
};

class ProxyTCPConnection final : public ProxyConnection {
public:
    explicit ProxyTCPConnection(int socket) : socket_(socket) {}
    ~ProxyTCPConnection() override { close(); }
    int read(char* buffer, int size) override;
    // Never raises SIGPIPE: a player that went away is an error result.
    int write(const char* bytes, int size) override;
    void close() override;
    bool isClosed() const override { return socket_ < 0; }
    int getSocket() const { return socket_; }

private:
    int socket_;
};

class ProxyUDPConnection final : public ProxyConnection {
public:
    explicit ProxyUDPConnection(int socket) : socket_(socket) {}
    ~ProxyUDPConnection() override { close(); }
    int read(char* buffer, int size) override;
    int write(const char* bytes, int size) override;
    void close() override;
    bool isClosed() const override { return socket_ < 0; }
    int getSocket() const { return socket_; }
    // One datagram; the sender's IPv4 address in network order and port in host order.
    int recvFrom(char* buffer, int size, std::uint32_t* address, std::uint16_t* port);
    int sendTo(const char* bytes, int size, std::uint32_t address, std::uint16_t port);

private:
    int socket_;
};

class ProxyUDTConnection final : public ProxyConnection {
public:
    explicit ProxyUDTConnection(int socket) : socket_(socket) {}
    ~ProxyUDTConnection() override { close(); }
    int read(char* buffer, int size) override;
    int write(const char* bytes, int size) override;
    void close() override;
    bool isClosed() const override { return socket_ == -1; }
    int getSocket() const { return socket_; }

private:
    int socket_;
};

// Buffer sizes of every UDT socket the layer makes, in bytes. The segment size is not among
// them: it stays 1492 everywhere, because UDT shares a UDP port only between sockets of equal
// segment size.
//
// UDT makes one UDP socket per local port, with the sizes of the UDT socket that binds the port
// first. Every session to one camera goes through its punched port, so that UDP socket receives
// what all their flow windows (udtRecvBuffer each) may have in flight at once; when it holds
// less, the kernel drops datagrams whenever UDT's receiving thread falls behind, and UDT's rate
// control then slows the sessions that lost them far below the others. udpSharedRecvBuffer is
// the receive buffer of such a shared port: udpRecvBuffer for each of 16 sessions. The kernel
// caps it at net.core.rmem_max.
struct UdtBufferSettings {
    int udtSendBuffer = 128'000;
    int udtRecvBuffer = 128'000;
    int udpSendBuffer = 128'000;
    int udpRecvBuffer = 128'000;
    int udpSharedRecvBuffer = 16 * 128'000;
};
inline constexpr int kUdtSegmentSize = 1492;

// Process-wide; read each time a UDT socket is made.
void setUdtBufferSettings(const UdtBufferSettings& settings);
UdtBufferSettings udtBufferSettings();

// The UDT library: started by whoever creates the P2P layer, cleaned up when it goes. Starting
// again after a clean-up works.
int udtStartup();
int udtCleanup();

// A UDP descriptor bound to every local address and localPort (0: ephemeral), non-blocking,
// connected to the server when serverAddress (network order) is not 0; or -1.
int createUDPSocket(std::uint16_t localPort, std::uint32_t serverAddress, std::uint16_t serverPort);

// Sets the segment size and the buffer sizes of the settings on a UDT socket, as every socket
// that shares a port with the connecting ones needs; sharedPort: the socket binds a port that
// other sessions' sockets share (the punched port), which takes udpSharedRecvBuffer.
void applyUdtSocketSettings(int socket, bool sharedPort);

// A UDT socket on localPort (shared with another UDT socket of this process on that port, with
// the shared port's buffer sizes; 0: an ephemeral port of its own) whose connect to the peer has
// been started, or completed when synchronous; or -1.
int createUDTConnectSocket(std::uint16_t localPort, std::uint32_t peerAddress, std::uint16_t peerPort, bool rendezvous,
                           bool synchronous);

// An accepted, non-blocking UDT socket, or -1.
int acceptUDTSocket(int listenSocket);

// A non-blocking TCP listener on 127.0.0.1 (players connect through loopback only: a listener on
// every address would open the user's cameras to the whole local network), backlog 1024, with
// SO_REUSEADDR so that a listener can take its own port back; port 0 asks for an ephemeral port.
// Returns the descriptor or -1.
int createTCPListenSocket(std::uint16_t port);

// The local port of a socket in host order, or 0.
std::uint16_t tcpLocalPort(int socket);

// A listener as createTCPListenSocket(0) makes it, and its port in `port`; -1 (with nothing left
// open and one log line under `label`) when either step fails.
int createEphemeralTCPListenSocket(std::uint16_t& port, const char* label);

// Monotonic seconds (with the fraction) from the P2P layer's clock, or -1.
double getTimeInSeconds();
