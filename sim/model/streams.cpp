// The data streams that coprocessor commands consume after their words, and how they are fed
// from the ring, the media FIFO or the flash.

#include "model_impl.h"

#include <algorithm>
#include <cstring>

namespace evesim {

namespace {

// Passes a known number of bytes on to a callback. With a total of 0 the first feed reports done
// without taking anything, even when no input is there yet.
class WriterSink : public StreamSink {
  public:
    WriterSink(ByteWriter write, uint32_t total) : m_write(std::move(write)), m_left(total) {}
    size_t feed(const uint8_t* data, size_t n, bool& done, std::string&) override {
        // Bytes beyond the total are left to the caller, as they belong to whatever follows the
        // stream.
        const size_t take = std::min<size_t>(n, m_left);
        if (take)
            m_write(data, take);
        m_left -= static_cast<uint32_t>(take);
        done = m_left == 0;
        return take;
    }
    // A replay needs no old bytes: the count alone decides where the stream ends, and resumeStream
    // gets the same count with zeros.
    size_t history() const override { return 0; }

  private:
    ByteWriter m_write;
    uint32_t m_left;
};

// Inflates straight into the caller's buffer and keeps its progress in the caller's counter. Both
// are raw pointers, so buffer and counter must stay in place as long as the sink lives.
class InflateSink : public StreamSink {
  public:
    InflateSink(uint8_t* out, size_t capacity, uint32_t* produced)
        : m_out(out), m_capacity(capacity), m_produced(produced) {
        *m_produced = 0;
        m_ok = inflateInit(&m_z) == Z_OK;
    }
    ~InflateSink() override { inflateEnd(&m_z); }
    size_t feed(const uint8_t* data, size_t n, bool& done, std::string& error) override {
        if (!m_ok) {
            error = "inflate could not start";
            return 0;
        }
        if (n == 0)
            return 0;
        // zlib declares next_in without const, but inflate does not write to its input.
        m_z.next_in = const_cast<Bytef*>(data);
        m_z.avail_in = static_cast<uInt>(n);
        m_z.next_out = m_out + *m_produced;
        m_z.avail_out = static_cast<uInt>(m_capacity - *m_produced);
        const int ret = inflate(&m_z, Z_NO_FLUSH);
        *m_produced = static_cast<uint32_t>(m_capacity - m_z.avail_out);
        // What follows the end of the zlib stream stays in avail_in and so is not counted as
        // taken.
        const size_t used = n - m_z.avail_in;
        if (ret == Z_STREAM_END) {
            done = true;
        } else if (ret != Z_OK && ret != Z_BUF_ERROR) {
            // Z_BUF_ERROR is let through because it means no progress was possible this time, not
            // that the data is bad.
            error = "corrupted zlib stream";
        } else if (m_z.avail_out == 0) {
            error = "inflated data runs past the end of RAM_G";
        }
        return used;
    }

  private:
    // Zeroed, because inflateInit reads the allocator fields and takes null as a request for
    // zlib's defaults.
    z_stream m_z{};
    uint8_t* m_out;
    size_t m_capacity;
    uint32_t* m_produced;
    bool m_ok = false;
};

uint32_t be16(const uint8_t* p) {
    return uint32_t(p[0]) << 8 | p[1];
}
// PNG chunk lengths are big-endian: 00 00 00 0D gives 13.
uint32_t be32(const uint8_t* p) {
    return be16(p) << 16 | be16(p + 2);
}

// Collects the image, finds its end by walking PNG chunks or JPEG segments, then decodes it.
class ImageSink : public StreamSink {
  public:
    ImageSink(ImageDecoder decode, bool pngToo) : m_decode(std::move(decode)), m_pngToo(pngToo) {}
    size_t feed(const uint8_t* data, size_t n, bool& done, std::string& error) override {
        const size_t before = m_buf.size();
        // Everything is taken in until the end is found. m_pos and m_entropy persist between
        // calls, so parse continues where it stopped instead of walking the image again.
        m_buf.insert(m_buf.end(), data, data + n);
        const size_t end = parse(error);
        if (end == 0)
            return n; // not complete yet (or an error)
        done = true;
        // A decoder's error is set together with done; continueStream looks at the error first, so
        // the command faults.
        error = m_decode(std::span<const uint8_t>(m_buf.data(), end), m_png);
        // With 9000 bytes held before, 4096 new ones and an image of 10000 bytes, 1000 of the new
        // bytes are taken and the rest stay in the source.
        return end - before;
    }

  private:
    static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

    // Returns the length of the whole image once its end has arrived, else 0.
    size_t parse(std::string& error) {
        // The PNG signature takes eight bytes, so the choice of format waits for them, for a JPEG
        // as well.
        if (m_buf.size() < 8)
            return 0;
        m_png = std::memcmp(m_buf.data(), kPng, 8) == 0;
        if (m_png && m_pngToo)
            return parsePng(error);
        if (m_buf[0] == 0xFF && m_buf[1] == 0xD8)
            return parseJpeg(error);
        error = m_png ? "image has invalid header: a PNG, and this chip decodes only JPEG"
                      : "image has invalid header";
        return 0;
    }

