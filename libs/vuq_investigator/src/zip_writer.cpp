/*
 * Streams a zip archive to a file descriptor. begin_entry writes a local header with zero CRC and
 * sizes and records an Entry at the current position_. write runs data through crc32 and the
 * shared deflater into emit, and finish_entry flushes the deflate stream and pwrites the CRC and
 * sizes back into that header. finish lays out the central directory from entries_, followed by
 * the end record. position_ is the running byte offset kept by emit and the only source of entry
 * and directory offsets; because one Deflater serves every entry, at most one entry is open at a
 * time.
 */
#include "zip_writer.hpp"

#include "vuq_base/files.hpp"

#include <algorithm>
#include <cerrno>
#include <unistd.h>
#include <zlib.h>

namespace vuq_investigator::zip {

using vuq_base::Error;
using vuq_base::Result;
using vuq_base::fail;

namespace {

// Signatures of the local header, the central directory header and the end record; put16 and put32
// write them least significant byte first.
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint16_t kVersionNeeded = 20;                // deflate, and folders
constexpr uint16_t kVersionMadeBy = (3 << 8) | 20;     // Unix, so readers honour the modes
constexpr uint16_t kUtf8NameFlag = 1 << 11;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
// kMax32 is the largest value a 32-bit size or offset field holds; kMaxEntries is the largest
// count the 16-bit entry-count fields of the end record hold.
constexpr uint64_t kMax32 = 0xFFFFFFFFu;
constexpr size_t kMaxEntries = 0xFFFF;
// Size of the output buffer that each deflate call fills before its bytes go to emit.
constexpr size_t kOutChunk = 65536;

// Little-endian: for example 0x0814 is appended as the byte 0x14 and then 0x08.
void put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A name with any byte of 0x80 or above gets the UTF-8 flag (bit 11, 0x800) in both its local and
// its central header.
bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

Error too_large() { return Error("Data exceed 4 GiB, which zip archives without ZIP64 cannot hold"); }

} // namespace

// Converts through gmtime_r to UTC; a failed conversion, or a year outside 1980 plus the 7-bit
// range 0 to 127, gives the default DosTime.
DosTime dos_time_of(std::time_t t) {
    std::tm utc{};
    if (gmtime_r(&t, &utc) == nullptr) return {};
    int year = utc.tm_year + 1900;
    if (year < 1980 || year > 2107) return {};
    DosTime dos;
    // Seconds are stored halved, and min(…, 59) turns a leap second 60 into 29. Example 13:07:09:
    // (13<<11)|(7<<5)|4 = 26852, which reads back as 13:07:08.
    dos.time = static_cast<uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (std::min(utc.tm_sec, 59) / 2));
    // Example 2024-03-05: (44<<9)|(3<<5)|5, with 1 added because tm_mon counts from 0.
    dos.date = static_cast<uint16_t>(((year - 1980) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday);
    return dos;
}

// active is true between a successful deflateInit2 and its deflateEnd, so a writer destroyed with
// a file entry still open also releases zlib's state.
struct ZipWriter::Deflater {
    z_stream stream{};
    bool active = false;
    ~Deflater() {
        if (active) deflateEnd(&stream);
    }
};

ZipWriter::ZipWriter(int fd, DosTime time) : fd_(fd), time_(time), deflater_(std::make_unique<Deflater>()) {}

ZipWriter::~ZipWriter() = default;

// Every byte of the archive body passes through here, so position_ stays equal to the file offset
// where the next record begins.
Result<void> ZipWriter::emit(std::string_view bytes) {
    if (auto written = vuq_base::files::write_all(fd_, bytes); !written) {
        // Part of the bytes may be out: later offsets must count them.
        off_t at = lseek(fd_, 0, SEEK_CUR);
        // If lseek itself fails, position_ keeps the value it had before this call.
        if (at >= 0) position_ = static_cast<uint64_t>(at);
        return written;
    }
    position_ += bytes.size();
    return {};
}

// Checks run in this order: a finished writer refuses, an open entry is finished and its error
// returned as is, then the limits apply (65,535 entries, a header offset within 32 bits, a name
// length within 16 bits).
Result<void> ZipWriter::begin_entry(std::string_view name, uint16_t method, uint32_t mode) {
    if (finished_) return fail("The archive is already finished");
    if (entry_open_) {
        if (auto done = finish_entry(); !done) return done;
    }
    if (entries_.size() >= kMaxEntries) return fail("Too many entries for a zip archive without ZIP64");
    if (position_ > kMax32) return fail(too_large());
    if (name.size() > 0xFFFF) return fail("Entry name is too long");

    Entry entry;
    entry.name = std::string(name);
    entry.method = method;
    entry.mode = mode;
    // Offset of this local header's start; finish_entry patches at offset + 14 (the CRC field),
    // and the central directory records the offset.
    entry.offset = position_;

    std::string header;
    put32(header, kLocalHeaderSignature);
    put16(header, kVersionNeeded);
    put16(header, is_ascii(name) ? 0 : kUtf8NameFlag);
    put16(header, method);
    put16(header, time_.time);
    put16(header, time_.date);
    put32(header, 0);  // crc, compressed and uncompressed size: patched when the entry ends
    put32(header, 0);
    put32(header, 0);
    put16(header, static_cast<uint16_t>(name.size()));
    // Length of the extra field: none is written.
    put16(header, 0);
    header += name;
    // From here entries_.back() is the current entry; write, deflate_chunk and finish_entry all
    // rely on that.
    entries_.push_back(std::move(entry));
    if (auto written = emit(header); !written) return written;

    if (method == kMethodDeflate) {
        Deflater& d = *deflater_;
        d.stream = z_stream{};
        // Negative window bits make zlib produce raw deflate data without its own header and
        // checksum, the form zip method 8 stores. The stream is zeroed first because the same
        // z_stream is reused for every entry.
        if (deflateInit2(&d.stream, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            return fail("Cannot initialise the deflate compressor");
        }
        d.active = true;
    }
    entry_open_ = true;
    return {};
}

Result<void> ZipWriter::add_directory(std::string_view name) {
    // A directory has no data, so its entry closes at once with CRC 0 and both sizes 0.
    if (auto begun = begin_entry(name, kMethodStored, kDirectoryMode); !begun) return begun;
    return finish_entry();
}

Result<void> ZipWriter::start_file(std::string_view name) {
    return begin_entry(name, kMethodDeflate, kFileMode);
}

// Feeds data to the deflater and emits each output buffer it fills, adding the bytes to the
// entry's compressed size.
Result<void> ZipWriter::deflate_chunk(std::string_view data, int flush) {
    Deflater& d = *deflater_;
    Entry& entry = entries_.back();
    d.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    d.stream.avail_in = static_cast<uInt>(data.size());
    std::string out(kOutChunk, '\0');
    while (true) {
        d.stream.next_out = reinterpret_cast<Bytef*>(out.data());
        d.stream.avail_out = static_cast<uInt>(out.size());
        int status = deflate(&d.stream, flush);
        if (status == Z_STREAM_ERROR) return fail("The deflate compressor failed");
        size_t produced = out.size() - d.stream.avail_out;
        // The limit is checked before emitting, so a compressed size that would pass 4 GiB stops
        // without writing those bytes.
        if (entry.compressed + produced > kMax32) return fail(too_large());
        if (auto written = emit(std::string_view(out.data(), produced)); !written) return written;
        entry.compressed += produced;
        // With Z_FINISH the loop runs until zlib reports the stream end. Otherwise, spare output
        // space means zlib has taken all the input and has nothing more to give yet.
        if (flush == Z_FINISH ? status == Z_STREAM_END : d.stream.avail_out != 0) break;
    }
    return {};
}

Result<void> ZipWriter::write(std::string_view data) {
    // After add_directory no entry is open, so a write at that point fails here.
    if (!entry_open_ || entries_.back().method != kMethodDeflate) return fail("No file entry is open");
    Entry& entry = entries_.back();
    // The whole call is refused up front, so a write that is too large leaves nothing of itself in
    // the archive.
    if (entry.size + data.size() > kMax32) return fail(too_large());
    // zlib counts in uInt: hand large buffers over in pieces.
    while (!data.empty()) {
        // A piece of 1 << 30 bytes fits in uInt; crc32 continues from the entry's running value,
        // which starts at 0.
        std::string_view piece = data.substr(0, 1u << 30);
        entry.crc = static_cast<uint32_t>(
            crc32(entry.crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size())));
        entry.size += piece.size();
        if (auto done = deflate_chunk(piece, Z_NO_FLUSH); !done) return done;
        data.remove_prefix(piece.size());
    }
    return {};
}

Result<void> ZipWriter::finish_entry() {
    // Cleared first so that the entry is never finished twice, even when this call fails.
    entry_open_ = false;
    Entry& entry = entries_.back();
    Result<void> result;
    if (entry.method == kMethodDeflate) {
        // deflateEnd runs and active is reset even when this final flush failed.
        result = deflate_chunk({}, Z_FINISH);
        deflateEnd(&deflater_->stream);
        deflater_->active = false;
    }
    // Patch crc and sizes into the local header (offset 14 from its start).
    std::string sizes;
    put32(sizes, entry.crc);
    // The clamping only matters after an over-limit failure, because the checks elsewhere keep
    // both sizes within 32 bits.
    put32(sizes, static_cast<uint32_t>(std::min(entry.compressed, kMax32)));
    put32(sizes, static_cast<uint32_t>(std::min(entry.size, kMax32)));
    off_t at = static_cast<off_t>(entry.offset + 14);
    std::string_view rest = sizes;
    while (!rest.empty()) {
        // pwrite writes at an explicit offset and leaves the file position alone, so position_
        // still marks the end of the archive. A short write continues where it stopped, and EINTR
        // retries.
        ssize_t n = pwrite(fd_, rest.data(), rest.size(), at);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The first error wins: a failure of the final flush is reported in place of a failure
            // of the patch.
            if (result) result = fail(Error::last_os_error());
            break;
        }
        rest.remove_prefix(static_cast<size_t>(n));
        at += n;
    }
    return result;
}

