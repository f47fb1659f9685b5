// Output speed of our decoder, zlib's raw inflate and libdeflate on the same
// streams, in one run, followed by a table of ratios.
//
// Data sets, made at start-up from files on this machine:
//   text    /usr/include and /usr/share/doc, concatenated (compressed files skipped)
//   binary  /usr/lib, concatenated
//   small   many files of /usr/include up to 16 KiB, each its own stream
//   random  random bytes (zlib stores them)
// each compressed with zlib's raw deflate at levels 6 and 9.
//
// Our decoder runs as the message table is expanded: in memory mode, the
// stream in memory, the output straight into memory. One more row runs it
// the way an entry is extracted: 2 KiB reads from a file, the CRC-32 and 2 KiB
// writes to /dev/null.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/state.h"
#include "extract/feed.h"
#include "inflate/crc32.h"
#include "inflate/inflate.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Caps for the concatenated text and binary sets: 40u << 20 is 40 MiB, so each of those sets is a
// single buffer of at most 41,943,040 bytes.
constexpr size_t TextLimit = 40u << 20;
constexpr size_t BinaryLimit = 40u << 20;
// The small set keeps files of 1 byte up to 16 KiB (16,384 bytes), each its own stream, and stops
// after 3000 files.
constexpr size_t SmallFileLimit = 16u << 10;
constexpr size_t SmallCount = 3000;
constexpr size_t RandomSize = 16u << 20;

// One data set: the original files and, per compression level, the deflated stream of each file at
// the same index; Prepare fills total and largest, which give the throughput figure and the size
// of Output.
struct DataSet {
  std::string name;
  std::vector<Bytes> files;                 // one stream each
  // Keyed by level 6 and 9; streams[level][i] decodes to files[i].
  std::map<int, std::vector<Bytes>> streams;  // by level
  size_t total = 0;
  size_t largest = 0;
};

// Judged by extension alone, not by content.
bool Compressed(const std::filesystem::path& p) {
  std::string e = p.extension().string();
  return e == ".gz" || e == ".xz" || e == ".bz2" || e == ".zst" || e == ".zip" || e == ".jar" || e == ".png";
}

// Regular files below the roots, in name order, until limit bytes.
std::vector<Bytes> ReadTree(const std::vector<const char*>& roots, size_t limit, size_t perFile, size_t count,
                            bool concatenate) {
  std::vector<std::filesystem::path> paths;
  for (const char* root : roots) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      // An iterator error ends the walk of that root only; folders denied by permission are
      // skipped instead, through skip_permission_denied.
      if (ec) break;
      // is_regular_file follows links, so is_symlink is what keeps linked files out; only files
      // reached by their own path are read.
      if (it->is_regular_file(ec) && !it->is_symlink(ec) && !Compressed(it->path())) paths.push_back(it->path());
    }
  }
  // Sorting by full path makes the set the same from run to run on the same machine, whatever
  // order the directories list in.
  std::sort(paths.begin(), paths.end());
  std::vector<Bytes> out;
  Bytes joined;
  size_t total = 0;
  for (const auto& p : paths) {
    std::error_code ec;
    size_t size = std::filesystem::file_size(p, ec);
    // Files that vanish, are empty or exceed perFile are skipped; the small set passes 16 KiB
    // here, the other sets SIZE_MAX, which lets every size through.
    if (ec || size == 0 || size > perFile) continue;
    std::ifstream f(p, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A short read drops the file rather than benchmarking partial content.
    if (b.size() != size) continue;
    // The last file is cut so total lands exactly on limit: total 41,000,000 with limit 41,943,040
    // and a 2,000,000-byte file keeps its first 943,040 bytes.
    if (total + b.size() > limit) b.resize(limit - total);
    total += b.size();
    if (concatenate)
      joined.insert(joined.end(), b.begin(), b.end());
    else
      out.push_back(std::move(b));
    // When concatenating, out stays empty, so only the limit stops the loop; for separate files
    // the count also stops it, e.g. the small set at 3000 files.
    if (total >= limit || out.size() >= count) break;
  }
  // Concatenation always yields exactly one element, empty when no file qualified.
  if (concatenate) out.push_back(std::move(joined));
  return out;
}

