#pragma once
// A small streaming zip writer on zlib for the support archives: deflate-compressed file entries,
// stored directory entries, Unix modes in the external attributes, one MS-DOS time for every
// entry, no encryption and no ZIP64 (an entry, or the archive's offsets, beyond 4 GiB fail).
//
//   ZipWriter zip(fd, dos_time_of(std::time(nullptr)));   // the writer does not own fd
//   zip.add_directory("base/run/x/");
//   zip.start_file("base/run/x/log.txt");
//   zip.write(bytes);                                     // as often as needed
//   zip.finish();                                         // central directory and end record
//
// Each local header is written first with zero sizes and patched (pwrite) once the entry's data
// are complete, so the archive file must be seekable; no data descriptors are used.

#include "vuq_base/error.hpp"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vuq_investigator::zip {

inline constexpr uint32_t kFileMode = 0100644;
inline constexpr uint32_t kDirectoryMode = 0040755;
inline constexpr int kDeflateLevel = 6;

struct DosTime {
    uint16_t time = 0;
    uint16_t date = (0 << 9) | (1 << 5) | 1;  // 1980-01-01 00:00:00
};

// The UTC time `t` in zip header form (two-second resolution); 1980-01-01 00:00:00 when the year
// lies outside 1980 to 2107.
DosTime dos_time_of(std::time_t t);

class ZipWriter {
public:
    ZipWriter(int fd, DosTime time);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // A stored entry with mode 0040755. The name is used as given.
    vuq_base::Result<void> add_directory(std::string_view name);
    // Starts a deflate entry with mode 0100644; an entry still open is finished first.
    vuq_base::Result<void> start_file(std::string_view name);
    // Appends data to the open file entry. Fails (and writes nothing) when the entry's data would
    // exceed 4,294,967,295 bytes.
    vuq_base::Result<void> write(std::string_view data);
    // Finishes the open entry, then writes the central directory and the end record. After a
    // failed write it still completes what it can; the writer is done afterwards.
    vuq_base::Result<void> finish();

private:
    struct Entry {
        std::string name;
        uint16_t method = 0;
        uint32_t mode = 0;
        uint32_t crc = 0;
        uint64_t compressed = 0;
        uint64_t size = 0;
        uint64_t offset = 0;
    };

    vuq_base::Result<void> begin_entry(std::string_view name, uint16_t method, uint32_t mode);
    vuq_base::Result<void> finish_entry();
    vuq_base::Result<void> deflate_chunk(std::string_view data, int flush);
    vuq_base::Result<void> emit(std::string_view bytes);

    int fd_;
    DosTime time_;
    uint64_t position_ = 0;
    std::vector<Entry> entries_;
    bool entry_open_ = false;
    bool finished_ = false;
    struct Deflater;
    std::unique_ptr<Deflater> deflater_;
};

} // namespace vuq_investigator::zip