    size_t parsePng(std::string& error) {
        if (m_pos == 0)
            m_pos = 8;
        while (m_pos + 12 <= m_buf.size()) {
            const uint32_t length = be32(&m_buf[m_pos]);
            const uint8_t* type = &m_buf[m_pos + 4];
            if (length > (1u << 24)) {
                error = "corrupted PNG";
                return 0;
            }
            // m_pos stays at the start of an incomplete chunk, which is examined again when more
            // data arrives.
            if (m_pos + 12 + length > m_buf.size())
                return 0;
            // Length, type and check sum take 12 bytes around the data: a first chunk with 13
            // bytes of data moves m_pos from 8 to 33.
            m_pos += 12 + length;
            if (std::memcmp(type, "IEND", 4) == 0)
                return m_pos;
        }
        return 0;
    }

    size_t parseJpeg(std::string& error) {
        if (m_pos == 0)
            m_pos = 2;
        // Two bytes are required because an FF at the very end of the buffer means nothing until
        // its successor is known.
        while (m_pos + 2 <= m_buf.size()) {
            if (m_entropy) {
                // Entropy-coded data: FF 00 is a stuffed byte, FF D0..D7 a restart marker.
                if (m_buf[m_pos] != 0xFF) {
                    ++m_pos;
                    continue;
                }
                const uint8_t next = m_buf[m_pos + 1];
                if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
                    // After FF FF the step is one byte, since the second FF may itself begin a
                    // marker.
                    m_pos += next == 0xFF ? 1 : 2;
                    continue;
                }
                // Any other marker ends the scan and is handled below as a normal one; a
                // progressive JPEG has further segments and scans after it.
                m_entropy = false;
            }
            if (m_buf[m_pos] != 0xFF) {
                error = "corrupted JPEG";
                return 0;
            }
            const uint8_t marker = m_buf[m_pos + 1];
            if (marker == 0xD9)
                return m_pos + 2;
            if (marker == 0xFF) {
                ++m_pos;
                continue;
            }
            // These markers stand alone, with no length field behind them.
            if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
                m_pos += 2;
                continue;
            }
            if (m_pos + 4 > m_buf.size())
                return 0;
            const uint32_t length = be16(&m_buf[m_pos + 2]);
            if (m_pos + 2 + length > m_buf.size())
                return 0;
            // The length counts its own two bytes but not the marker: a length of 16 moves m_pos
            // by 18.
            m_pos += 2 + length;
            // Entropy-coded data follows a start-of-scan segment and has no length, so its end has
            // to be searched for.
            m_entropy = marker == 0xDA;
        }
        return 0;
    }

    ImageDecoder m_decode;
    std::vector<uint8_t> m_buf;
    bool m_pngToo;
    bool m_png = false;
    size_t m_pos = 0;
    bool m_entropy = false;
};

class VideoSink : public StreamSink {
  public:
    size_t feed(const uint8_t* data, size_t n, bool& done, std::string& error) override {
        size_t used = 0;
        // The eight header bytes may arrive over several calls.
        while (m_header.size() < 8 && used < n)
            m_header.push_back(data[used++]);
        if (m_header.size() < 8)
            return used;
        if (std::memcmp(m_header.data(), "RIFF", 4) != 0) {
            error = "unsupported video format";
            return used;
        }
        const uint32_t length = le32(&m_header[4]);
        // The RIFF size leaves out the first eight bytes: a size of 1000 means a stream of 1008.
        // m_seen stops at length, so the subtraction does not wrap.
        const size_t take = std::min<size_t>(n - used, length - m_seen);
        m_seen += static_cast<uint32_t>(take);
        done = m_seen == length;
        return used + take;
    }
    // The tag and the size decide where the stream ends, so these eight bytes suffice to resume it
    // with zeros for the rest.
    size_t history() const override { return 8; }

  private:
    std::vector<uint8_t> m_header;
    uint32_t m_seen = 0;
};

} // namespace

std::unique_ptr<StreamSink> makeWriterSink(ByteWriter write, uint32_t total) {
    return std::make_unique<WriterSink>(std::move(write), total);
}
std::unique_ptr<StreamSink> makeInflateSink(uint8_t* out, size_t capacity, uint32_t* produced) {
    return std::make_unique<InflateSink>(out, capacity, produced);
}
std::unique_ptr<StreamSink> makeImageSink(ImageDecoder decode, bool pngToo) {
    return std::make_unique<ImageSink>(std::move(decode), pngToo);
}
std::unique_ptr<StreamSink> makeVideoSink() {
    return std::make_unique<VideoSink>();
}

