#pragma once

// The board behind the shim: the controller model, the spidev and gpiomem nodes it is wired
// to, the clock, the faults and the recorder, and the program's descriptors of the nodes. The
// interposed calls (interpose.cpp) only decide whether a call is the shim's and hand it here.

#include "eve_model.h"
#include "faults.h"
#include "gpiomem_node.h"
#include "pictures.h"
#include "recorder.h"
#include "session.h"
#include "shim_control.h"
#include "shim_settings.h"
#include "spidev_node.h"
#include "virtual_clock.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <sys/types.h>

namespace evesim::shim {

// OtherSpidev: a spidev node the controller is not wired to, which the board does not have.
// Bufsiz: the spidev module's buffer size parameter in sysfs.
enum class Node { None, Spidev, OtherSpidev, Gpiomem, Bufsiz };

inline constexpr const char* bufsizPath = "/sys/module/spidev/parameters/bufsiz";

// What stat shows of a node.
struct NodeStat {
    unsigned major = 0, minor = 0;
    unsigned gid = 0; // the group a Pi gives the node ("spi", "gpio"), where this machine has it
};

class Shim final : public Control, private GpioPage::Listener {
  public:
    Shim();

    // The node a path names, however it is spelled (relative to `dirfd`, with "." and "..").
    Node nodeOf(int dirfd, const char* path);
    int open(Node node, const char* path, int flags);
    bool owns(int fd);
    std::optional<Node> nodeOfFd(int fd);
    NodeStat statOf(Node node);
    // The errno opening the node would fail with for the faults in force (ENOENT: the board
    // has no such node, so stat and access fail alike), or 0.
    int openFault(Node node);
    void close(int fd);
    // `copy` now stands for the same open node as `fd` (dup, dup2, dup3, F_DUPFD).
    void duplicated(int fd, int copy);
    int ioctl(int fd, unsigned long request, void* arg);
    ssize_t read(int fd, void* buffer, size_t count);
    ssize_t write(int fd, const void* buffer, size_t count);
    int seek(int fd);
    // pread and pwrite.
    ssize_t positioned(int fd, int64_t offset, bool writing);
    // access and its kinds on a node's path.
    int access(Node node, int mode);
    bool ownsMapping(int fd, int flags);
    void* mmap(void* address, size_t length, int prot, int flags, int fd, off_t offset);
    bool ownsAddress(void* address);
    int munmap(void* address, size_t length);
    void pause(const char* call, uint64_t ns);
    uint64_t virtualNs();
    // Any other call: the GPIO page is looked at, and in real time the clock followed.
    void tick();
    void atExit();
    // In a forked child: the board, if the parent holds it, stays the parent's.
    void afterFork() {
        session_.forgetLock();
        recorder_.afterFork();
    }
    // At the exit of a process that never used the board: the session's time goes on by its
    // pauses.
    void passTime();
    bool realtime() const { return clock_.realtime(); }

    // Control, for the test API.
    void reset(const Config& config) override;
    Config config() override;
    void setRecording(bool on) override;
    std::vector<Event> events() override;
    void clearEvents() override;
    void peek(uint32_t address, uint8_t* out, size_t length) override;
    void poke(uint32_t address, const uint8_t* data, size_t length) override;
    std::optional<uint32_t> registerAddress(const std::string& name) override;
    uint64_t nowNs() override;
    bool coprocessorFaulted() override;
    std::vector<Model::CalibrationTap> calibrationTaps() override;
    render::Image picture() override;

  private:
    explicit Shim(const Settings& settings);

    class Call;
    class Lookup;
    // One open of a node, shared by the descriptors copied from it.
    struct OpenFile {
        Node node = Node::None;
        int flags = 0;
    };

    void beginCall();
    Model& model();
    // The model stands for the board: outside a session always, in one while this process
    // holds the session's board.
    bool haveBoard() { return model_ && (!session_.active() || session_.held()); }
    // Takes the session's board (its state as the last process left it); false, with a
    // message, while another process holds it.
    bool takeBoard();
    // Leaves the board to the session's next process, once nothing of the nodes is open.
    void leaveBoard();
    void leaveBoardIfUnused();
    void advance(uint64_t ns);
    void trace(const std::string& line) { recorder_.trace(line); }
    void record(EventData data) { recorder_.record(std::move(data)); }
    void attachSink();
    void applyPins();
    int ioctlInside(int fd, unsigned long request, void* arg);
    int spiMessage(int fd, unsigned long request, void* arg);
    int spiSetting(int fd, unsigned long request, void* arg);
    // Clocks a message the driver has accepted; the result as the ioctl or read/write returns it.
    int clock(SpidevNode::Message& message, IoctlEvent& event);
    void garble(uint8_t* rx, size_t length, uint32_t hz);
    void wireChipSelect();
    void driverSelect(bool selected);
    int openBufsiz(int flags);
    void setFaults(const std::vector<std::string>& spellings);
    FaultSite faultAt(FaultSite site);
    int fail(int error);

    void functionChanged(unsigned pin, unsigned function) override;
    void pinWritten(unsigned pin, bool high, unsigned function) override;
    void levelChanged(unsigned pin, bool high, bool output) override;

    std::recursive_mutex mutex_;
    Config config_;
    Session session_;
    VirtualClock clock_;
    uint64_t startNs_ = 0; // the session's time when this process began
    Recorder recorder_;
    FaultTable faults_;
    // Built at the first use after main has started (a device node opened, the test API), not
    // while other libraries are still being initialised; the clock runs without it until then.
    std::unique_ptr<Model> model_;

    std::map<int, std::shared_ptr<OpenFile>> files_;
    std::atomic<size_t> fileCount_{0}; // files_.size(), read without the lock
    SpidevNode spidev_;
    SpidevNode::Message message_;      // the one in progress, its buffers kept for the next
    std::optional<unsigned> driverCs_; // the driver's CE line, when the controller is wired to it
    bool driverCsLow_ = false;
    bool garbleNoted_ = false;
    uint64_t garbleState_ = 1;
    bool spidevOpened_ = false;
    uint64_t spiCalls_ = 0; // SPI_IOC_MESSAGE calls since the start or the last reset
    int pendingSignal_ = 0;

    GpiomemNode gpiomem_;
    bool chipSelectLow_ = false;
    bool powerDownLow_ = false;

    std::unique_ptr<Pictures> pictures_;
};

// The one shim of the process; null before the library's constructor has run and while this
// thread is inside the shim already.
Shim* shim();

} // namespace evesim::shim
