// A small HTTP/1.1 server for tests, on 127.0.0.1 with a port the system
// picks. One thread per connection; every reply closes the connection.
// Waiting routes check the stop flag every few milliseconds and give up on
// their own after 20 seconds, so nothing can hang a test for long.
//   /hello.txt /data.fod /bin   fixed bodies (see the functions below)
//   /missing (404)  /error (500)
//   /redir-ok -> /hello.txt  /redir-file -> file://  /redir-ftp -> ftp://
//   /stall     reads the request and never answers
//   /slow      promises 1000 bytes, sends 10, then stalls
//   /endless   sends 4 KB chunks without a length until stopped
//   /huge-cl   announces 100,000,000 bytes and sends nothing
//   /hold/N    answers "job N" once release() was called
//   /echo/N    answers "job N"
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

inline std::string http_hello_body() { return "hello\r\nworld\n"; }
inline std::string http_fod_body() { return "-- fernwick object data\n{a=1,b=\"two\"}"; }
// The body is 100,000 bytes where byte i is the low 8 bits of i*7+3, so zero bytes occur inside
// it. For example, i=0 gives 3, and i=219 gives 1536, which is 0 mod 256.
inline std::string http_bin_body() {
    std::string s(100000, '\0');
    for (size_t i = 0; i < s.size(); i++) s[i] = (char)(i * 7 + 3);
    return s;
}

// Call start() before url(), since port stays 0 until the bind. stop() joins every thread the
// server made, and the destructor calls it again.
struct test_http_server {
    int fd = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    // Only release() sets this; a test re-arms /hold/N by writing false directly.
    std::atomic<bool> released{false};
    std::thread acceptor;
    std::mutex lock;
    // Guarded by lock because accept_loop appends here while stop() swaps the vector out.
    std::vector<std::thread> conns;

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    // Binding port 0 makes the kernel pick a free port, which getsockname reads back. On any
    // socket, bind or listen failure no thread is started and false is returned.
    bool start() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return false;
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        // A large backlog lets dozens of jobs connect at once without being refused.
        if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, 1024) != 0) return false;
        socklen_t len = sizeof a;
        getsockname(fd, (sockaddr*)&a, &len);
        port = ntohs(a.sin_port);
        acceptor = std::thread([this] { accept_loop(); });
        return true;
    }

    void release() { released = true; }

    // stopping is set first so accept_loop, wait_until and serve all leave their loops. The
    // acceptor is joined before the swap so no thread can be appended afterwards. A second call
    // finds nothing joinable and fd at -1, so it does nothing.
    void stop() {
        stopping = true;
        if (acceptor.joinable()) acceptor.join();
        std::vector<std::thread> all;
        {
            std::lock_guard<std::mutex> lk(lock);
            all.swap(conns);
        }
        for (auto& t : all) t.join();
        if (fd >= 0) close(fd);
        fd = -1;
    }

    ~test_http_server() { stop(); }

    void accept_loop() {
        while (!stopping) {
            pollfd p{fd, POLLIN, 0};
            // The 20 ms timeout bounds how late accept_loop notices stopping.
            if (poll(&p, 1, 20) <= 0) continue;
            int c = accept(fd, nullptr, nullptr);
            if (c < 0) continue;
            std::lock_guard<std::mutex> lk(lock);
            // Each connection thread closes its own socket once serve returns.
            conns.emplace_back([this, c] {
                serve(c);
                close(c);
            });
        }
    }

    // Waits in small steps until stop, release (when hold) or 20 seconds.
    void wait_until(bool hold) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Without hold, only stop or the 20-second deadline ends the wait.
        while (!stopping && !(hold && released) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    static bool send_all(int c, const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
            // That false result is what ends the /endless loop.
            ssize_t n = send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += (size_t)n;
        }
        return true;
    }

    static std::string reply(int status, const std::string& body, const std::string& extra = "") {
        // Any status other than 200, 302 or 404 gets "Error", so /error sends "500 Error".
        const char* reason = status == 200 ? "OK" : status == 302 ? "Found" : status == 404 ? "Not Found" : "Error";
        // Content-Length is always sent, even for the empty body of a redirect. Each header in
        // extra must carry its own trailing CRLF.
        return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n" + body;
    }

    void serve(int c) {
        std::string req;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Reads only up to the blank line ending the headers, or 8 KB, with a 5-second deadline.
        // Any request body is ignored.
        while (req.find("\r\n\r\n") == std::string::npos && req.size() < 8192) {
            if (stopping || std::chrono::steady_clock::now() > end) return;
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char buf[1024];
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            req.append(buf, (size_t)n);
        }
        // The path is the text between the first two spaces: "GET /hold/3 HTTP/1.1" gives
        // "/hold/3".
        size_t sp = req.find(' ');
        size_t sp2 = req.find(' ', sp + 1);
        if (sp == std::string::npos || sp2 == std::string::npos) return;
        std::string path = req.substr(sp + 1, sp2 - sp - 1);

        if (path == "/hello.txt") send_all(c, reply(200, http_hello_body()));
        else if (path == "/data.fod") send_all(c, reply(200, http_fod_body()));
        else if (path == "/bin") send_all(c, reply(200, http_bin_body()));
        else if (path == "/error") send_all(c, reply(500, "boom"));
        else if (path == "/redir-ok") send_all(c, reply(302, "", "Location: /hello.txt\r\n"));
        else if (path == "/redir-file") send_all(c, reply(302, "", "Location: file:///etc/hostname\r\n"));
        else if (path == "/redir-ftp")
            send_all(c, reply(302, "", "Location: ftp://127.0.0.1:" + std::to_string(port) + "/x\r\n"));
        else if (path == "/stall") wait_until(false);
        else if (path == "/slow") {
            if (send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789")) wait_until(false);
        } else if (path == "/huge-cl") {
            if (send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n")) wait_until(false);
        } else if (path == "/endless") {
            // With no Content-Length, only the connection closing marks the end. A client that
            // quits at its size limit makes send fail and ends the loop.
            std::string chunk(4096, 'x');
            auto stop_at = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            if (send_all(c, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"))
                while (!stopping && std::chrono::steady_clock::now() < stop_at && send_all(c, chunk)) {
                }
        } else if (path.rfind("/hold/", 0) == 0) {
            wait_until(true);
            // substr(6) drops "/hold/", so "/hold/12" answers "job 12".
            send_all(c, reply(200, "job " + path.substr(6)));
        } else if (path.rfind("/echo/", 0) == 0) {
            send_all(c, reply(200, "job " + path.substr(6)));
        } else {
            send_all(c, reply(404, "not here"));
        }
    }
};
