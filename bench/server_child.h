/*
 * Runs zorv-server as a separate process for load benchmarks and opens connections to it from
 * distinct loopback source addresses. ServerChild spawns the server with a fresh data folder. It
 * sends standard output and standard error to a file beside that folder and polls the file's first
 * line for the port. The destructor sends SIGTERM, waits for the child to exit and removes both
 * the folder and the file. memoryMb and fileLimit read the child's /proc entries through the
 * stored pid. connectFrom binds the socket to the chosen source address before connecting, so each
 * connection comes from its own address.
 */
#pragma once

// zorv-server as a child process of a benchmark (its memory is its own), and
// connections to it from any loopback address. POSIX only; for benchmarks.

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Handed to posix_spawn so the child inherits the benchmark's environment.
extern char **environ;

namespace zorv::bench {

// The n-th address of a block of 127.0.0.0/8, 250 to each third number.
inline std::string loopback(int block, int n)
{
    return "127.0." + std::to_string(block + n / 250) + "." + std::to_string(1 + n % 250);
}

// A connection to the server from the given loopback address; -1 when it fails.
inline int connectFrom(const std::string &source, int port, bool nonBlocking)
{
    // SOCK_CLOEXEC keeps these sockets out of any server spawned later.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    // Non-blocking is set only after connect, so the connect itself always completes or fails
    // synchronously.
    if (nonBlocking)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// zorv-server, built beside the benchmark, with the demonstration organisation on a free port.
struct ServerChild
{
    pid_t pid = -1;
    int port = 0;
    std::filesystem::path dir;

    explicit ServerChild(const std::vector<std::string> &extraArgs = {})
    {
        namespace fs = std::filesystem;
        // The server binary is found two folders above the running benchmark, under server/.
        const fs::path program = fs::canonical("/proc/self/exe").parent_path().parent_path() / "server" / "zorv-server";
        dir = fs::temp_directory_path() /
              ("zorv-load-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(dir);
        // The output file sits beside the data folder rather than inside it, so the destructor
        // removes it separately.
        const fs::path out = dir.string() + ".out";
        const std::string data = dir.string();
        std::vector<const char *> argv = {program.c_str(), "--data", data.c_str(), "--port", "0",
                                          "--seed",        "demo",   "--quiet"};
        for (const std::string &arg : extraArgs)
            argv.push_back(arg.c_str());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Standard error joins standard output in the same file.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // If the spawn fails, pid becomes -1, the port loop below is skipped and port stays 0.
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char **>(argv.data()), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The first line names the port.
        for (int i = 0; i < 600 && pid > 0 && port == 0; ++i) {
            std::ifstream in(out);
            std::string line;
            std::getline(in, line);
            const auto at = line.find("http://127.0.0.1:");
            if (at != std::string::npos && line.find('/', at + 17) != std::string::npos)
                port = std::atoi(line.c_str() + at + 17);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // waitpid blocks until the child has exited, so its files are closed before they are removed.
    ~ServerChild()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        std::filesystem::remove(dir.string() + ".out", ec);
    }

    // A line of /proc/<pid>/status ("VmRSS", "VmHWM") in megabytes.
    double memoryMb(const char *field) const
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(std::string(field) + ":", 0) == 0)
                return std::atof(line.c_str() + std::strlen(field) + 1) / 1024.0;
        return 0;
    }
    std::string fileLimit() const
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("Max open files", 0) == 0)
                return line.substr(26);
        return "?";
    }
};

} // namespace zorv::bench