Bytes Deflate(const Bytes& data, int level) {
  z_stream z = {};
  // Window bits -15 make a raw DEFLATE stream with no zlib header or Adler-32, which is what all
  // three decoders here read.
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound is the worst-case size, so one Z_FINISH call must finish the stream; anything
  // else aborts the process.
  Bytes out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Sets in the order text, binary, small, random; TextSet and the archive file rely on text being
// index 0.
std::vector<DataSet> Sets;
// The one output buffer every decoder writes into.
Bytes Output;

// Sums sizes, deflates each file at levels 6 and 9, prints the level 6 ratio and grows Output; it
// must run before any decoder touches Output.
void Prepare(const char* name, std::vector<Bytes> files) {
  DataSet set;
  set.name = name;
  set.files = std::move(files);
  for (const Bytes& f : set.files) {
    set.total += f.size();
    set.largest = std::max(set.largest, f.size());
  }
  for (int level : {6, 9})
    for (const Bytes& f : set.files) set.streams[level].push_back(Deflate(f, level));
  size_t packed = 0;
  for (const Bytes& s : set.streams[6]) packed += s.size();
  fprintf(stderr, "%-7s %zu streams, %.1f MB, level 6 packs to %.1f%%\n", set.name.c_str(), set.files.size(),
          set.total / 1e6, 100.0 * packed / std::max<size_t>(set.total, 1));
  // Output only grows, so after every Prepare it holds the largest file of any set with 64 bytes
  // to spare.
  Output.resize(std::max(Output.size(), set.largest + 64));
  Sets.push_back(std::move(set));
}

// ---- the three decoders, each decoding one stream into Output

size_t DecodeOurs(const Bytes& stream, size_t size) {
  // The whole stream is in memory: Available covers it and CompressedLeft 0 leaves nothing to read
  // from a file, as ExpandMessageTable does.
  ReadPos = stream.data();
  Available = static_cast<uint32_t>(stream.size());
  CompressedLeft = 0;
  WritePos = Output.data();
  // MemoryEnd bounds the output at the file's own size, so a correct stream fills exactly that
  // much of Output.
  MemoryEnd = Output.data() + size;
  StagedCount = 0;
  MemoryMode = 1;
  int result = InflateStream();
  // DecodeOursFromFile does not set MemoryMode and relies on it being 0 again here.
  MemoryMode = 0;
  // The number of bytes written, or 0 whenever InflateStream reports anything but 0.
  return result == 0 ? static_cast<size_t>(WritePos - Output.data()) : 0;
}

// One raw inflate state for every zlib run, set up in main and only reset per stream, so
// allocation stays out of the timing.
z_stream Zlib;
size_t DecodeZlib(const Bytes& stream, size_t size) {
  inflateReset(&Zlib);
  Zlib.next_in = const_cast<Bytef*>(stream.data());
  Zlib.avail_in = static_cast<uInt>(stream.size());
  Zlib.next_out = Output.data();
  Zlib.avail_out = static_cast<uInt>(size);
  // All input at once and room for exactly the output; anything short of Z_STREAM_END counts as
  // failure, 0.
  return inflate(&Zlib, Z_FINISH) == Z_STREAM_END ? Zlib.total_out : 0;
}

// Allocated once in main and reused for every stream.
libdeflate_decompressor* Libdeflate;
size_t DecodeLibdeflate(const Bytes& stream, size_t size) {
  // libdeflate reports the real output size through actual; any other status returns 0.
  size_t actual = 0;
  if (libdeflate_deflate_decompress(Libdeflate, stream.data(), stream.size(), Output.data(), size, &actual) !=
      LIBDEFLATE_SUCCESS)
    return 0;
  return actual;
}

// The way an entry is extracted: 2 KiB reads from a file, the sink's CRC-32
// and 2 KiB writes to /dev/null. The text stream is written to a file first;
// the result is checked by its CRC-32, as an entry's is.
std::string ArchivePath;
// CRC-32 of the original text, computed with zlib's crc32 in main; the file decode must reproduce
// it.
uint32_t ArchiveCrc;
size_t DecodeOursFromFile(const Bytes& stream, size_t size) {
  // Each call opens the archive file and /dev/null, so their open and close costs are inside the
  // timing.
  ArchiveFile = _lopen(ArchivePath.c_str(), OF_READ);
  OutputFile = open("/dev/null", O_WRONLY);
  // CompressedLeft as the stream's size with Available 0 makes the decoder fetch all of its input
  // from ArchiveFile itself.
  CompressedLeft = static_cast<uint32_t>(stream.size());
  Available = 0;
  // Output is staged in StagingBuffer; what InflateStream leaves staged at the end is hashed and
  // written below, so the CRC covers every byte.
  WritePos = StagingBuffer;
  StagedCount = 0;
  // The usual CRC-32 start value; the complement in the return gives the finished CRC.
  Crc32Register = 0xFFFFFFFFu;
  int result = InflateStream();
  if (StagedCount > 0) {
    UpdateCrc32(StagingBuffer, StagedCount);
    _lwrite(OutputFile, reinterpret_cast<const char*>(StagingBuffer), StagedCount);
  }
  _lclose(ArchiveFile);
  close(OutputFile);
  // Returns size rather than a byte count: a 0 result and a matching CRC are the only checks,
  // since nothing reaches memory.
  return result == 0 && ~Crc32Register == ArchiveCrc ? size : 0;
}

using Decoder = size_t (*)(const Bytes&, size_t);

// Decodes every stream once and compares it with the original, ending the process on the first
// mismatch, so no wrong decoder is timed.
void Verify(const char* who, Decoder decode, const DataSet& set, int level) {
  for (size_t i = 0; i < set.files.size(); i++) {
    const Bytes& f = set.files[i];
    size_t n = decode(set.streams.at(level)[i], f.size());
    // The file decoder leaves nothing in Output to compare; its CRC test in DecodeOursFromFile
    // stands in for the memcmp.
    bool toMemory = decode != DecodeOursFromFile;
    if (n != f.size() || (toMemory && memcmp(Output.data(), f.data(), f.size()) != 0)) {
      fprintf(stderr, "%s decoded %s level %d stream %zu wrongly\n", who, set.name.c_str(), level, i);
      exit(1);
    }
  }
}

// One iteration decodes every stream of the set; bytes processed is the original size, so the rate
// reported is output bytes per second.
void RunDecoder(benchmark::State& state, Decoder decode, const DataSet* set, int level) {
  const std::vector<Bytes>& streams = set->streams.at(level);
  for (auto _ : state) {
    for (size_t i = 0; i < streams.size(); i++) benchmark::DoNotOptimize(decode(streams[i], set->files[i].size()));
    // Keeps the writes into Output from being optimised away as dead.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(set->total));
}

// Depends on the text set being prepared first in main.
const DataSet* TextSet() { return &Sets[0]; }

void RunCrcOurs(benchmark::State& state) {
  const Bytes& data = TextSet()->files[0];
  for (auto _ : state) {
    // Reset each iteration, as DecodeOursFromFile does, so every pass hashes from the same start.
    Crc32Register = 0xFFFFFFFFu;
    UpdateCrc32(data.data(), data.size());
    benchmark::DoNotOptimize(Crc32Register);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void RunCrcZlib(benchmark::State& state) {
  const Bytes& data = TextSet()->files[0];
  // zlib's crc32 from 0 over the same bytes, for the CRC comparison row.
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

// Keeps each run's speed for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keyed by names such as "text/6/vorlix".
  std::map<std::string, double> speed;  // MB/s by benchmark name
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      // Only iteration runs are kept, so aggregate rows do not overwrite them; dividing by 1e6
      // gives decimal MB/s.
      if (it != r.counters.end() && r.run_type == Run::RT_Iteration) speed[r.benchmark_name()] = it->second / 1e6;
    }
    // Forwards to the console reporter so the usual table still prints.
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The decoder's shared buffers, allocated zero-filled as OpenContainer does; they must exist
  // before any decode.
  Window = static_cast<unsigned char*>(GlobalAlloc(GPTR, WindowAlloc));
  InputBuffer = static_cast<unsigned char*>(GlobalAlloc(GPTR, IoBufferAlloc));
  StagingBuffer = static_cast<unsigned char*>(GlobalAlloc(GPTR, IoBufferAlloc));
  FormatBuffer = static_cast<char*>(GlobalAlloc(GPTR, FormatBufferSize));
  // The table must be built before UpdateCrc32 runs in RunCrcOurs or the file decoder.
  BuildCrc32Table();
  inflateInit2(&Zlib, -15);
  Libdeflate = libdeflate_alloc_decompressor();

  Prepare("text", ReadTree({"/usr/include", "/usr/share/doc"}, TextLimit, SIZE_MAX, SIZE_MAX, true));
  Prepare("binary", ReadTree({"/usr/lib"}, BinaryLimit, SIZE_MAX, SIZE_MAX, true));
  Prepare("small", ReadTree({"/usr/include"}, SIZE_MAX, SmallFileLimit, SmallCount, false));
  // Seed 1 makes the random set the same in every run; each byte is the low 8 bits of a 32-bit
  // draw.
  std::mt19937 random(1);
  Bytes noise(RandomSize);
  for (auto& b : noise) b = static_cast<unsigned char>(random());
  Prepare("random", {noise});

  // A per-process name in the temp folder, so runs at the same time do not share the file;
  // unlinked after the benchmarks.
  ArchivePath = (std::filesystem::temp_directory_path() / ("vorlix_bench_" + std::to_string(getpid()))).string();
  {
    std::ofstream f(ArchivePath, std::ios::binary);
    // The text set is one concatenated buffer, so stream 0 is all of it.
    const Bytes& s = Sets[0].streams[6][0];
    f.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
    // Sets[0].total equals files[0].size() because the text set holds one buffer, so the CRC
    // covers the whole text.
    ArchiveCrc = static_cast<uint32_t>(crc32(0, Sets[0].files[0].data(), static_cast<uInt>(Sets[0].total)));
  }

  const std::pair<const char*, Decoder> decoders[] = {
      {"vorlix", DecodeOurs}, {"zlib", DecodeZlib}, {"libdeflate", DecodeLibdeflate}};
  // Sets is not changed after this point, so the &set pointers handed to RegisterBenchmark stay
  // valid while the benchmarks run.
  for (const DataSet& set : Sets) {
    for (int level : {6, 9}) {
      for (const auto& [who, decode] : decoders) {
        Verify(who, decode, set, level);
        std::string name = set.name + "/" + std::to_string(level) + "/" + who;
        benchmark::RegisterBenchmark(name.c_str(), RunDecoder, decode, &set, level)->Unit(benchmark::kMillisecond);
      }
    }
  }
  // The file row is verified only on text at level 6, the one stream written to the archive file.
  Verify("vorlix from a file", DecodeOursFromFile, Sets[0], 6);
  benchmark::RegisterBenchmark("text/6/vorlix-file", RunDecoder, DecodeOursFromFile, &Sets[0], 6)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("crc32/vorlix", RunCrcOurs)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("crc32/zlib", RunCrcZlib)->Unit(benchmark::kMillisecond);

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Removes the archive file once every benchmark has run.
  unlink(ArchivePath.c_str());

  // Pointer size in bits labels the build as 32- or 64-bit.
  printf("\nOutput MB/s, %d-bit build\n", static_cast<int>(sizeof(void*) * 8));
  printf("%-8s %5s %10s %10s %11s %8s %13s\n", "set", "level", "vorlix", "zlib", "libdeflate", "x zlib",
         "x libdeflate");
  for (const DataSet& set : Sets) {
    for (int level : {6, 9}) {
      std::string base = set.name + "/" + std::to_string(level) + "/";
      // A benchmark left out of the run, e.g. by a filter, reads as 0 through operator[].
      double ours = reporter.speed[base + "vorlix"], zlib = reporter.speed[base + "zlib"],
             libdeflate = reporter.speed[base + "libdeflate"];
      // A row is skipped when our decoder did not run; a competitor that did not run prints 0 with
      // a ratio of 0.
      if (ours == 0) continue;
      // A ratio above 1 means our decoder is faster: 900 MB/s against zlib's 450 gives 2.00.
      printf("%-8s %5d %10.0f %10.0f %11.0f %8.2f %13.2f\n", set.name.c_str(), level, ours, zlib, libdeflate,
             zlib > 0 ? ours / zlib : 0, libdeflate > 0 ? ours / libdeflate : 0);
    }
  }
  double file = reporter.speed["text/6/vorlix-file"];
  if (file > 0) printf("text level 6 as an entry (2 KiB reads, CRC-32, 2 KiB writes): %.0f MB/s\n", file);
  double crcOurs = reporter.speed["crc32/vorlix"], crcZlib = reporter.speed["crc32/zlib"];
  if (crcOurs > 0)
    printf("CRC-32: vorlix %.0f MB/s, zlib %.0f MB/s, x zlib %.2f\n", crcOurs, crcZlib,
           crcZlib > 0 ? crcOurs / crcZlib : 0);
  libdeflate_free_decompressor(Libdeflate);
  inflateEnd(&Zlib);
  return 0;
}
