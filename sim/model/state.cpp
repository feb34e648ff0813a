// The model's state as a blob and back (Model::saveState, Model::loadState). One list of fields,
// walked by a writer and by a reader, so that the two directions cannot disagree.
//
// Blob: "EVESIMST", the format version (32 bits), the payload's size before and after zlib and
// the payload's CRC-32 (32 bits each, little-endian), then the zlib-compressed payload.

#include "command_handlers.h"

#include <zlib.h>

#include <cstring>
#include <type_traits>

namespace evesim {

namespace {

// The eight characters have no terminating zero, so sizeof kMagic is 8 and the first number of the
// header starts at offset 8.
constexpr char kMagic[8] = {'E', 'V', 'E', 'S', 'I', 'M', 'S', 'T'};
// 2: the simulated user's memory in a part of its own, with the targets of a program's calibration.
constexpr uint32_t kVersion = 2;
// 8 + 4 * 4 = 24 bytes. saveState and loadState use the literal offsets 8, 12, 16 and 20, which
// have to move together with this layout.
constexpr size_t kHeaderSize = sizeof kMagic + 4 * 4;

// The unsigned integer a field is stored as: an enum's underlying type, a flag as a byte.
template <class T> struct RawOf { using type = std::make_unsigned_t<T>; };
// A case of its own is needed because std::make_unsigned_t does not accept bool.
template <> struct RawOf<bool> { using type = uint8_t; };
template <class T>
requires std::is_enum_v<T>
struct RawOf<T> {
    using type = std::make_unsigned_t<std::underlying_type_t<T>>;
};
template <class T> using Raw = typename RawOf<T>::type;

// The overloads here pair one to one with those of Reader. A field type added to one needs the
// same byte layout in the other, or everything after that field is read from the wrong place.
class Writer {
  public:
    std::vector<uint8_t> bytes;