// A second call fails. An error from finish_entry is held while the directory is still written; an
// emit error replaces it.
Result<void> ZipWriter::finish() {
    if (finished_) return fail("The archive is already finished");
    Result<void> result;
    if (entry_open_) result = finish_entry();
    finished_ = true;

    const uint64_t directory_offset = position_;
    std::string directory;
    for (const Entry& entry : entries_) {
        put32(directory, kCentralHeaderSignature);
        put16(directory, kVersionMadeBy);
        put16(directory, kVersionNeeded);
        put16(directory, is_ascii(entry.name) ? 0 : kUtf8NameFlag);
        put16(directory, entry.method);
        put16(directory, time_.time);
        put16(directory, time_.date);
        put32(directory, entry.crc);
        put32(directory, static_cast<uint32_t>(std::min(entry.compressed, kMax32)));
        put32(directory, static_cast<uint32_t>(std::min(entry.size, kMax32)));
        put16(directory, static_cast<uint16_t>(entry.name.size()));
        put16(directory, 0);  // extra field
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk number
        put16(directory, 0);  // internal attributes
        // External attributes carry the Unix mode in their high 16 bits, for example 0100644 <<
        // 16.
        put32(directory, entry.mode << 16);
        put32(directory, static_cast<uint32_t>(entry.offset));
        directory += entry.name;
    }
    // Checked after the loop; finished_ is already set, so the writer stays done even on this
    // failure.
    if (directory_offset > kMax32 || directory.size() > kMax32) return fail(too_large());
    std::string end;
    put32(end, kEndSignature);
    // Number of this disk and of the disk holding the directory, both 0 for a single-disk archive.
    put16(end, 0);
    put16(end, 0);
    // Entries on this disk and in total, equal here; begin_entry keeps the count at 65,535 or
    // below.
    put16(end, static_cast<uint16_t>(entries_.size()));
    put16(end, static_cast<uint16_t>(entries_.size()));
    put32(end, static_cast<uint32_t>(directory.size()));
    put32(end, static_cast<uint32_t>(directory_offset));
    // Length of the archive comment, which is empty.
    put16(end, 0);
    directory += end;
    if (auto written = emit(directory); !written) return written;
    return result;
}

} // namespace vuq_investigator::zip
