#include "launcher_report.h"

#include "own_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace evesim::shim {
namespace {

// An abstract socket address: a NUL, then the name.
socklen_t addressOf(const std::string& name, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// Read while the library loads, before the program can change its environment; plain bytes,
// so that no initialisation of the library's objects can run after this and clear them.
char launcherName[sizeof(sockaddr_un::sun_path)];
__attribute__((constructor)) void readLauncherName() {
    if (const char* name = std::getenv(reportVariable))
        std::strncpy(launcherName, name, sizeof launcherName - 1);
}

} // namespace

void reportToLauncher(const std::string& message) {
    // Never destroyed: the last pictures are written while the process exits.
    static std::mutex& mutex = *new std::mutex;
    static std::vector<std::string>& sent = *new std::vector<std::string>;
    std::lock_guard lock(mutex);
    if (!launcherName[0] || std::find(sent.begin(), sent.end(), message) != sent.end())
        return;
    sent.push_back(message);
    const int fd = ownDescriptor(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd < 0)
        return;
    sockaddr_un address;
    const socklen_t length = addressOf(launcherName, address);
    (void)sendto(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&address), length);
    ::close(fd);
}

bool ReportListener::open() {
    fd_ = ownDescriptor(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd_ < 0)
        return false;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    name_ = "evesim-report-" + std::to_string(getpid()) + "-" + std::to_string(now.tv_nsec);
    sockaddr_un address;
    const socklen_t length = addressOf(name_, address);
    return bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
}

std::vector<std::string> ReportListener::drain() {
    std::vector<std::string> messages;
    char buffer[4096];
    for (ssize_t n; fd_ >= 0 && (n = recv(fd_, buffer, sizeof buffer, 0)) >= 0;) {
        std::string message(buffer, size_t(n));
        if (std::find(messages.begin(), messages.end(), message) == messages.end())
            messages.push_back(std::move(message));
    }
    return messages;
}

ReportListener::~ReportListener() {
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace evesim::shim