    template <class T>
    requires std::is_integral_v<T> || std::is_enum_v<T>
    void operator()(const T& v) {
        using U = Raw<T>;
        const U u = static_cast<U>(v);
        // Lowest byte first, whatever the host's own order: a uint16_t of 0x1234 becomes 34 12, an
        // int16_t of -1 becomes FF FF.
        for (size_t i = 0; i < sizeof(U); ++i)
            bytes.push_back(uint8_t(uint64_t(u) >> (8 * i)));
    }
    void operator()(const double& v) {
        uint64_t u;
        // The bit pattern is stored rather than a rounded text, so negative zero and infinities
        // come back as they were.
        std::memcpy(&u, &v, sizeof u);
        (*this)(u);
    }
    void operator()(const std::string& s) {
        (*this)(uint32_t(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    template <class T> void operator()(const std::vector<T>& v) {
        (*this)(uint32_t(v.size()));
        for (const T& e : v)
            (*this)(e);
    }
    // Overload resolution prefers this to the vector template. The bytes are the same as the
    // template would give, but they are appended in one step.
    void operator()(const std::vector<uint8_t>& v) {
        (*this)(uint32_t(v.size()));
        bytes.insert(bytes.end(), v.begin(), v.end());
    }
    // No count is stored because N is part of the type, so a change of an array's length changes
    // the format.
    template <class T, size_t N> void operator()(const T (&a)[N]) {
        for (const T& e : a)
            (*this)(e);
    }
    // Flag and value are both written, with 0 for an empty optional, so the field takes five bytes
    // either way.
    void operator()(const std::optional<uint32_t>& v) {
        (*this)(v.has_value());
        (*this)(v.value_or(0));
    }
    void operator()(const Model::CalibrationTap& t) {
        (*this)(t.dotX), (*this)(t.dotY), (*this)(t.rawX), (*this)(t.rawY);
    }
    void operator()(const Spot& s) { (*this)(s.x), (*this)(s.y); }
    void operator()(const std::map<uint32_t, std::vector<uint8_t>>& m) {
        (*this)(uint32_t(m.size()));
        // A std::map iterates in key order, so equal contents give equal bytes.
        for (const auto& [at, sector] : m)
            (*this)(at), (*this)(sector);
    }
};

// Reads what Writer wrote; a blob that ends early or holds an impossible value sets `why` and
// reads zeros from then on.
class Reader {
  public:
    // The bytes are not copied: the buffer has to outlive this reader and its copies.
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    std::string why;

    template <class T>
    requires std::is_integral_v<T> || std::is_enum_v<T>
    void operator()(T& v) {
        using U = Raw<T>;
        uint64_t u = 0;
        // A null from take leaves u at 0, which is how the fields after a failure come out as
        // zeros.
        if (const uint8_t* b = take(sizeof(U)))
            for (size_t i = 0; i < sizeof(U); ++i)
                u |= uint64_t(b[i]) << (8 * i);
        if constexpr (std::is_same_v<T, bool>) {
            if (u > 1)
                fail("a flag that is neither 0 nor 1");
            v = u == 1;
        } else {
            // An enum takes whatever number was stored. One that must stay in range needs a test
            // in checkRanges or, for the configuration, in loadState.
            v = static_cast<T>(static_cast<U>(u));
        }
    }
    void operator()(double& v) {
        uint64_t u = 0;
        (*this)(u);
        std::memcpy(&v, &u, sizeof v);
    }
    void operator()(std::string& s) {
        const uint8_t* b = sized(1);
        // count_ keeps the stored count even when the bytes are missing, so the null test on b has
        // to come first.
        s.assign(reinterpret_cast<const char*>(b), b ? count_ : 0);
    }
    template <class T> void operator()(std::vector<T>& v) {
        uint32_t n = 0;
        (*this)(n);
        // The bound is tested before the assign below, so a damaged count cannot ask for gigabytes
        // of elements. take keeps pos_ at or below n_, so the subtraction does not wrap.
        if (n > n_ - pos_) { // every element takes at least a byte
            fail("a list longer than the blob");
            n = 0;
        }
        v.assign(n, T{});
        for (T& e : v)
            (*this)(e);
    }
    void operator()(std::vector<uint8_t>& v) {
        const uint8_t* b = sized(1);
        v.assign(b, b ? b + count_ : b);
    }
    template <class T, size_t N> void operator()(T (&a)[N]) {
        for (T& e : a)
            (*this)(e);
    }
    void operator()(std::optional<uint32_t>& v) {
        bool has = false;
        uint32_t value = 0;
        (*this)(has), (*this)(value);
        v = has ? std::optional<uint32_t>(value) : std::nullopt;
    }
    void operator()(Model::CalibrationTap& t) {
        (*this)(t.dotX), (*this)(t.dotY), (*this)(t.rawX), (*this)(t.rawY);
    }
    void operator()(Spot& s) { (*this)(s.x), (*this)(s.y); }
    void operator()(std::map<uint32_t, std::vector<uint8_t>>& m) {
        uint32_t n = 0;
        (*this)(n);
        m.clear();
        // Without the test of `why`, a damaged count near four billion would keep this loop
        // running on zeros. If a key comes twice, the later sector replaces the earlier one.
        for (uint32_t i = 0; i < n && why.empty(); ++i) {
            uint32_t at = 0;
            std::vector<uint8_t> sector;
            (*this)(at), (*this)(sector);
            m[at] = std::move(sector);
        }
    }

    // The first reason stays, because reads after a failure call this again with "the state ends
    // early". An empty text changes nothing, which lets loadState pass in the result of
    // checkRanges directly.
    void fail(const std::string& what) {
        if (why.empty())
            why = what;
    }
    bool atEnd() const { return pos_ == n_; }

  private:
    const uint8_t* take(size_t k) {
        // Comparing k with what is left avoids a sum that could overflow. A failed reader refuses
        // even when bytes remain.
        if (!why.empty() || k > n_ - pos_) {
            fail("the state ends early");
            return nullptr;
        }
        const uint8_t* b = p_ + pos_;
        pos_ += k;
        return b;
    }
    // A 32-bit count, then that many elements of `size` bytes.
    const uint8_t* sized(size_t size) {
        uint32_t n = 0;
        (*this)(n);
        count_ = n;
        // An empty run gives the current position instead of null, so that callers can tell
        // "nothing stored" from "failed".
        return n ? take(n * size) : (why.empty() ? p_ + pos_ : nullptr);
    }

    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
    size_t count_ = 0;
};

// The order of the calls is the layout of the payload, and the comma operator guarantees it from
// left to right. Adding, removing or moving a field here or in stateFields calls for a new
// kVersion, since loadState tells layouts apart by that number alone.
template <class IO, class C> void configFields(IO& io, C& c) {
    io(c.chip), io(c.chipId), io(c.user), io(c.tapDelayMs), io(c.tapErrorPx), io(c.seed);
    io(c.bootMs), io(c.silent), io(c.cmdFault), io(c.coproNsPerWord);
}

// Everything after the configuration, which the chip's map and tables follow from. `M` is
// Model::Impl, const for the writer.
template <class IO, class M> void stateFields(IO& io, M& m) {
    // Two members used while a command runs have no entry in this list: co.cmd, a pointer, which
    // travels as a command code after these fields, and media.sink, which resumeStream builds
    // anew.
    io(m.random.state), io(m.now);
    io(m.memory.bytes);
    auto& p = m.power;
    io(p.powerDownLow), io(p.active), io(p.booted), io(p.bootDoneAt), io(p.sysClockHz);
    io(p.clockEpoch), io(p.clockBase);
    auto& o = m.out;
    io(o.frameEpoch), io(o.periodNs), io(o.framesBase), io(o.swapPending), io(o.swapDoneAt);
    io(o.soundUntil);
    io(m.display.shown);
    auto& s = m.spi;
    io(s.mode), io(s.chipSelectLow), io(s.phase), io(s.header), io(s.windowBytes), io(s.address);
    io(s.windowAddress), io(s.dummies), io(s.dataBytes), io(s.traceData), io(s.garbageNoted);
    io(s.silentNoted), io(s.wideNoted), io(s.dirty.lo), io(s.dirty.hi);
    auto& c = m.co;
    io(c.clock), io(c.rp), io(c.wp), io(c.dl), io(c.faulted), io(c.inReset), io(c.readPtrLost);
    io(c.faultDone), io(c.faultCode), io(c.wait), io(c.waitUntil), io(c.stopNoted), io(c.start);
    io(c.length), io(c.args), io(c.lastPtr), io(c.fonts), io(c.matrix);
    auto& d = m.media;
    io(d.source), io(d.pos), io(d.total), io(d.dest), io(d.produced), io(d.flashSource);
    io(d.fifoBase), io(d.fifoSize), io(d.fifoRead), io(d.consumed);
    auto& i = d.image;
    io(i.source), io(i.format), io(i.stride), io(i.width), io(i.height), io(i.palette), io(i.end);
    auto& w = m.widgets;
    io(w.colours.fg), io(w.colours.bg), io(w.colours.grad), io(w.scratch), io(w.animationAt);
    io(w.frame), io(w.nextFrameAt), io(w.sketchDown), io(w.sketchX), io(w.sketchY);
    auto& t = m.touch;
    io(t.touching), io(t.rawX), io(t.rawY), io(t.calStep), io(t.taps);
    auto& u = m.user.state;
    io(u.calibrations), io(u.collecting), io(u.targets), io(u.secondTargetTaps), io(u.tap);
    io(u.tapAt), io(u.tapTimeNs);
    io(m.flash.state), io(m.flash.sectors);
}

void put32(uint8_t* b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[i] = uint8_t(v >> (8 * i));
}

std::string checkRanges(const Model::Impl& m, int command) {
    if (m.memory.bytes.size() != kAddressSpace)
        return "memory of " + std::to_string(m.memory.bytes.size()) + " bytes, not " +
               std::to_string(kAddressSpace);
    // Each limit is the enum's last value. An enumerator added behind it has to take its place
    // here, or states that use it are refused.
    if (uint8_t(m.spi.phase) > uint8_t(Spi::Phase::Ignore) ||
        uint8_t(m.co.wait) > uint8_t(Wait::Calibrate) ||
        uint8_t(m.media.source) > uint8_t(Source::Flash) ||
        uint8_t(m.user.state.tap) > uint8_t(UserState::Tap::Down))
        return "a state value out of its range";
    if (command >= int(kCommandCount))
        return "a command code out of range";
    // resumeStream dereferences co.cmd, and loadState leaves that null for a negative code.
    if (m.co.wait != Wait::None && command < 0)
        return "a command in progress without its code";
    return "";
}

// The sink of the stream in progress, rebuilt: the command's handler starts a new one, which
// is fed what the old one kept of its bytes and zeros for the rest. Whatever its writes change
// is loaded over afterwards.
std::string resumeStream(Model::Impl& m, const std::vector<uint8_t>& consumed, uint32_t total) {
    // Both arguments must be independent of m: running the handler goes through startStream, which
    // clears media.consumed and sets media.total to 0.
    const CommandHandler* h = handlerFor(m.co.cmd->op);
    if (!h || !h->run)
        return std::string("CMD_") + m.co.cmd->name + " has no stream to resume";
    if (consumed.size() > total)
        return "a stream that kept more bytes than it took";
    const std::string text;
    const std::vector<uint32_t> values;
    m.replaying = true;
    // The blob holds the command's args but neither text nor values, so the handler gets empty
    // ones.
    h->run(m, CommandCall{m.co.args, text, values});
    static const uint8_t zeros[4096] = {};
    size_t at = 0;
    bool done = false;
    std::string error;
    // The sink is null if startStream refused the source, for instance a flash that is not
    // attached.
    while (m.media.sink && at < total && !done && error.empty()) {
        const bool kept = at < consumed.size();
        const uint8_t* p = kept ? consumed.data() + at : zeros;
        // With 8 bytes kept of a total of 10000, the feeds are 8 kept bytes, then 4096, 4096 and
        // 1800 zeros.
        const size_t n = kept ? consumed.size() - at : std::min<size_t>(sizeof zeros, total - at);
        const size_t used = m.media.sink->feed(p, n, done, error);
        // A sink that takes nothing would otherwise keep the loop running for ever; the test on
        // `at` below turns this into an error.
        if (used == 0)
            break;
        at += used;
    }
    m.replaying = false;
    // A stream that is `done` here would contradict the saved state, in which the command was
    // still waiting for data.
    if (!m.media.sink || at != total || done || !error.empty())
        return std::string("the stream of CMD_") + m.co.cmd->name + " could not be resumed";
    return "";
}

} // namespace

std::vector<uint8_t> Model::saveState() const {
    Writer w;
    configFields(w, d->config);
    stateFields(w, *d);
    // -1 stands for no command, hence a signed type wider than a byte.
    w(int16_t(d->co.cmd ? d->co.cmd->code : -1));

    // compressBound gives the worst case, so the blob is allocated for that and cut to the real
    // size afterwards. The header is filled in last because it needs that size.
    uLongf packedSize = compressBound(uLong(w.bytes.size()));
    std::vector<uint8_t> blob(kHeaderSize + packedSize);
    compress2(blob.data() + kHeaderSize, &packedSize, w.bytes.data(), uLong(w.bytes.size()), 1);
    blob.resize(kHeaderSize + packedSize);
    std::memcpy(blob.data(), kMagic, sizeof kMagic);
    put32(&blob[8], kVersion);
    put32(&blob[12], uint32_t(w.bytes.size()));
    put32(&blob[16], uint32_t(packedSize));
    put32(&blob[20], uint32_t(crc32(0, w.bytes.data(), uInt(w.bytes.size()))));
    return blob;
}

// Returns an empty string on success, otherwise the reason. All work happens in `fresh`, so a
// refused blob leaves the running model as it was.
std::string Model::loadState(std::span<const uint8_t> blob) {
    if (blob.size() < kHeaderSize || std::memcmp(blob.data(), kMagic, sizeof kMagic) != 0)
        return "not a saved controller state";
    const uint32_t version = le32(&blob[8]), rawSize = le32(&blob[12]),
                   packedSize = le32(&blob[16]), crc = le32(&blob[20]);
    if (version != kVersion)
        return "a saved controller state of version " + std::to_string(version) +
               ", where this model reads version " + std::to_string(kVersion);
    // The size test above has shown that the blob holds a full header, so this subtraction cannot
    // wrap.
    if (packedSize != blob.size() - kHeaderSize)
        return "a saved controller state of " + std::to_string(blob.size()) +
               " bytes, where its header says " + std::to_string(kHeaderSize + packedSize);
    // 256u << 20 is 268435456 bytes. The limit comes before the allocation because rawSize is just
    // a number from the blob so far.
    if (rawSize > (256u << 20))
        return "a saved controller state larger than any the model writes";
    std::vector<uint8_t> raw(rawSize);
    // uncompress takes the room available in `got` and leaves the size it produced there, so a
    // payload shorter than the header claims is caught too.
    uLongf got = rawSize;
    if (uncompress(raw.data(), &got, blob.data() + kHeaderSize, packedSize) != Z_OK ||
        got != rawSize || crc32(0, raw.data(), uInt(rawSize)) != crc)
        return "a damaged saved controller state (its check sum fails)";

    // The configuration first: the chip's maps and tables follow from it.
    Reader r(raw.data(), raw.size());
    ModelConfig config;
    configFields(r, config);
    // Tested before applyConfig, which would otherwise work from a chip or user mode that does not
    // exist.
    if (r.why.empty() && (uint8_t(config.chip) > uint8_t(Chip::EVE_3) ||
                          uint8_t(config.user) > uint8_t(UserMode::MisclickOnce)))
        r.fail("a configuration value out of its range");
    if (!r.why.empty())
        return "saved controller state: " + r.why;
    auto fresh = std::make_unique<Impl>();
    fresh->applyConfig(config);

    // A copy of the reader remembers the position right after the configuration, so the state
    // fields can be read a second time below.
    const Reader afterConfig = r;
    stateFields(r, *fresh);
    int16_t command = -1;
    r(command);
    if (r.why.empty() && !r.atEnd())
        r.fail("bytes after its end");
    if (r.why.empty())
        r.fail(checkRanges(*fresh, command));
    if (!r.why.empty())
        return "saved controller state: " + r.why;
    // checkRanges has already refused codes from kCommandCount up.
    fresh->co.cmd = command >= 0 ? &commandInfo(uint8_t(command)) : nullptr;
    if (fresh->co.wait == Wait::Stream) {
        // A copy, because the handler run by resumeStream clears the original.
        const std::vector<uint8_t> consumed = fresh->media.consumed;
        if (std::string why = resumeStream(*fresh, consumed, fresh->media.total); !why.empty())
            return "saved controller state: " + why;
        // The handler and the replay moved pointers and wrote memory: the saved values win.
        Reader again = afterConfig;
        // The new sink survives this second pass, since the field list does not touch it.
        stateFields(again, *fresh);
    }

    // The two output sinks belong to the running model and are not in the blob. They are taken
    // over before the assignment to d destroys their old owner.
    fresh->sink = std::move(d->sink);
    fresh->display.frameSink = std::move(d->display.frameSink);
    d = std::move(fresh);
    return "";
}

} // namespace evesim