// ---- feeding the stream of the command in progress ---------------------------------------

void Model::Impl::startStream(std::unique_ptr<StreamSink> sink, Source from) {
    if (from == Source::Flash && !flash.attached()) {
        fault("flash data requested while the flash is not attached");
        return;
    }
    // continueStream takes remainders by fifoSize, so a size of 0 has to be refused here.
    if (from == Source::MediaFifo && media.fifoSize == 0) {
        fault("media FIFO data requested before CMD_MEDIAFIFO");
        return;
    }
    media.sink = std::move(sink);
    media.source = from;
    media.total = 0;
    media.consumed.clear();
    co.wait = Wait::Stream;
    if (from == Source::Ring) {
        // The header is done with; from here the read pointer follows the data.
        media.pos = (co.start + co.length) & kRingMask;
        co.rp = media.pos;
    }
}

// Returns true once the command has finished, false when it has to wait or has faulted. One pass
// handles one contiguous piece, so data that wraps around the ring or the FIFO takes two.
bool Model::Impl::continueStream() {
    const uint64_t ns = config.coproNsPerWord;
    for (;;) {
        const uint8_t* p = nullptr;
        size_t n = 0;
        uint8_t buffer[4096];
        if (media.source == Source::Ring) {
            const uint32_t avail = (co.wp - media.pos) & kRingMask;
            n = std::min<uint32_t>(avail, kRingSize - media.pos);
            p = &memory.bytes[memory.map.ramCmd + media.pos];
        } else if (media.source == Source::MediaFifo) {
            // The register's value is reduced to the FIFO's size before it is used as a position.
            const uint32_t write = memory.rd32(reg.mediafifoWrite) % media.fifoSize;
            const uint32_t avail = (write + media.fifoSize - media.fifoRead) % media.fifoSize;
            // With a size of 1000, a read position of 900 and a write position of 100, 200 bytes
            // are available; this pass offers 100 and the next one the other 100 from position 0.
            n = std::min(avail, media.fifoSize - media.fifoRead);
            p = &memory.bytes[(media.fifoBase + media.fifoRead) & (kAddressSpace - 1)];
        } else {
            // The inner min keeps the subtraction from wrapping when flashSource lies past the
            // end; n is then 0.
            n = std::min<size_t>(sizeof buffer,
                                 Flash::kSize - std::min(Flash::kSize, media.flashSource));
            flash.read(media.flashSource, buffer, n);
            p = buffer;
        }
        // Noted before the time limit can cut n to 0, so that the end of the loop can tell missing
        // data from missing time.
        const bool haveData = n > 0;
        if (ns) {
            // At 100 ns per word and a clock 1000 ns behind now, 10 words or 40 bytes may be
            // taken. A cost of 0 means no limit.
            const uint64_t words = now > co.clock ? (now - co.clock) / ns : 0;
            n = std::min<uint64_t>(n, words * 4);
        }
        bool done = false;
        std::string error;
        // Called even with n at 0, because a sink with nothing left to expect reports done that
        // way.
        const size_t used = media.sink->feed(p, n, done, error);
        if (!error.empty()) {
            faultCommand(": " + error);
            return false;
        }
        media.total += uint32_t(used);
        // Keeps the first bytes of the stream for a saved state, up to what the sink asks for:
        // with 5 of 8 held, 3 more are added.
        if (const size_t keep = media.sink->history(); media.consumed.size() < keep)
            media.consumed.insert(media.consumed.end(), p,
                                  p + std::min(used, keep - media.consumed.size()));
        // A partial word costs a whole one: 5 bytes are charged as 2 words.
        co.clock += ((used + 3) / 4) * ns;
        if (media.source == Source::Ring) {
            media.pos = (media.pos + uint32_t(used)) & kRingMask;
            // media.pos counts bytes while the read pointer shows whole words: at position 10 it
            // reads 8.
            co.rp = media.pos & ~3u;
        } else if (media.source == Source::MediaFifo) {
            media.fifoRead = (media.fifoRead + uint32_t(used)) % media.fifoSize;
        } else {
            media.flashSource += uint32_t(used);
        }
        if (done) {
            if (media.source == Source::Ring) {
                media.pos = (media.pos + 3) & (kRingMask & ~3u); // the data is padded to a word
                co.rp = media.pos;
            }
            finishCommand();
            return true;
        }
        if (used == 0) {
            if (!haveData) {
                if (media.source == Source::Flash) {
                    faultCommand(": data runs past the end of flash");
                    return false;
                }
                // Time spent without data is dropped here; otherwise it would count as time to
                // process a burst that arrives later. When data was there but time was short, the
                // clock stays, so the time adds up until a word is affordable.
                co.clock = std::max(co.clock, now); // waiting for the host
            }
            return false;
        }
    }
}

} // namespace evesim
